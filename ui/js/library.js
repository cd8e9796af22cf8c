// The library view model: what each card shows, derived from the "library" record, the user's
// format choice and the operations in flight. Pure: no DOM, no bridge.

import { cmp } from './version.js';
import { FORMATS, initials, priceText, webAddress } from './format.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');

/** The format choice as the installer reads it: only a Boolean true picks a format. */
export function choiceOf(formats) {
  const f = isObject(formats) ? formats : {};
  return Object.fromEntries(FORMATS.map(({ id }) => [id, f[id] === true]));
}

export function accountModel(me) {
  const m = isObject(me) ? me : {};
  const email = text(m.email);
  const name = text(m.name).trim() || email.split('@')[0] || 'Your account';
  return { name, email, initials: initials(name) };
}

export function productModel(p, choice = {}) {
  const id = text(p.id);
  const offered = FORMATS.filter(({ id: f }) => isObject(p.formats) && isObject(p.formats[f])).map(({ id: f }) => f);
  const inst = isObject(p.installed) ? p.installed : null;
  const instFormats = inst && isObject(inst.formats) ? inst.formats : {};
  const installed = inst
    ? {
        version: typeof inst.version === 'string' ? inst.version : '0',
        formats: FORMATS.filter(({ id: f }) => typeof instFormats[f] === 'string').map(({ id: f }) => f),
      }
    : null;
  const latest = typeof p.version === 'string' && p.version !== '' ? p.version : null;
  const update = Boolean(installed && latest && cmp(latest, installed.version) > 0);
  let state = 'available';
  if (update) state = 'update';
  else if (installed) state = 'installed';
  else if (offered.length === 0) state = 'unavailable';
  const missing = installed ? offered.filter((f) => choice[f] === true && !installed.formats.includes(f)) : [];
  return {
    id,
    name: text(p.name) || id || 'Plugin',
    sub: text(p.sub),
    price: priceText(p.price),
    url: webAddress(p.url),
    offered,
    installed,
    latest,
    update,
    state,
    missing,
  };
}

export function libraryModel(lib, formats) {
  if (!isObject(lib)) return null;
  const choice = choiceOf(formats);
  const plugins = Array.isArray(lib.plugins) ? lib.plugins.filter(isObject) : [];
  const products = plugins.map((p) => productModel(p, choice));
  const b = isObject(lib.bundle) ? lib.bundle : null;
  return {
    me: accountModel(lib.me),
    products,
    counts: {
      all: products.length,
      installed: products.filter((p) => p.installed).length,
      updates: products.filter((p) => p.update).length,
    },
    bundle: b ? { name: text(b.name) || 'Shortcut', sub: text(b.sub), price: priceText(b.price), url: webAddress(b.url) } : null,
  };
}

export const FILTERS = ['all', 'installed', 'updates'];

export function filterProducts(products, filter) {
  if (filter === 'installed') return products.filter((p) => p.installed);
  if (filter === 'updates') return products.filter((p) => p.update);
  return products;
}

/** Ids that "Update all" starts: every product with a newer version that is not busy already. */
export function updatableIds(model, busy = () => false) {
  if (!model) return [];
  return model.products.filter((p) => p.update && !busy(p.id)).map((p) => p.id);
}

/** The record the status-bar item shows until the next one. */
export function statusRecord(model, checking) {
  if (!model) return { updates: 0, busy: Boolean(checking) };
  return { name: model.me.name, updates: model.counts.updates, busy: Boolean(checking) };
}

/** What a check that found no plug-in update says: not "everything" while the Hub has one. */
export function upToDate(hub) {
  return hub && hub.update ? 'All plug-ins are up to date' : 'Everything is up to date';
}
