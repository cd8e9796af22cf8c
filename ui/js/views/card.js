// One product of the catalogue: what it is, what is installed, and what can be done with it.

import { h, setText } from '../dom.js';
import { icon } from '../icons.js';
import { formatLabel, hueFor, initials, joinList } from '../format.js';
import { progressLabel } from '../progress.js';

function action(cls, iconName, label, onClick) {
  const text = h('span', { class: 'label', text: label });
  const b = h('button', { type: 'button', class: `button ${cls}`, on: { click: (e) => b.getAttribute('aria-disabled') !== 'true' && onClick(e) } }, iconName ? icon(iconName) : null, text);
  b.text = text;
  return b;
}

export class Card {
  constructor(app, id) {
    this.app = app;
    this.id = id;
    const nameId = `card-${cssId(id)}-name`;
    this.tile = h('div', { class: 'tile', 'aria-hidden': 'true' }, h('span', { class: 'tile-glyph' }));
    this.name = h('h3', { class: 'card-name', id: nameId });
    this.sub = h('p', { class: 'card-sub' });
    this.badge = h('span', { class: 'badge', hidden: true });
    this.price = h('span', { class: 'price', hidden: true });
    this.formats = h('div', { class: 'formats', role: 'list', 'aria-label': 'Formats' });
    this.version = h('span', { class: 'card-version' });

    this.barFill = h('span', { class: 'bar-fill' });
    this.barLabel = h('span', { class: 'bar-label' });
    this.progress = h(
      'div',
      { class: 'card-progress', role: 'progressbar', tabIndex: -1, 'aria-valuemin': '0', 'aria-valuemax': '100', hidden: true },
      h('span', { class: 'bar' }, this.barFill),
      this.barLabel,
    );

    this.errorText = h('span', { class: 'alert-text' });
    this.error = h(
      'div',
      { class: 'alert small', role: 'alert', hidden: true },
      icon('warning'),
      this.errorText,
      h('button', { type: 'button', class: 'icon-button', 'aria-label': 'Dismiss', on: { click: () => app.dismissError(id) } }, icon('close')),
    );

    this.primary = action('primary small', 'download', 'Install', () => this.primaryAction());
    this.remove = action('quiet small', 'trash', 'Remove', () => app.askRemove(id));
    this.details = action('quiet small', null, 'Details', () => app.openWeb(this.p.url));
    this.details.append(icon('external', 'trail'));
    this.actions = h('div', { class: 'card-actions' }, this.primary, this.remove, h('span', { class: 'spacer' }), this.details);

    this.confirmText = h('span', { class: 'confirm-text' });
    this.confirmButton = action('danger small', 'trash', 'Move to Trash', () => app.remove(id));
    this.confirm = h(
      'div',
      { class: 'card-confirm', role: 'group', hidden: true, on: { keydown: (e) => e.key === 'Escape' && (e.stopPropagation(), app.cancelRemove(id)) } },
      this.confirmText,
      h('span', { class: 'spacer' }),
      action('secondary small', null, 'Cancel', () => app.cancelRemove(id)),
      this.confirmButton,
    );

    this.el = h(
      'article',
      { class: 'card', tabIndex: -1, 'aria-labelledby': nameId, dataset: { id, enter: '' } },
      h('div', { class: 'card-top' }, this.tile, h('div', { class: 'card-titles' }, this.name, this.sub), h('div', { class: 'card-corner' }, this.badge, this.price)),
      h('div', { class: 'card-meta' }, this.formats, this.version),
      this.progress,
      this.error,
      this.actions,
      this.confirm,
    );
  }

  primaryAction() {
    const p = this.p;
    if (p.state === 'update') this.app.update(p.id);
    else if (p.state === 'available') this.app.install(p.id);
    else if (p.state === 'installed' && p.missing.length) this.app.install(p.id);
  }

