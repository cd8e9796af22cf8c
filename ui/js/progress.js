// Bookkeeping of the installs, updates and removals in flight, one per product. Several run at
// once; "progress" events are told apart by product id. Pure: no DOM.

export const KINDS = ['install', 'update', 'remove'];

/** A bar is on screen at least this long, so a quick install is not a flicker. */
export const MIN_SHOWN_MS = 400;
/** A full bar stays this long, so its fill is seen to arrive before the card changes. */
export const FULL_SHOWN_MS = 300;

export class ProgressBook {
  constructor(now = () => performance.now()) {
    this.ops = new Map();
    this.now = now;
  }

  /** Starts an operation; false when that product is busy already. */
  start(id, kind) {
    if (this.ops.has(id)) return false;
    this.ops.set(id, { kind, pct: kind === 'remove' ? null : 0, at: this.now(), fullAt: null });
    return true;
  }

  /**
   * Applies a "progress" event. Events for products this page did not start, or that carry no
   * usable number, are ignored. The bar never moves backwards: the installer may report 96 after
   * a download that ran past its declared size and already showed 100.
   */
  event(id, pct) {
    const op = this.ops.get(id);
    if (!op || op.kind === 'remove') return false;
    const n = typeof pct === 'number' ? pct : Number.NaN;
    if (!Number.isFinite(n)) return false;
    const p = Math.max(0, Math.min(100, Math.round(n)));
    if (p <= op.pct) return false;
    op.pct = p;
    if (p === 100) op.fullAt = this.now();
    return true;
  }

  finish(id) {
    return this.ops.delete(id);
  }

  get(id) {
    return this.ops.get(id) ?? null;
  }

  busy(id) {
    return this.ops.has(id);
  }

  get size() {
    return this.ops.size;
  }

  /** The mean percentage over the given ids still running; null when none is. */
  overall(ids) {
    const running = ids.map((id) => this.ops.get(id)).filter((op) => op && op.pct !== null);
    if (running.length === 0) return null;
    return Math.round(running.reduce((s, op) => s + op.pct, 0) / running.length);
  }
}

/** How much longer an operation that has ended keeps its bar: none once both holds have passed. */
export function heldFor(op, now) {
  if (!op) return 0;
  const shown = MIN_SHOWN_MS - (now - op.at);
  const full = op.fullAt === null ? 0 : FULL_SHOWN_MS - (now - op.fullAt);
  return Math.max(0, shown, full);
}

/** The words under a card's progress bar. */
export function progressLabel(op) {
  if (!op) return '';
  if (op.kind === 'remove') return 'Moving to the Trash…';
  const verb = op.kind === 'update' ? 'Updating' : 'Installing';
  if (op.pct >= 96) return 'Finishing…';
  if (op.pct === 0) return `${verb}…`;
  return `${verb}… ${op.pct}%`;
}

/** The Hub's own update, from its "hubProgress" phases. */
export function hubPhaseLabel(phase, pct) {
  if (phase === 'download') return `Downloading the update… ${Math.max(0, Math.min(99, Math.round(pct || 0)))}%`;
  if (phase === 'install') return 'Installing the update…';
  if (phase === 'restart') return 'Restarting QuorDSP Hub…';
  return 'Preparing the update…';
}
