// Settings: the formats to install, hover sounds, the status item, open at login, the plug-in
// folder, the Hub's version and server, and the account.

import { h, setText } from '../dom.js';
import { icon } from '../icons.js';
import { settingsModel, noFormatChosen } from '../settings.js';
import { trayName } from '../platform.js';
import { shake } from '../motion.js';

function toggleRow(app, { key, title, text, iconName }) {
  const id = `setting-${key}`;
  const input = h('input', {
    type: 'checkbox',
    role: 'switch',
    id,
    class: 'switch',
    'aria-describedby': `${id}-text ${id}-error`,
    on: { change: () => app.setSetting(key, input.checked) },
  });
  const error = h('p', { class: 'row-error', id: `${id}-error`, role: 'alert', hidden: true });
  const row = h(
    'div',
    { class: 'row' },
    h('span', { class: 'row-icon', 'aria-hidden': 'true' }, icon(iconName)),
    h('div', { class: 'row-copy' }, h('label', { class: 'row-title', for: id, text: title }), h('p', { class: 'row-text', id: `${id}-text`, text }), error),
    h('span', { class: 'switch-wrap' }, input, h('span', { class: 'switch-track', 'aria-hidden': 'true' }, h('span', { class: 'switch-knob' }))),
  );
  return { row, input, error, key };
}

function section(title, ...rows) {
  const id = `settings-${title.toLowerCase().replace(/[^a-z]+/g, '-')}`;
  return h('section', { class: 'group', 'aria-labelledby': id, dataset: { enter: '' } }, h('h2', { class: 'group-title', id, text: title }), h('div', { class: 'group-body' }, ...rows));
}

export class SettingsView {
  constructor(app) {
    this.app = app;
    this.toggles = [
      toggleRow(app, { key: 'au', title: 'Audio Units (AU)', text: 'Install the AU version of new plug-ins. AU plug-ins are used by macOS hosts.', iconName: 'box' }),
      toggleRow(app, { key: 'vst3', title: 'VST3', text: 'Install the VST3 version of new plug-ins.', iconName: 'box' }),
      toggleRow(app, { key: 'sounds', title: 'Hover sounds', text: 'A soft click when the pointer moves over a control.', iconName: 'speaker' }),
      toggleRow(app, { key: 'menuBar', title: `Show in the ${trayName()}`, text: `Keep QuorDSP Hub in the ${trayName()} when its window is closed.`, iconName: 'menubar' }),
      toggleRow(app, { key: 'openAtLogin', title: 'Open at login', text: 'Start quietly when you log in, so updates are found early.', iconName: 'power' }),
    ];
    this.byKey = new Map(this.toggles.map((t) => [t.key, t]));
    this.formatHint = h('p', { class: 'group-note', hidden: true, text: 'With no format chosen the Hub can only update what is installed already.' });

    this.root = h('code', { class: 'path' });
    this.folderError = h('p', { class: 'row-error', role: 'alert', hidden: true });
    this.version = h('span', { class: 'value' });
    this.backend = h('span', { class: 'value' });
    this.hubText = h('p', { class: 'row-text', id: 'hub-check-text', role: 'status' });
    this.hubButton = h('button', { type: 'button', class: 'button secondary small', 'aria-describedby': 'hub-check-text', on: { click: () => app.checkHub(true) } }, icon('update', 'spin-when-busy'), h('span', { class: 'label', text: 'Check for updates' }));
    this.accountName = h('p', { class: 'row-title' });
    this.accountMail = h('p', { class: 'row-text' });
    this.avatar = h('span', { class: 'avatar large', 'aria-hidden': 'true' });
    this.loadError = h('div', { class: 'alert', role: 'alert', hidden: true }, icon('warning'), h('span', { class: 'alert-text' }), h('button', { type: 'button', class: 'button secondary small', on: { click: () => app.loadSettings() } }, h('span', { text: 'Try again' })));

    this.el = h(
      'div',
      { class: 'view view-settings', id: 'view-settings', role: 'tabpanel', 'aria-labelledby': 'tab-settings' },
      h(
        'div',
        { class: 'page narrow' },
        h('div', { class: 'page-head', dataset: { enter: '' } }, h('div', { class: 'titles' }, h('p', { class: 'eyebrow', text: 'QuorDSP Hub' }), h('h1', { text: 'Settings', id: 'settings-title', tabIndex: -1 }))),
        this.loadError,
        section('Formats to install', this.byKey.get('au').row, this.byKey.get('vst3').row, this.formatHint),
        section('General', this.byKey.get('sounds').row, this.byKey.get('menuBar').row, this.byKey.get('openAtLogin').row),
        section(
          'Plug-in folder',
          h(
            'div',
            { class: 'row' },
            h('span', { class: 'row-icon', 'aria-hidden': 'true' }, icon('folder')),
            h('div', { class: 'row-copy' }, h('p', { class: 'row-title', text: 'Installed plug-ins live here' }), this.root, this.folderError),
            h(
              'div',
              { class: 'row-actions' },
              h('button', { type: 'button', class: 'button secondary small', on: { click: () => app.openFolder() } }, h('span', { text: 'Open' })),
              h('button', { type: 'button', class: 'button quiet small', 'aria-label': 'Copy the folder’s path', on: { click: () => app.copyRoot() } }, icon('copy'), h('span', { text: 'Copy path' })),
            ),
          ),
        ),
        section(
          'About',
          h(
            'div',
            { class: 'row' },
            h('span', { class: 'row-icon', 'aria-hidden': 'true' }, h('img', { class: 'row-mark', src: 'img/mark.svg', alt: '' })),
            h('div', { class: 'row-copy' }, h('p', { class: 'row-title' }, 'QuorDSP Hub ', this.version), this.hubText),
            this.hubButton,
          ),
          h(
            'div',
            { class: 'row' },
            h('span', { class: 'row-icon', 'aria-hidden': 'true' }, icon('globe')),
            h('div', { class: 'row-copy' }, h('p', { class: 'row-title', text: 'Server' }), h('p', { class: 'row-text' }, this.backend)),
          ),
        ),
        section(
          'Account',
          h(
            'div',
            { class: 'row' },
            h('span', { class: 'row-icon', 'aria-hidden': 'true' }, this.avatar),
            h('div', { class: 'row-copy' }, this.accountName, this.accountMail),
            h('button', { type: 'button', class: 'button secondary small', on: { click: () => app.signOut() } }, icon('signout'), h('span', { text: 'Sign out' })),
          ),
        ),
      ),
    );
  }

