// The settings view model and the patches sent with "setSettings". Pure: no DOM.

import { choiceOf } from './library.js';

const flag = (v, fallback) => (typeof v === 'boolean' ? v : fallback);

export function settingsModel(s) {
  const x = s && typeof s === 'object' ? s : {};
  const backend = typeof x.backend === 'string' ? x.backend : '';
  return {
    formats: choiceOf(x.formats),
    sounds: flag(x.sounds, true),
    menuBar: flag(x.menuBar, true),
    openAtLogin: x.openAtLogin === true,
    root: typeof x.root === 'string' ? x.root : '',
    version: typeof x.version === 'string' && x.version !== '' ? x.version : 'dev',
    backend,
    backendLabel: backend === 'local' ? 'Local demo server' : backend || 'Unknown',
  };
}

/**
 * The patch for one switch. A format always sends the whole "formats" object, because the
 * store replaces that object whole rather than merging it.
 */
export function patchFor(key, value, settings) {
  if (key === 'au' || key === 'vst3') {
    return { formats: { ...choiceOf(settings && settings.formats), [key]: value } };
  }
  return { [key]: value };
}

/**
 * The reply of "setSettings" holds the stored settings only; the extras of "settings" (plug-in
 * folder, version, backend, the login item's state) are kept from the earlier reply.
 */
export function mergeSettings(current, stored) {
  return { ...(current || {}), ...(stored || {}) };
}

export function noFormatChosen(model) {
  return !Object.values(model.formats).some(Boolean);
}

const text = (v) => (typeof v === 'string' ? v.trim() : '');

/** The local mock's demo account, which the settings reply names in local mode only. */
export function demoAccount(settings) {
  const d = settings && typeof settings === 'object' && settings.demo && typeof settings.demo === 'object' ? settings.demo : null;
  if (!d || settings.backend !== 'local' || !text(d.email) || typeof d.password !== 'string' || d.password === '') return null;
  return { email: text(d.email), password: d.password, name: text(d.name) || 'Demo User' };
}

/** Sign-in in the browser needs the maker's server and website: never in local mode. */
export function browserSignIn(settings) {
  const backend = settings && typeof settings === 'object' ? settings.backend : null;
  return typeof backend === 'string' && backend !== '' && backend !== 'local';
}
