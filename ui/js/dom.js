// A few lines of DOM building so views read like the markup they make. Text always goes in as
// text, never as markup: names and messages come from outside.

export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k === 'on') for (const [ev, fn] of Object.entries(v)) el.addEventListener(ev, fn);
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k in el && typeof v !== 'string') el[k] = v;
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const c of children.flat(Infinity)) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

export function replace(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

export function show(el, visible) {
  el.hidden = !visible;
  return el;
}

export function setText(el, value) {
  if (el.textContent !== value) el.textContent = value;
  return el;
}

/** Elements that Tab can reach, in document order. */
export function focusables(root) {
  return [...root.querySelectorAll('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])')].filter(
    (el) => el.tabIndex >= 0 && !el.disabled && !el.closest('[hidden]') && !el.closest('[inert]') && el.getClientRects().length > 0,
  );
}

export const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));

/**
 * Tab from the last control goes round to the first, and Shift+Tab from the first to the last,
 * so the focus never leaves the page for the window around it, where nothing shows it.
 */
export function loopTab(root) {
  root.ownerDocument.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    const all = focusables(root);
    if (all.length === 0) return;
    const at = root.ownerDocument.activeElement;
    if (!at || at === root.ownerDocument.body || !root.contains(at)) return;
    // Anything the browser would move to next inside the page: let it.
    const ahead = Node.DOCUMENT_POSITION_FOLLOWING;
    const behind = Node.DOCUMENT_POSITION_PRECEDING;
    const more = all.some((el) => el !== at && !el.contains(at) && at.compareDocumentPosition(el) & (e.shiftKey ? behind : ahead));
    if (more) return;
    e.preventDefault();
    (e.shiftKey ? all[all.length - 1] : all[0]).focus();
  });
}
