import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settingsModel, patchFor, mergeSettings, noFormatChosen, demoAccount, browserSignIn } from '../../../ui/js/settings.js';

test('switches read the stored values with their readers’ defaults', () => {
  const m = settingsModel({ formats: { au: false }, sounds: 'off', openAtLogin: 'yes', root: '/home/u/.vst3', version: '1.4.0', backend: 'local' });
  assert.deepEqual(m.formats, { au: false, vst3: false }, 'a stored object replaces the default whole');
  assert.equal(m.sounds, true, 'not a Boolean: on');
  assert.equal(m.menuBar, true, 'missing: on');
  assert.equal(m.openAtLogin, false);
  assert.equal(m.backendLabel, 'Local demo server');
  assert.equal(settingsModel({}).version, 'dev');
  assert.equal(settingsModel({ backend: 'https://api.quordsp.com' }).backendLabel, 'https://api.quordsp.com');
  assert.equal(noFormatChosen(m), true);
});

test('a format switch sends the whole formats object', () => {
  assert.deepEqual(patchFor('au', false, { formats: { au: true, vst3: true } }), { formats: { au: false, vst3: true } });
  assert.deepEqual(patchFor('vst3', true, { formats: { au: false } }), { formats: { au: false, vst3: true } });
  assert.deepEqual(patchFor('vst3', true, null), { formats: { au: false, vst3: true } });
  assert.deepEqual(patchFor('sounds', false, {}), { sounds: false });
  assert.deepEqual(patchFor('openAtLogin', true, {}), { openAtLogin: true });
});

test('the stored settings from "setSettings" keep the extras of "settings"', () => {
  const current = { formats: { au: true, vst3: true }, root: '/r', version: '1.4.0', backend: 'local', openAtLogin: false };
  const merged = mergeSettings(current, { formats: { au: true, vst3: true }, sounds: false });
  assert.deepEqual(merged, { ...current, sounds: false });
});

test('the demo account and browser sign-in follow the backend of the settings reply', () => {
  const demo = { name: 'Demo User', email: 'demo@quordsp.com', password: 'hub-demo-2026' };
  for (const [settings, account, browser] of [
    [{ backend: 'local', demo }, demo, false],
    [{ backend: 'local', demo: { email: ' demo@quordsp.com ', password: 'pw' } }, { name: 'Demo User', email: 'demo@quordsp.com', password: 'pw' }, false],
    [{ backend: 'local', demo: { email: 'demo@quordsp.com', password: '' } }, null, false],
    [{ backend: 'local' }, null, false],
    [{ backend: 'https://api.quordsp.com', demo }, null, true],
    [{ backend: '' }, null, false],
    [null, null, false],
  ]) {
    assert.deepEqual(demoAccount(settings), account, JSON.stringify(settings));
    assert.equal(browserSignIn(settings), browser, JSON.stringify(settings));
  }
});
