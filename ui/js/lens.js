// Glass panes over page elements. The page sends one "lens" record per glass element; the reply
// says whether the native side draws real glass. When it does not, the page keeps drawing its
// own (the "own-glass" class, CSS backdrop blur), which is also what it shows before it knows.

/** One record: the element's box in web-view points and its opacity; alpha 0 hides the lens. */
export function lensRecord(id, rect, alpha) {
  if (!rect || rect.width < 1 || rect.height < 1 || !(alpha > 0)) return { id, x: 0, y: 0, w: 0, h: 0, alpha: 0 };
  return { id, x: rect.left, y: rect.top, w: rect.width, h: rect.height, alpha: Math.min(1, alpha) };
}

/** Only records that changed since the last send go out; a lens stays as last sent. */
export function changedRecords(records, last) {
  const out = [];
  for (const r of records) {
    const prev = last.get(r.id);
    const same =
      prev &&
      prev.alpha === r.alpha &&
      (r.alpha === 0 || (Math.abs(prev.x - r.x) < 0.25 && Math.abs(prev.y - r.y) < 0.25 && Math.abs(prev.w - r.w) < 0.25 && Math.abs(prev.h - r.h) < 0.25));
    if (!same) out.push(r);
  }
  return out;
}

/** Keeps the native lenses in step with the page's glass elements ([data-lens="id"]). */
export class LensSync {
  constructor(doc, call) {
    this.doc = doc;
    this.call = call;
    this.native = null; // unknown until the first reply
    this.last = new Map();
    this.frame = 0;
    this.until = 0;
  }

  /** Sends the current geometry; with `ms`, keeps following the elements for that long. */
  sync(ms = 0) {
    if (this.native === false) return;
    const win = this.doc.defaultView;
    this.until = Math.max(this.until, win.performance.now() + ms);
    if (this.frame) return;
    const step = () => {
      this.frame = 0;
      this.send();
      if (this.native !== false && win.performance.now() < this.until) this.frame = win.requestAnimationFrame(step);
    };
    this.frame = win.requestAnimationFrame(step);
  }

  records() {
    const seen = new Set();
    const out = [];
    for (const el of this.doc.querySelectorAll('[data-lens]')) {
      const id = el.dataset.lens;
      seen.add(id);
      const style = this.doc.defaultView.getComputedStyle(el);
      const shown = el.getClientRects().length > 0 && style.visibility !== 'hidden';
      out.push(lensRecord(id, shown ? el.getBoundingClientRect() : null, shown ? effectiveOpacity(el) : 0));
    }
    for (const id of this.last.keys()) if (!seen.has(id)) out.push(lensRecord(id, null, 0));
    return out;
  }

  async send() {
    const records = changedRecords(this.records(), this.last);
    if (records.length === 0 && this.native !== null) return;
    for (const r of records) this.last.set(r.id, r);
    const reply = await this.call('lens', records);
    const native = Boolean(reply && reply.ok && reply.data === true);
    if (native !== this.native) {
      this.native = native;
      this.doc.documentElement.classList.toggle('own-glass', !native);
      this.doc.documentElement.classList.toggle('native-glass', native);
    }
  }
}

function effectiveOpacity(el) {
  let a = 1;
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
    a *= Number(e.ownerDocument.defaultView.getComputedStyle(e).opacity);
    if (a <= 0) return 0;
  }
  return a;
}
