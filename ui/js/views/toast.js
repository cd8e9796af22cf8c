// Short confirmations at the bottom of the window, read out by screen readers too.

import { h } from '../dom.js';
import { icon } from '../icons.js';

export class Toasts {
  constructor() {
    this.el = h('div', { class: 'toasts', role: 'status', 'aria-live': 'polite' });
  }

  show(text, kind = 'ok') {
    const t = h('div', { class: `toast glass-panel toast-${kind}` }, icon(kind === 'error' ? 'warning' : 'check'), h('span', { text }));
    this.el.append(t);
    while (this.el.children.length > 3) this.el.firstChild.remove();
    setTimeout(() => {
      t.classList.add('out');
      setTimeout(() => t.remove(), 300);
    }, 3200);
  }
}
