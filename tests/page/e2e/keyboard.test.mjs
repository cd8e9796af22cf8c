// A new user with the keyboard alone: sign up, install, update, remove, change every setting,
// with a visible focus ring wherever the focus goes.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHub, stop, StandIn } from '../support/harness.mjs';

after(stop);

const active = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'BODY';
    const label = el.labels && el.labels.length ? el.labels[0].textContent : '';
    return (el.getAttribute('aria-label') || label || el.textContent || el.id).trim().replace(/\s+/g, ' ');
  });

/** Presses Tab until the focused element is the one asked for, as a user would. */
async function tabTo(page, name, { max = 60, back = false } = {}) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    const now = await active(page);
    if (typeof name === 'string' ? now === name : name.test(now)) return;
    seen.push(now);
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`Tab never reached ${name}; went through: ${seen.join(' | ')}`);
}

/** The focused element shows a ring (outline, or the switch's track for a switch). */
const ringShown = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const target = el.matches('.switch') ? el.nextElementSibling : el;
    const s = getComputedStyle(target);
    return el.matches(':focus-visible') && s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0;
  });

test('sign up, install, update, remove and change every setting without a mouse', async () => {
  const standin = new StandIn();
  const { page, close } = await openHub({ standin });
  const k = page.keyboard;

  // the window's own controls come first in the tab order, before the email field
  assert.equal(await page.evaluate(() => document.activeElement.id), 'signin-email');
  await k.press('Shift+Tab');
  assert.equal(await active(page), 'Minimise window');
  await k.press('Shift+Tab');
  assert.equal(await active(page), 'Close window');
  assert.equal(await ringShown(page), true);

  await tabTo(page, 'Create an account');
  await k.press('Enter');
  await page.getByRole('heading', { name: 'Create your account' }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'signup-name', 'focus moves to the first field');
  await k.type('Kai Moreno');
  await k.press('Tab');
  await k.type('kai@quordsp.com');
  await k.press('Tab');
  await k.type('a long password');
  await k.press('Enter');
  await page.getByRole('heading', { name: 'Plug-ins' }).waitFor();
  assert.deepEqual(standin.last('signup').args, ['Kai Moreno', 'kai@quordsp.com', 'a long password']);

  // install
  await tabTo(page, 'Install Prism EQ');
  assert.equal(await ringShown(page), true);
  await k.press('Enter');
  await page.getByRole('button', { name: 'Remove Prism EQ' }).waitFor();
  assert.notEqual(await active(page), 'BODY', 'the focus stays on the card');
  assert.match(await active(page), /Prism EQ/);

  // update
  await tabTo(page, 'Update Aurora Reverb', { back: true });
  await k.press('Space');
  await page.locator('article.card', { hasText: 'Aurora Reverb' }).getByText('Installed', { exact: true }).waitFor();
  assert.deepEqual(standin.last('install').args, ['aurora', { au: true, vst3: true }]);

  // remove, and back out of it with Escape first
  await tabTo(page, 'Remove Tidal Comp');
  await k.press('Enter');
  assert.equal(await active(page), 'Cancel');
  await k.press('Escape');
  assert.equal(await page.getByText('Move Tidal Comp to the Trash?').isHidden(), true);
  assert.equal(await active(page), 'Remove Tidal Comp', 'the focus goes back where it was');
  await tabTo(page, 'Remove Tidal Comp', { back: true });
  await k.press('Enter');
  await k.press('Tab');
  assert.equal(await active(page), 'Move to Trash');
  await k.press('Enter');
  await page.getByRole('button', { name: 'Install Tidal Comp' }).waitFor();
  assert.deepEqual(standin.last('uninstall').args, ['tidal']);

  // filters move with the arrow keys
  await tabTo(page, /^All/, { back: true });
  await k.press('ArrowRight');
  assert.match(await active(page), /^Installed/);
  await page.getByRole('radio', { name: /Installed/, checked: true }).waitFor();
  await k.press('ArrowLeft');

  // the sections: arrow keys across the tabs, and the shortcut
  await tabTo(page, /^Plug-ins/, { back: true });
  await k.press('ArrowRight');
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  assert.match(await active(page), /^Settings/);

  // every switch, with Space
  for (const name of ['Audio Units (AU)', 'VST3', 'Hover sounds', /Show in the/, 'Open at login']) {
    const before = standin.callsOf('setSettings').length;
    await tabTo(page, typeof name === 'string' ? name : /Show in the/);
    assert.equal(await ringShown(page), true, `ring on ${name}`);
    await k.press('Space');
    await standin.waitForCall('setSettings', () => standin.callsOf('setSettings').length > before);
  }
  assert.deepEqual(standin.stored, { formats: { au: false, vst3: false }, sounds: false, menuBar: false, openAtLogin: true });

  await k.press('Control+1');
  await page.getByRole('heading', { name: 'Plug-ins' }).waitFor();
  await k.press('Control+,');
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  await close();
});

test('the account menu works from the keyboard', async () => {
  const { page, standin, close } = await openHub({ standin: new StandIn({ signedIn: 'demo@quordsp.com' }) });
  const k = page.keyboard;
  await tabTo(page, 'Account: Demo User', { back: true });
  await k.press('Enter');
  await page.getByRole('menu').waitFor();
  assert.equal(await active(page), `Settings${process.platform === 'darwin' ? '⌘,' : 'Ctrl+,'}`);
  await k.press('ArrowDown');
  assert.equal(await active(page), 'Sign out');
  await k.press('Escape');
  await page.getByRole('menu').waitFor({ state: 'hidden' });
  assert.equal(await active(page), 'Account: Demo User');
  await k.press('ArrowDown');
  await k.press('End');
  assert.equal(await active(page), 'Sign out');
  await k.press('Enter');
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  assert.equal(standin.callsOf('logout').length, 1);
  await close();
});

test('a two-step sign-in from the keyboard, with Enter to verify', async () => {
  const standin = new StandIn();
  const { page, close } = await openHub({ standin });
  const k = page.keyboard;
  assert.equal(await page.evaluate(() => document.activeElement.id), 'signin-email', 'the email field has the focus at start');
  await k.type('sam+2fa@quordsp.com');
  await k.press('Tab');
  await k.type('studio-time-24');
  await k.press('Enter');
  await page.getByRole('heading', { name: 'Two-step sign in' }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'mfa-code');
  await k.type('73091');
  await k.press('Enter');
  await page.getByRole('alert').waitFor();
  // the refused code is selected, so typing replaces it
  await k.type('730914');
  await page.getByRole('heading', { name: 'Plug-ins' }).waitFor();
  await close();
});
