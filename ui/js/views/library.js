// The library: the account's catalogue as cards, with the bundle offer, filters, "Update all"
// and the plug-in folder.

import { h, setText } from '../dom.js';
import { icon } from '../icons.js';
import { filterProducts, upToDate } from '../library.js';
import { plural } from '../format.js';
import { Card } from './card.js';
import { Segmented } from './segmented.js';

export class LibraryView {
  constructor(app) {
    this.app = app;
    this.cards = new Map();

    this.greeting = h('p', { class: 'eyebrow' });
    this.checkButton = h(
      'button',
      { type: 'button', class: 'button secondary', on: { click: () => app.check() } },
      icon('update', 'spin-when-busy'),
      h('span', { class: 'label', text: 'Check for updates' }),
    );
    this.updateAllLabel = h('span', { class: 'label', text: 'Update all' });
    this.updateAllButton = h('button', { type: 'button', class: 'button primary', on: { click: () => this.updateAllButton.getAttribute('aria-disabled') !== 'true' && app.updateAll() } }, icon('download'), this.updateAllLabel);

    this.filter = new Segmented({
      label: 'Show',
      lens: 'filter',
      role: 'radiogroup',
      cls: 'filter',
      items: [
        { id: 'all', label: 'All' },
        { id: 'installed', label: 'Installed' },
        { id: 'updates', label: 'Updates' },
      ],
      onPick: (id) => app.setFilter(id),
    });
    this.folderButton = h('button', { type: 'button', class: 'button quiet', on: { click: () => app.openFolder() } }, icon('folder'), h('span', { class: 'label', text: 'Plug-in folder' }));

    this.bundleName = h('h2', { class: 'bundle-name' });
    this.bundleSub = h('p', { class: 'bundle-sub' });
    this.bundlePrice = h('span', { class: 'bundle-price' });
    this.bundleButton = h('button', { type: 'button', class: 'button secondary small', on: { click: () => app.openWeb(this.bundleUrl) } }, h('span', { class: 'label', text: 'See the bundle' }), icon('external', 'trail'));
    this.bundle = h(
      'section',
      { class: 'bundle', 'aria-labelledby': 'bundle-name', hidden: true, dataset: { enter: '' } },
      h('div', { class: 'bundle-art', 'aria-hidden': 'true' }, icon('box')),
      h('div', { class: 'bundle-copy' }, this.bundleName, this.bundleSub),
      this.bundlePrice,
      this.bundleButton,
    );
    this.bundleName.id = 'bundle-name';

    this.grid = h('div', { class: 'grid', id: 'library-grid' });
    this.empty = h('div', { class: 'empty', hidden: true }, h('div', { class: 'empty-icon', 'aria-hidden': 'true' }), h('p', { class: 'empty-title' }), h('p', { class: 'empty-text' }));

    this.failText = h('p', { class: 'empty-text' });
    this.fail = h(
      'div',
      { class: 'empty fail', role: 'alert', hidden: true },
      h('div', { class: 'empty-icon', 'aria-hidden': 'true' }, icon('warning')),
      h('p', { class: 'empty-title', text: 'Your plug-ins didn’t load' }),
      this.failText,
      h('button', { type: 'button', class: 'button secondary', on: { click: () => app.loadLibrary() } }, icon('update'), h('span', { text: 'Try again' })),
    );

    this.el = h(
      'div',
      { class: 'view view-library', id: 'view-library', role: 'tabpanel', 'aria-labelledby': 'tab-library' },
      h(
        'div',
        { class: 'page' },
        h(
          'div',
          { class: 'page-head', dataset: { enter: '' } },
          h('div', { class: 'titles' }, this.greeting, h('h1', { text: 'Plug-ins', id: 'library-title', tabIndex: -1 })),
          h('div', { class: 'head-actions' }, this.checkButton, this.updateAllButton),
        ),
        h('div', { class: 'toolbar', dataset: { enter: '' } }, this.filter.el, h('span', { class: 'spacer' }), this.folderButton),
        this.bundle,
        this.fail,
        this.grid,
        this.empty,
      ),
    );
  }

  update(s, model) {
    const a = this.app;
    this.el.classList.toggle('checking', s.checking);
    this.checkButton.classList.toggle('working', s.checking);
    this.checkButton.setAttribute('aria-disabled', String(s.checking));
    setText(this.checkButton.querySelector('.label'), s.checking ? 'Checking…' : 'Check for updates');

    this.fail.hidden = Boolean(model) || !s.libError;
    setText(this.failText, s.libError || '');
    if (!model) {
      this.grid.replaceChildren();
      this.cards.clear();
      this.empty.hidden = true;
      this.bundle.hidden = true;
      return;
    }

    setText(this.greeting, `Signed in as ${model.me.name}`);
    const { counts } = model;
    this.filter.count('installed', counts.installed, `${counts.installed} installed`);
    this.filter.count('updates', counts.updates, `${counts.updates} with updates`);
    this.filter.set(s.filter);

    const running = s.updatingAll.size > 0;
    const left = a.updatable().length;
    this.updateAllButton.hidden = counts.updates === 0 && !running;
    this.updateAllButton.setAttribute('aria-disabled', String(left === 0));
    this.updateAllButton.classList.toggle('working', running);
    if (running) {
      const pct = s.ops.overall([...s.updatingAll]);
      setText(this.updateAllLabel, pct === null ? 'Updating…' : `Updating… ${pct}%`);
    } else setText(this.updateAllLabel, `Update all (${counts.updates})`);

    // Bundle offer
    const b = model.bundle;
    this.bundle.hidden = !b || s.filter !== 'all';
    if (b) {
      this.bundleUrl = b.url;
      setText(this.bundleName, b.name);
      setText(this.bundleSub, b.sub || 'Every QuorDSP plug-in in one bundle.');
      setText(this.bundlePrice, b.price || '');
      this.bundlePrice.hidden = !b.price;
      this.bundleButton.hidden = !b.url;
    }

    // Cards, keyed by product id and kept in catalogue order
    const shown = filterProducts(model.products, s.filter);
    const keep = new Set();
    let prev = null;
    for (const p of shown) {
      const key = p.id;
      if (keep.has(key)) continue; // two catalogue entries with one id show once
      keep.add(key);
      let card = this.cards.get(key);
      if (!card) {
        card = new Card(a, key);
        this.cards.set(key, card);
      }
      card.update(p, s.ops.get(key), s.opErrors.get(key), s.confirm === key);
      const at = prev ? prev.nextSibling : this.grid.firstChild;
      if (at !== card.el) this.grid.insertBefore(card.el, at);
      prev = card.el;
    }
    for (const [key, card] of this.cards) {
      if (!keep.has(key)) {
        const hadFocus = card.el.contains(document.activeElement);
        card.el.remove();
        this.cards.delete(key);
        if (hadFocus) this.filter.buttons.get(s.filter).focus();
      }
    }

    const empty = shown.length === 0;
    this.empty.hidden = !empty;
    if (empty) {
      const [title, text] =
        counts.all === 0
          ? ['No plug-ins yet', 'Plug-ins you own or try show up here.']
          : s.filter === 'updates'
            ? [upToDate(s.hub), `${plural(counts.installed, 'installed plug-in')}, all on the newest version.`]
            : ['Nothing installed yet', 'Pick a plug-in under All and press Install.'];
      setText(this.empty.querySelector('.empty-title'), title);
      setText(this.empty.querySelector('.empty-text'), text);
      this.empty.querySelector('.empty-icon').replaceChildren(icon(s.filter === 'updates' ? 'check' : 'grid'));
    }
  }

  layout() {
    this.filter.place();
  }
}
