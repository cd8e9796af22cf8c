// The page's one way to the native side: requests through the "hub" message handler, whose post
// resolves to a reply object, and events pushed through window.__hubEmit(name, data).

import { NO_BRIDGE, normalizeReply } from './errors.js';

const listeners = new Map();

/** Posts {fn, args} and resolves to {ok: true, data} or {ok: false, error, code}; never rejects. */
export function call(fn, ...args) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hub;
  if (!handler) return Promise.resolve({ ok: false, error: NO_BRIDGE, code: 'bridge' });
  try {
    return Promise.resolve(handler.postMessage({ fn, args })).then(normalizeReply, (e) => ({
      ok: false,
      error: (e && e.message) || NO_BRIDGE,
      code: 'bridge',
    }));
  } catch (e) {
    return Promise.resolve({ ok: false, error: (e && e.message) || NO_BRIDGE, code: 'bridge' });
  }
}

/** Listens to one native event; returns the function that stops listening. */
export function on(name, fn) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(fn);
  return () => listeners.get(name).delete(fn);
}

export function emit(name, data) {
  const set = listeners.get(name);
  if (!set) return;
  for (const fn of [...set]) {
    try {
      fn(data);
    } catch (e) {
      // One broken listener must not keep the event from the others.
      console.error(e);
    }
  }
}

window.__hubEmit = emit;
