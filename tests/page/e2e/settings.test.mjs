// Settings: every switch goes through "setSettings"; a refusal is shown and the switch put back.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHub, stop, StandIn } from '../support/harness.mjs';
import { MESSAGES, ROOT } from '../support/standin.mjs';

after(stop);

async function openSettings(opts = {}) {
  const hub = await openHub({ standin: new StandIn({ signedIn: 'demo@quordsp.com', ...opts }) });
  await hub.page.getByRole('tab', { name: /Settings/ }).click();
  await hub.page.getByRole('heading', { name: 'Settings' }).waitFor();
  return hub;
}

test('each switch sends its patch and shows the stored result', async () => {
  const { page, standin, close } = await openSettings();
  const cases = [
    ['Audio Units (AU)', { formats: { au: false, vst3: true } }],
    ['VST3', { formats: { au: false, vst3: false } }],
    ['Hover sounds', { sounds: false }],
    [/Show in the/, { menuBar: false }],
    ['Open at login', { openAtLogin: true }],
  ];
  for (const [name, patch] of cases) {
    const sw = page.getByRole('switch', { name });
    const was = await sw.isChecked();
    const before = standin.callsOf('setSettings').length;
    await sw.click();
    await standin.waitForCall('setSettings', () => standin.callsOf('setSettings').length > before);
    assert.deepEqual(standin.last('setSettings').args, [patch], String(name));
    assert.equal(await sw.isChecked(), !was);
  }
  assert.deepEqual(standin.stored, { formats: { au: false, vst3: false }, sounds: false, menuBar: false, openAtLogin: true });
  await page.getByText('With no format chosen the Hub can only update what is installed already.').waitFor();

  // the AU switch tells a Linux user where AU plug-ins are of use, in what is read out with it
  const described = await page.getByRole('switch', { name: 'Audio Units (AU)' }).evaluate((el) =>
    el.getAttribute('aria-describedby').split(' ').map((id) => document.getElementById(id)?.textContent ?? '').join(' ').trim(),
  );
  assert.match(described, /AU plug-ins are used by macOS hosts\./);

  // the extras of "settings" outlive the replies of "setSettings", which do not carry them
  await page.getByText(ROOT, { exact: true }).waitFor();
  await page.getByText('Local demo server').waitFor();
  await page.getByText('QuorDSP Hub 1.4.0').waitFor();
  await close();
});

test('open at login: the system’s refusal is shown and the switch goes back', async () => {
  const { page, standin, close } = await openSettings({ loginItemError: 'The operation couldn’t be completed. Operation not permitted' });
  const sw = page.getByRole('switch', { name: 'Open at login' });
  assert.equal(await sw.isChecked(), false);
  await sw.click();
  const message = `${MESSAGES.loginItem}The operation couldn’t be completed. Operation not permitted`;
  await page.getByRole('alert').getByText(message, { exact: true }).waitFor();
  assert.equal(await sw.isChecked(), false);
  assert.deepEqual(standin.stored, {}, 'nothing was stored');

  standin.loginItemError = null;
  await sw.click();
  await page.getByRole('alert').waitFor({ state: 'detached' });
  assert.equal(await sw.isChecked(), true);
  await close();
});

test('the format choice is what the next install asks for', async () => {
  const { page, standin, close } = await openSettings();
  await page.getByRole('switch', { name: 'Audio Units (AU)' }).click();
  await standin.waitForCall('setSettings');
  await page.getByRole('tab', { name: /Plug-ins/ }).click();
  await page.getByRole('button', { name: 'Install Prism EQ' }).click();
  await standin.waitForCall('install');
  assert.deepEqual(standin.last('install').args, ['prism', { au: false, vst3: true }]);
  // with AU off, Tidal (VST3 only) no longer offers to add AU
  assert.equal(await page.getByRole('button', { name: 'Add AU Tidal Comp' }).count(), 0);
  await close();
});

test('a stored choice is read back when the Hub starts', async () => {
  const { page, close } = await openSettings({ settings: { formats: { au: false }, sounds: false, menuBar: true, openAtLogin: true } });
  assert.equal(await page.getByRole('switch', { name: 'Audio Units (AU)' }).isChecked(), false);
  assert.equal(await page.getByRole('switch', { name: 'VST3' }).isChecked(), false, 'a stored formats object replaces the default whole');
  assert.equal(await page.getByRole('switch', { name: 'Hover sounds' }).isChecked(), false);
  assert.equal(await page.getByRole('switch', { name: /Show in the/ }).isChecked(), true);
  assert.equal(await page.getByRole('switch', { name: 'Open at login' }).isChecked(), true);
  await close();
});

test('hover sounds follow the switch', async () => {
  const { page, standin, close } = await openSettings();
  const other = page.getByRole('button', { name: 'Open', exact: true });
  await other.hover();
  await page.getByRole('tab', { name: /Plug-ins/ }).hover();
  await standin.waitForCall('hover');
  await page.getByRole('switch', { name: 'Hover sounds' }).click();
  await standin.waitForCall('setSettings');
  const n = standin.callsOf('hover').length;
  await other.hover();
  await page.getByRole('tab', { name: /Plug-ins/ }).hover();
  await page.waitForTimeout(100);
  assert.equal(standin.callsOf('hover').length, n, 'no hover once sounds are off');
  await close();
});

test('the folder can be opened and its path copied; the account can sign out', async () => {
  const { page, standin, close } = await openSettings();
  await page.getByRole('button', { name: 'Open', exact: true }).click();
  await standin.waitForCall('openFolder');
  await page.getByRole('button', { name: 'Copy the folder’s path' }).click();
  await standin.waitForCall('copy');
  assert.deepEqual(standin.last('copy').args, [ROOT]);
  await page.getByRole('status').getByText('Path copied').waitFor();
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  await close();
});

test('settings that cannot be read say so and can be read again', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com' });
  standin.failNext('settings', 'The file “settings.json” couldn’t be opened.', 'error');
  const { page, close } = await openHub({ standin });
  assert.equal(standin.callsOf('settings').length, 1, 'read once at start');
  standin.failNext('settings', 'The file “settings.json” couldn’t be opened.', 'error');
  await page.getByRole('tab', { name: /Settings/ }).click();
  await page.getByRole('alert').getByText('The file “settings.json” couldn’t be opened.').waitFor();
  assert.equal(await page.getByRole('switch', { name: 'Hover sounds' }).isDisabled(), true);
  await page.getByRole('button', { name: 'Try again' }).click();
  await page.getByRole('alert').waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('switch', { name: 'Hover sounds' }).isDisabled(), false);
  await close();
});
