// The page's own motion: short, calm, and none at all when the system asks for reduced motion.
// The window's entrance and exit are native; the page only adds what happens inside it.

import { reducedMotion } from './dom.js';

export const EASE_OUT = 'cubic-bezier(0.22, 1, 0.36, 1)';
export const EASE = 'cubic-bezier(0.4, 0, 0.2, 1)';

/** hubEnter: with the native entrance coming the page holds still for its snapshot. */
export function enter(root, coming) {
  for (const a of root.getAnimations ? root.getAnimations() : []) a.cancel();
  root.classList.remove('leaving');
  if (coming || reducedMotion()) return;
  const parts = [...root.querySelectorAll('[data-enter]')].filter((el) => el.getClientRects().length > 0);
  root.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 220, easing: EASE_OUT });
  parts.forEach((el, i) => {
    el.animate(
      [
        { opacity: 0, transform: 'translateY(8px) scale(0.995)' },
        { opacity: 1, transform: 'none' },
      ],
      { duration: 420, delay: Math.min(i, 8) * 28, easing: EASE_OUT, fill: 'backwards' },
    );
  });
}

/** hubLeave: fades the page out and resolves well within the 0.12 s the window waits. */
export function leave(root) {
  if (reducedMotion()) {
    root.classList.add('leaving');
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const a = root.animate(
      [
        { opacity: 1, transform: 'none' },
        { opacity: 0, transform: 'scale(0.985)' },
      ],
      { duration: 90, easing: EASE, fill: 'forwards' },
    );
    const done = () => {
      a.finish();
      root.classList.add('leaving');
      resolve();
    };
    a.finished.then(done, done);
    setTimeout(done, 95);
  });
}

/** A soft cross-fade for a view change inside the window. */
export function swap(el, change) {
  if (reducedMotion() || !el.animate) {
    change();
    return Promise.resolve();
  }
  change();
  const a = el.animate(
    [
      { opacity: 0, transform: 'translateY(6px)' },
      { opacity: 1, transform: 'none' },
    ],
    { duration: 260, easing: EASE_OUT },
  );
  return a.finished.then(
    () => {},
    () => {},
  );
}

/** How long the veil blurs before the view changes under it: most of the way, by its easing. */
export const VEIL_COVER_MS = 200;

const veilShown = (reply) => Boolean(reply && reply.ok && reply.data === true);

/**
 * A view change under the shell's veil: a sharp picture of the window covers the page and
 * blurs, the view changes underneath, then the picture sharpens and fades away. Where the shell
 * has no veil the page cross-fades on its own; with reduced motion the view just changes.
 */
export async function veiled(call, el, change) {
  if (reducedMotion()) {
    change();
    return;
  }
  if (!veilShown(await call('veil', 'pic'))) {
    await swap(el, change);
    return;
  }
  try {
    await call('veil', 'in');
    await new Promise((r) => setTimeout(r, VEIL_COVER_MS));
    change();
  } finally {
    // Never leave the picture over the page.
    await call('veil', 'out');
    await call('veil', 'end');
  }
}

/** Plays a short attention cue, for a row whose change was refused. */
export function shake(el) {
  if (reducedMotion() || !el.animate) return;
  el.animate(
    [{ transform: 'none' }, { transform: 'translateX(-4px)' }, { transform: 'translateX(4px)' }, { transform: 'translateX(-2px)' }, { transform: 'none' }],
    { duration: 260, easing: EASE },
  );
}