  update(p, op, error, confirming) {
    this.p = p;
    const had = this.el.contains(document.activeElement) ? document.activeElement : null;

    this.tile.style.setProperty('--h', String(hueFor(p.id)));
    setText(this.tile.firstChild, initials(p.name));
    setText(this.name, p.name);
    setText(this.sub, p.sub);
    this.sub.hidden = !p.sub;
    this.el.dataset.state = p.state;

    this.badge.hidden = !(p.update || p.state === 'installed');
    this.badge.className = `badge ${p.update ? 'badge-update' : 'badge-ok'}`;
    setText(this.badge, p.update ? 'Update' : 'Installed');
    this.price.hidden = Boolean(p.installed) || !p.price;
    setText(this.price, p.price || '');

    this.formats.replaceChildren(
      ...p.offered.map((f) => {
        const on = Boolean(p.installed && p.installed.formats.includes(f));
        const tip = on ? `${formatLabel(f)} installed` : `${formatLabel(f)} available`;
        return h('span', { class: `fmt${on ? ' on' : ''}`, role: 'listitem', 'aria-label': tip, dataset: { tip }, text: formatLabel(f) });
      }),
    );
    if (p.update) {
      this.version.replaceChildren(`${p.installed.version} `, h('span', { class: 'to', text: `→ ${p.latest}` }));
      this.version.setAttribute('aria-label', `Version ${p.installed.version}, update to ${p.latest}`);
    } else {
      const ver = p.installed ? `Version ${p.installed.version}` : p.state === 'unavailable' ? 'Not available yet' : p.latest ? `Version ${p.latest}` : '';
      setText(this.version, ver);
      this.version.removeAttribute('aria-label');
    }

    const busy = Boolean(op);
    this.progress.hidden = !busy;
    if (busy) {
      const pct = op.pct === null ? null : op.pct;
      this.progress.classList.toggle('indeterminate', pct === null);
      this.barFill.style.setProperty('--pct', `${pct ?? 0}%`);
      const label = progressLabel(op);
      setText(this.barLabel, label);
      this.progress.setAttribute('aria-label', `${p.name}: ${label}`);
      if (pct === null) this.progress.removeAttribute('aria-valuenow');
      else this.progress.setAttribute('aria-valuenow', String(pct));
    }

    this.error.hidden = !error;
    setText(this.errorText, error || '');

    // Actions
    let label = null;
    let iconName = 'download';
    if (p.state === 'update') {
      label = 'Update';
      iconName = 'update';
    } else if (p.state === 'available') label = 'Install';
    else if (p.state === 'installed' && p.missing.length) label = `Add ${joinList(p.missing.map(formatLabel))}`;
    else if (p.state === 'unavailable') label = 'Unavailable';
    this.primary.hidden = busy || !label;
    if (label) {
      setText(this.primary.text, label);
      if (this.primaryIcon !== iconName) {
        this.primary.querySelector('.icon').replaceWith(icon(iconName));
        this.primaryIcon = iconName;
      }
      this.primary.setAttribute('aria-disabled', String(p.state === 'unavailable'));
      this.primary.setAttribute('aria-label', `${label} ${p.name}`);
    }
    this.remove.hidden = busy || !p.installed;
    this.remove.setAttribute('aria-label', `Remove ${p.name}`);
    this.details.hidden = !p.url;
    this.details.setAttribute('aria-label', `${p.name} on the QuorDSP website`);

    const confirm = confirming && !busy;
    this.confirm.hidden = !confirm;
    // Covered, not removed: the card keeps its size under the question.
    this.actions.inert = confirm;
    this.actions.classList.toggle('covered', confirm);
    setText(this.confirmText, `Move ${p.name} to the Trash?`);
    this.el.classList.toggle('busy', busy);

    // Keep the keyboard where the user was when the button under it goes away.
    if (had && (had.closest('[hidden], [inert]') || !this.el.contains(had))) {
      if (confirm) this.confirm.querySelector('button').focus();
      else if (busy) this.progress.focus();
      else if (this.confirmShown && !this.remove.hidden) this.remove.focus();
      else (this.firstAction() || this.el).focus();
    } else if (confirm && !this.confirmShown) {
      this.confirm.querySelector('button').focus();
    }
    this.confirmShown = confirm;
  }

  firstAction() {
    return [this.primary, this.remove, this.details].find((b) => !b.hidden && !b.closest('[hidden], [inert]'));
  }
}

function cssId(id) {
  return String(id).replace(/[^A-Za-z0-9_-]/g, '_');
}
