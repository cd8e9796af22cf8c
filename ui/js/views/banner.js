// The offer of a newer Hub, and its download and installation once the user accepts.

import { h, setText } from '../dom.js';
import { icon } from '../icons.js';
import { hubPhaseLabel } from '../progress.js';

export class HubBanner {
  constructor(app) {
    this.app = app;
    this.title = h('p', { class: 'banner-title', id: 'hub-banner-title' });
    this.text = h('p', { class: 'banner-text' });
    this.fill = h('span', { class: 'bar-fill' });
    this.bar = h('div', { class: 'banner-progress', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-labelledby': 'hub-banner-title', hidden: true }, h('span', { class: 'bar' }, this.fill));
    this.notes = h('button', { type: 'button', class: 'button quiet small', on: { click: () => app.openWeb(app.state.hub.update && app.state.hub.update.url) } }, h('span', { text: 'What’s new' }), icon('external', 'trail'));
    this.later = h('button', { type: 'button', class: 'button quiet small', on: { click: () => app.dismissHub() } }, h('span', { text: 'Not now' }));
    // A release the Hub cannot install itself: its download page, not a retry that fails again.
    this.download = h('a', { class: 'button primary small', href: '', on: { click: (e) => (e.preventDefault(), app.openWeb(this.download.href)) } }, h('span', { text: 'Open the download page' }), icon('external', 'trail'));
    this.install = h('button', { type: 'button', class: 'button primary small', on: { click: () => this.install.getAttribute('aria-disabled') !== 'true' && app.hubInstall() } }, h('span', { class: 'spinner', 'aria-hidden': 'true' }), icon('download'), h('span', { class: 'label', text: 'Install and restart' }));
    this.el = h(
      'section',
      { class: 'banner glass-panel', 'aria-labelledby': 'hub-banner-title', hidden: true, dataset: { enter: '' } },
      h('span', { class: 'banner-icon', 'aria-hidden': 'true' }, icon('sparkle')),
      h('div', { class: 'banner-copy' }, this.title, this.text, this.bar),
      h('div', { class: 'banner-actions' }, this.notes, this.later, this.install, this.download),
    );
  }

  update(s) {
    const hub = s.hub;
    const offer = hub.update;
    const visible = Boolean(offer) && (hub.busy || hub.error || hub.dismissed !== offer.version) || hub.phase === 'restart';
    this.el.hidden = !visible;
    if (!visible) return;
    const version = offer ? offer.version : '';
    setText(this.title, hub.phase === 'restart' ? 'Restarting QuorDSP Hub…' : `QuorDSP Hub ${version} is available`);
    const notes = offer && typeof offer.notes === 'string' && offer.notes.trim() ? offer.notes.trim() : '';
    let text = notes || 'A new version of the Hub is ready. It installs in a minute and reopens by itself.';
    if (hub.busy) text = hubPhaseLabel(hub.phase, hub.pct);
    if (hub.phase === 'install' && hub.busy) text = 'Installing the update… Confirm with your password if you are asked.';
    if (hub.phase === 'restart') text = 'The update is installed. The Hub reopens in a moment.';
    if (hub.error) text = hub.error;
    setText(this.text, text);
    this.text.classList.toggle('is-error', Boolean(hub.error));
    this.el.classList.toggle('has-error', Boolean(hub.error));
    const showBar = hub.busy || hub.phase === 'restart';
    this.bar.hidden = !showBar;
    const pct = hub.phase === 'download' ? hub.pct : hub.phase ? 100 : 0;
    this.fill.style.setProperty('--pct', `${pct}%`);
    this.bar.setAttribute('aria-valuenow', String(pct));
    this.bar.classList.toggle('indeterminate', hub.busy && hub.phase !== 'download');
    const page = hub.errorCode === 'no-pkg' && !hub.busy ? hub.downloadPage : null;
    this.download.hidden = !page;
    if (page) this.download.href = page;
    this.install.hidden = hub.phase === 'restart' || (hub.errorCode === 'no-pkg' && !hub.busy);
    this.install.setAttribute('aria-disabled', String(hub.busy));
    this.install.classList.toggle('working', hub.busy);
    setText(this.install.querySelector('.label'), hub.busy ? 'Installing…' : hub.error ? 'Try again' : 'Install and restart');
    this.later.hidden = hub.busy || hub.phase === 'restart';
    this.notes.hidden = !(offer && typeof offer.url === 'string' && offer.url.startsWith('https://')) || hub.busy || hub.phase === 'restart';
  }
}

export class OfflineBanner {
  constructor(app) {
    this.text = h('span', { class: 'alert-text' });
    this.el = h(
      'div',
      { class: 'alert strip-alert', role: 'alert', hidden: true },
      icon('warning'),
      this.text,
      h('button', { type: 'button', class: 'button quiet small', on: { click: () => app.loadLibrary() } }, h('span', { text: 'Try again' })),
    );
  }

  update(s, model) {
    const show = Boolean(model && s.libError);
    this.el.hidden = !show;
    setText(this.text, s.libError || '');
  }
}
