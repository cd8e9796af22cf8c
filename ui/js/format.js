// Small text helpers shared by the views. Pure: no DOM.

export const FORMATS = [
  { id: 'au', label: 'AU' },
  { id: 'vst3', label: 'VST3' },
];

export function formatLabel(id) {
  const f = FORMATS.find((x) => x.id === id);
  return f ? f.label : String(id).toUpperCase();
}

/** "AU", "AU and VST3", "AU, VST3 and CLAP". */
export function joinList(items) {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

export function plural(n, one, many = `${one}s`) {
  return `${n} ${n === 1 ? one : many}`;
}

function money(amount, currency) {
  try {
    return new Intl.NumberFormat('en-US', {
      style: 'currency',
      currency,
      minimumFractionDigits: Number.isInteger(amount) ? 0 : 2,
    }).format(amount);
  } catch {
    return `${amount} ${currency}`;
  }
}

/**
 * The shop price as shown on a card, or null when there is nothing to show. The feed may send
 * a number (dollars), a ready-made text, or {amount|value, currency}.
 */
export function priceText(price) {
  if (typeof price === 'number' && Number.isFinite(price)) {
    if (price <= 0) return 'Free';
    return money(price, 'USD');
  }
  if (typeof price === 'string') {
    const t = price.trim();
    if (t === '') return null;
    if (/^\d+(\.\d+)?$/.test(t)) return priceText(Number(t));
    return t;
  }
  if (price && typeof price === 'object') {
    const amount = typeof price.amount === 'number' ? price.amount : price.value;
    if (typeof amount !== 'number' || !Number.isFinite(amount)) return null;
    if (amount <= 0) return 'Free';
    const currency = typeof price.currency === 'string' && /^[A-Za-z]{3}$/.test(price.currency) ? price.currency.toUpperCase() : 'USD';
    return money(amount, currency);
  }
  return null;
}

/** Up to two capital letters for an avatar or a product tile. */
export function initials(name) {
  const words = String(name ?? '')
    .replace(/[^\p{L}\p{N}\s]/gu, ' ')
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  if (words.length === 0) return '?';
  if (words.length === 1) return words[0].slice(0, 2).toUpperCase();
  return (words[0][0] + words[words.length - 1][0]).toUpperCase();
}

// Hues that make calm, legible tiles; yellow-greens and muddy browns are left out.
const HUES = [250, 292, 328, 6, 24, 200, 174, 148, 222, 352];

/** A stable tile hue for a product id, so a product keeps its colour between runs. */
export function hueFor(id) {
  let h = 2166136261;
  for (const ch of String(id)) {
    h ^= ch.codePointAt(0);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return HUES[h % HUES.length];
}

/** Only https addresses are handed to the browser; the native side drops anything else too. */
export function webAddress(url) {
  return typeof url === 'string' && url.startsWith('https://') ? url : null;
}
