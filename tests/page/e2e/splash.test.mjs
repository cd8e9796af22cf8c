// The splash card and the calls the shell makes into it.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHub, stop, realProblems } from '../support/harness.mjs';

after(stop);

const open = (opts = {}) => openHub({ page: 'splash.html', viewport: { width: 880, height: 620 }, standin: null, ...opts });
const state = (page) =>
  page.evaluate(() => ({
    version: document.getElementById('splash-version').textContent,
    step: document.getElementById('splash-step').textContent,
    pct: document.getElementById('splash-bar').getAttribute('aria-valuenow'),
  }));

test('the card stands on its own and takes the shell’s calls', async () => {
  const { page, problems, close } = await open();
  assert.deepEqual(await state(page), { version: 'Version dev', step: 'Starting…', pct: null });
  const card = await page.locator('.card').boundingBox();
  assert.deepEqual(card, { x: 110, y: 110, width: 660, height: 400 }, 'where the native shadow is drawn');

  await page.evaluate(() => splashInit({ version: '1.4.0', build: '57', arch: 'Intel' }));
  assert.equal((await state(page)).version, 'Version 1.4.0 (57)');
  await page.evaluate(() => splashInit({ version: '1.4.0', build: '0', arch: 'Intel' }));
  assert.equal((await state(page)).version, 'Version 1.4.0');

  await page.evaluate(() => splashStep('library', 'Loading your plug-ins…', 0.45));
  assert.deepEqual(await state(page), { version: 'Version 1.4.0', step: 'Loading your plug-ins…', pct: '45' });
  await page.evaluate(() => splashStep('x', 'Still going…', 0));
  assert.equal((await state(page)).pct, '45', 'a step without a figure leaves the bar');
  await page.evaluate(() => splashStep('x', '', 0.3));
  assert.deepEqual(await state(page), { version: 'Version 1.4.0', step: 'Still going…', pct: '45' }, 'never backwards, never blank');
  await page.evaluate(() => splashStep('x', 'Nearly', 80));
  assert.equal((await state(page)).pct, '80', 'a percentage works too');

  await page.evaluate(() => splashIn());
  assert.ok((await page.evaluate(() => document.getAnimations().length)) > 0, 'the parts settle in');
  await page.evaluate(() => splashDone());
  assert.equal((await state(page)).pct, '100');
  assert.equal(await page.locator('.card').getAttribute('aria-busy'), 'false');
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  assert.deepEqual(realProblems(problems), []);
  await close();
});

test('with reduced motion the splash does not animate', async () => {
  const { page, close } = await open({ reducedMotion: 'reduce' });
  await page.evaluate(() => splashIn());
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
  await close();
});
