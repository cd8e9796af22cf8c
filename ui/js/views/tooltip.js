// The page's own tooltips, for any element with a "data-tip": after a short rest of the
// pointer, or at once when the keyboard brings the focus there. They replace "title", whose
// native tooltips would look like no other part of the Hub.

import { h } from '../dom.js';

const REST_MS = 450;
const GAP = 8;
const EDGE = 8;

export class Tooltip {
  constructor(doc = document) {
    this.doc = doc;
    this.el = h('div', { class: 'tooltip', id: 'tooltip', role: 'tooltip', hidden: true });
    this.target = null;
    this.timer = 0;
    doc.addEventListener('pointerover', (e) => this.over(e));
    doc.addEventListener('pointerout', (e) => this.out(e));
    doc.addEventListener('focusin', (e) => this.focus(e));
    doc.addEventListener('focusout', () => this.hide());
    doc.addEventListener('pointerdown', () => this.hide(), true);
    doc.addEventListener('keydown', (e) => e.key === 'Escape' && this.hide());
    doc.addEventListener('scroll', () => this.hide(), true);
  }

  static tipOf(node) {
    return node && node.closest ? node.closest('[data-tip]') : null;
  }

  over(e) {
    const t = Tooltip.tipOf(e.target);
    if (t === this.target) return;
    this.hide();
    if (!t) return;
    this.target = t;
    this.timer = setTimeout(() => this.show(t), REST_MS);
  }

  out(e) {
    const t = Tooltip.tipOf(e.target);
    if (t && t === this.target && !t.contains(e.relatedTarget)) this.hide();
  }

  focus(e) {
    const t = Tooltip.tipOf(e.target);
    this.hide();
    if (t && e.target.matches(':focus-visible')) {
      this.target = t;
      this.show(t);
    }
  }

  show(t) {
    clearTimeout(this.timer);
    const text = t.dataset.tip;
    if (!text || !t.isConnected || t.closest('[hidden]')) return;
    this.el.textContent = text;
    this.el.hidden = false;
    this.place(t);
  }

  /** Under the element, or over it when the window ends first; always inside the window. */
  place(t) {
    const r = t.getBoundingClientRect();
    const tip = this.el.getBoundingClientRect();
    const view = this.doc.documentElement;
    let top = r.bottom + GAP;
    if (top + tip.height > view.clientHeight - EDGE) top = r.top - GAP - tip.height;
    const left = Math.max(EDGE, Math.min(r.left + r.width / 2 - tip.width / 2, view.clientWidth - EDGE - tip.width));
    this.el.style.setProperty('--x', `${Math.round(left)}px`);
    this.el.style.setProperty('--y', `${Math.round(Math.max(EDGE, top))}px`);
  }

  hide() {
    clearTimeout(this.timer);
    this.target = null;
    this.el.hidden = true;
  }
}