  update(s, model) {
    const m = settingsModel(s.settings);
    const values = { au: m.formats.au, vst3: m.formats.vst3, sounds: m.sounds, menuBar: m.menuBar, openAtLogin: m.openAtLogin };
    for (const t of this.toggles) {
      t.input.checked = values[t.key];
      const busy = s.settingsBusy.has(t.key);
      t.input.setAttribute('aria-busy', String(busy));
      t.input.disabled = !s.settings;
      t.row.classList.toggle('busy', busy);
      const err = s.settingsErrors[t.key] || '';
      const was = !t.error.hidden;
      t.error.hidden = !err;
      setText(t.error, err);
      if (err && !was) shake(t.row);
    }
    this.formatHint.hidden = !s.settings || !noFormatChosen(m);
    setText(this.root, m.root || '—');
    this.folderError.hidden = !s.folderError;
    setText(this.folderError, s.folderError || '');
    setText(this.version, m.version);
    setText(this.backend, m.backendLabel);
    this.loadError.hidden = !s.settingsLoadError;
    setText(this.loadError.querySelector('.alert-text'), s.settingsLoadError || '');

    const hub = s.hub;
    let hubLine = 'Updates for the Hub itself are checked when it starts.';
    if (hub.checking) hubLine = 'Checking for a newer Hub…';
    else if (hub.checkError) hubLine = hub.checkError;
    else if (hub.update) hubLine = `Version ${hub.update.version} is ready to install.`;
    else if (hub.checked) hubLine = 'You have the newest version.';
    setText(this.hubText, hubLine);
    this.hubText.classList.toggle('is-error', Boolean(hub.checkError));
    this.hubButton.classList.toggle('working', hub.checking);
    this.hubButton.setAttribute('aria-disabled', String(hub.checking));

    if (model) {
      setText(this.accountName, model.me.name);
      setText(this.accountMail, model.me.email);
      setText(this.avatar, model.me.initials);
    }
  }

  layout() {}
}
