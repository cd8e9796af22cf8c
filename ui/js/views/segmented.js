// A segmented control: one choice among a few, reached with Tab and moved with the arrow keys.
// Its thumb is a glass pane (a lens) that slides to the chosen segment.

import { h, setText } from '../dom.js';

export class Segmented {
  /**
   * items: [{id, label, icon?}]; onPick(id) when the user chooses. role "tablist" when the
   * segments switch panels, "radiogroup" when they filter one list.
   */
  constructor({ label, items, onPick, lens, role = 'tablist', cls = '' }) {
    this.onPick = onPick;
    this.role = role;
    this.thumb = h('span', { class: 'seg-thumb glass', dataset: lens ? { lens } : {}, 'aria-hidden': 'true' });
    this.buttons = new Map();
    this.counts = new Map();
    this.el = h('div', { class: `segmented ${cls}`.trim(), role, 'aria-label': label }, this.thumb);
    for (const item of items) {
      const count = h('span', { class: 'seg-count', hidden: true });
      const b = h(
        'button',
        {
          type: 'button',
          class: 'seg',
          role: role === 'tablist' ? 'tab' : 'radio',
          id: item.tabId,
          'aria-controls': item.controls,
          dataset: { id: item.id },
          on: { click: () => this.pick(item.id), keydown: (e) => this.key(e) },
        },
        item.icon || null,
        h('span', { class: 'seg-label', text: item.label }),
        count,
      );
      // Nothing is chosen until set(): a radio or tab still says so.
      b.setAttribute(role === 'tablist' ? 'aria-selected' : 'aria-checked', 'false');
      this.buttons.set(item.id, b);
      this.counts.set(item.id, count);
      this.el.append(b);
    }
    this.value = null;
  }

  pick(id) {
    if (id !== this.value) this.onPick(id);
  }

  key(e) {
    const ids = [...this.buttons.keys()];
    const i = ids.indexOf(e.currentTarget.dataset.id);
    let j = -1;
    if (e.key === 'ArrowRight' || e.key === 'ArrowDown') j = (i + 1) % ids.length;
    else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') j = (i - 1 + ids.length) % ids.length;
    else if (e.key === 'Home') j = 0;
    else if (e.key === 'End') j = ids.length - 1;
    if (j < 0) return;
    e.preventDefault();
    this.buttons.get(ids[j]).focus();
    this.pick(ids[j]);
  }

  set(value) {
    this.value = value;
    for (const [id, b] of this.buttons) {
      const on = id === value;
      b.setAttribute(this.role === 'tablist' ? 'aria-selected' : 'aria-checked', String(on));
      b.tabIndex = on ? 0 : -1;
      b.classList.toggle('on', on);
    }
    this.place();
  }

  /** A small number after a segment's label; 0 or null hides it. */
  count(id, n, label) {
    const c = this.counts.get(id);
    c.hidden = !n;
    setText(c, n ? String(n) : '');
    if (label) c.setAttribute('aria-label', label);
  }

  /** Moves the thumb under the chosen segment; layout is read, so call it once it is shown. */
  place() {
    const b = this.buttons.get(this.value);
    if (!b || !this.el.isConnected) return;
    const x = b.offsetLeft;
    const w = b.offsetWidth;
    if (w === 0) return;
    this.thumb.style.setProperty('--x', `${x}px`);
    this.thumb.style.setProperty('--w', `${w}px`);
    // The first placement jumps; only later moves slide.
    if (!this.thumb.classList.contains('placed')) {
      this.thumb.classList.add('placed', 'jump');
      void this.thumb.offsetWidth;
      this.thumb.classList.remove('jump');
    }
  }
}
