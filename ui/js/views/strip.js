// The 52-point strip along the top of the window. The native side drags the window from it,
// except in its left 92 points (the window's close and minimise controls) and its right 520
// points (the section tabs and the account menu); nothing else in it takes a click.

import { h, setText } from '../dom.js';
import { icon } from '../icons.js';
import { Segmented } from './segmented.js';
import { isMac, shortcut } from '../platform.js';

export class Strip {
  constructor(app) {
    this.app = app;
    this.close = h('button', { type: 'button', class: 'wc wc-close', 'aria-label': 'Close window', dataset: { tip: 'Close' }, on: { click: () => app.windowCommand('close') } }, icon('close'));
    this.min = h('button', { type: 'button', class: 'wc wc-min', 'aria-label': 'Minimise window', dataset: { tip: 'Minimise' }, on: { click: () => app.windowCommand('min') } }, icon('minimize'));
    this.nav = new Segmented({
      label: 'Sections',
      lens: 'nav',
      cls: 'nav',
      items: [
        { id: 'library', label: 'Plug-ins', icon: icon('grid'), tabId: 'tab-library', controls: 'view-library' },
        { id: 'settings', label: 'Settings', icon: icon('settings'), tabId: 'tab-settings', controls: 'view-settings' },
      ],
      onPick: (id) => app.showView(id),
    });
    this.avatar = h('span', { class: 'avatar-initials', text: '?' });
    this.account = h(
      'button',
      {
        type: 'button',
        class: 'avatar',
        'aria-haspopup': 'menu',
        'aria-expanded': 'false',
        'aria-controls': 'account-menu',
        on: { click: () => this.toggleMenu(), keydown: (e) => this.accountKey(e) },
      },
      this.avatar,
    );
    this.who = h('span', { class: 'menu-name' });
    this.mail = h('span', { class: 'menu-mail' });
    this.menu = h(
      'div',
      { class: 'menu glass-panel', id: 'account-menu', role: 'menu', 'aria-label': 'Account', hidden: true, on: { keydown: (e) => this.menuKey(e) } },
      h('div', { class: 'menu-head', role: 'presentation' }, this.who, this.mail),
      // The key is told as the item's shortcut, not read out as part of its name.
      h('button', { type: 'button', role: 'menuitem', class: 'menu-item', tabIndex: -1, 'aria-keyshortcuts': isMac() ? 'Meta+Comma' : 'Control+Comma', on: { click: () => this.pickMenu(() => app.showView('settings')) } }, icon('settings'), h('span', { text: 'Settings' }), h('kbd', { text: shortcut(','), 'aria-hidden': 'true' })),
      h('div', { class: 'menu-sep', role: 'separator' }),
      h('button', { type: 'button', role: 'menuitem', class: 'menu-item', tabIndex: -1, on: { click: () => this.pickMenu(() => app.signOut()) } }, icon('signout'), h('span', { text: 'Sign out' })),
    );
    this.tools = h('div', { class: 'strip-tools' }, this.nav.el, h('div', { class: 'account-wrap' }, this.account, this.menu));
    this.el = h(
      'header',
      { class: 'strip' },
      h('div', { class: 'window-controls', role: 'group', 'aria-label': 'Window' }, this.close, this.min),
      h('div', { class: 'strip-title', 'aria-hidden': 'true' }, h('img', { class: 'strip-mark', src: 'img/mark.svg', alt: '' }), h('span', { text: 'QuorDSP Hub' })),
      this.tools,
    );
    document.addEventListener('pointerdown', (e) => {
      if (!this.menu.hidden && !this.menu.contains(e.target) && !this.account.contains(e.target)) this.closeMenu(false);
    });
  }

  update(s, model) {
    const signedIn = Boolean(model);
    this.tools.hidden = !signedIn || s.view === 'signin' || s.view === 'boot';
    if (this.tools.hidden && !this.menu.hidden) this.closeMenu(false);
    if (!signedIn) return;
    this.nav.count('library', model.counts.updates, `${model.counts.updates} updates`);
    this.nav.set(s.view === 'settings' ? 'settings' : 'library');
    setText(this.avatar, model.me.initials);
    this.account.setAttribute('aria-label', `Account: ${model.me.name}`);
    this.account.dataset.tip = model.me.email || model.me.name;
    setText(this.who, model.me.name);
    setText(this.mail, model.me.email);
  }

  layout() {
    this.nav.place();
  }

  items() {
    return [...this.menu.querySelectorAll('[role="menuitem"]')];
  }

  toggleMenu() {
    if (this.menu.hidden) this.openMenu();
    else this.closeMenu(true);
  }

  openMenu(last = false) {
    this.menu.hidden = false;
    this.account.setAttribute('aria-expanded', 'true');
    const items = this.items();
    (last ? items[items.length - 1] : items[0]).focus();
  }

  closeMenu(refocus) {
    this.menu.hidden = true;
    this.account.setAttribute('aria-expanded', 'false');
    if (refocus) this.account.focus();
  }

  pickMenu(fn) {
    this.closeMenu(true);
    fn();
  }

  accountKey(e) {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      this.openMenu(e.key === 'ArrowUp');
    }
  }

  menuKey(e) {
    const items = this.items();
    const i = items.indexOf(document.activeElement);
    if (e.key === 'Escape') {
      e.preventDefault();
      this.closeMenu(true);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const j = e.key === 'ArrowDown' ? (i + 1) % items.length : (i - 1 + items.length) % items.length;
      items[j].focus();
    } else if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      items[e.key === 'Home' ? 0 : items.length - 1].focus();
    } else if (e.key === 'Tab') {
      this.closeMenu(false);
    }
  }
}
