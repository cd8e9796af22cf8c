// Short confirmations at the bottom of the window, read out by screen readers too. While one
// shows, the page gives up the band they sit in, so no toast ever lies over a control.

import { h } from '../dom.js';
import { icon } from '../icons.js';

const SHOWN_MS = 3200;
const OUT_MS = 300;
const MAX = 3;

export class Toasts {
  /** onRoom(px): the height of the band the toasts need at the bottom, 0 when there are none. */
  constructor(onRoom = () => {}) {
    this.onRoom = onRoom;
    this.el = h('div', { class: 'toasts', role: 'status', 'aria-live': 'polite' });
  }

  show(text, kind = 'ok') {
    const t = h('div', { class: `toast glass-panel toast-${kind}` }, icon(kind === 'error' ? 'warning' : 'check'), h('span', { text }));
    this.el.append(t);
    while (this.el.children.length > MAX) this.el.firstChild.remove();
    this.changed();
    setTimeout(() => {
      t.classList.add('out');
      setTimeout(() => {
        t.remove();
        this.changed();
      }, OUT_MS);
    }, SHOWN_MS);
  }

  changed() {
    const n = this.el.children.length;
    if (n === 0) return this.onRoom(0);
    // The toasts' own height and the gaps around them, as laid out now.
    const style = getComputedStyle(this.el);
    const below = parseFloat(style.bottom) || 0;
    this.onRoom(Math.ceil(this.el.getBoundingClientRect().height + 2 * below));
  }
}
