// View changes go under the shell's veil where it has one, and cross-fade on their own where
// it has none; with reduced motion they just change.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHub, stop, StandIn, realProblems } from '../support/harness.mjs';

after(stop);

const heading = (page, name) => page.getByRole('heading', { name, exact: true }).waitFor();

async function settle(standin, count) {
  await standin.waitForCall('veil', () => standin.veils.length >= count && standin.veils.at(-1).mode === 'end');
}

test('with the veil: picture, blur, the view changes underneath, sharpen, end', async () => {
  const offer = { version: '1.5.0', notes: 'Faster scans.', url: 'https://quordsp.com/hub/1.5.0' };
  const standin = new StandIn({ veil: true, hubOffer: offer });
  const { page, problems, close } = await openHub({ standin });
  await heading(page, 'Sign in');
  assert.deepEqual(standin.veils, [], 'the first view needs no veil');

  await page.getByLabel('Email').fill('demo@quordsp.com');
  await page.getByLabel('Password').fill('hub-demo-2026');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await settle(standin, 4);
  await page.getByRole('tab', { name: /Settings/ }).click();
  await settle(standin, 8);
  await page.getByRole('tab', { name: /Plug-ins/ }).click();
  await settle(standin, 12);
  await page.getByRole('tab', { name: /Settings/ }).click();
  await settle(standin, 16);
  await page.getByRole('button', { name: 'Sign out' }).click();
  await settle(standin, 20);
  await heading(page, 'Sign in');

  // The picture and the blur over it show the old view in its own chrome (no top bar or update
  // banner of the view to come); the new view and its chrome appear only under the full blur.
  const shown = {
    'Sign in': { view: 'signin', tab: null, banner: false },
    'Plug-ins': { view: 'library', tab: 'tab-library', banner: true },
    Settings: { view: 'settings', tab: 'tab-settings', banner: true },
  };
  const steps = (from, to) => [
    { mode: 'pic', heading: from, chrome: shown[from] },
    { mode: 'in', heading: from, chrome: shown[from] },
    { mode: 'out', heading: to, chrome: shown[to] },
    { mode: 'end', heading: to, chrome: shown[to] },
  ];
  assert.deepEqual(standin.veils, [
    ...steps('Sign in', 'Plug-ins'),
    ...steps('Plug-ins', 'Settings'),
    ...steps('Settings', 'Plug-ins'),
    ...steps('Plug-ins', 'Settings'),
    ...steps('Settings', 'Sign in'),
  ]);
  const own = await page.evaluate(() => document.querySelector('.view-host').getAnimations().length);
  assert.equal(own, 0, 'the page plays no transition of its own under the veil');
  assert.deepEqual(realProblems(problems), []);
  await close();
});

test('changes asked for under the veil follow, one at a time, ending on the last one', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com', veil: true });
  const { page, close } = await openHub({ standin });
  await heading(page, 'Plug-ins');
  await page.keyboard.press('Control+2');
  await standin.waitForCall('veil');
  await page.keyboard.press('Control+1');
  await page.keyboard.press('Control+2');
  await settle(standin, 4);
  await heading(page, 'Settings');
  await page.waitForTimeout(300);
  const modes = standin.veils.map((v) => v.mode);
  assert.equal(modes.length % 4, 0);
  for (let i = 0; i < modes.length; i += 4) assert.deepEqual(modes.slice(i, i + 4), ['pic', 'in', 'out', 'end']);
  assert.equal(standin.veils.at(-1).heading, 'Settings');
  await close();
});

test('without the veil the page cross-fades the view itself', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com' });
  const { page, close } = await openHub({ standin });
  await heading(page, 'Plug-ins');
  // Counted as they start: on a busy machine the short transition may be over before a look.
  await page.evaluate(() => {
    window.__crossFades = 0;
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (...args) {
      if (this.classList.contains('view-host')) window.__crossFades += 1;
      return animate.apply(this, args);
    };
  });
  await page.getByRole('tab', { name: /Settings/ }).click();
  await heading(page, 'Settings');
  assert.equal(await page.evaluate(() => window.__crossFades), 1, 'its own transition runs');
  assert.deepEqual(standin.veils.map((v) => v.mode), ['pic'], 'nothing more is asked of a veil that is not there');
  await page.getByRole('tab', { name: /Plug-ins/ }).click();
  await heading(page, 'Plug-ins');
  assert.deepEqual(standin.veils.map((v) => v.mode), ['pic', 'pic']);
  await close();
});

test('with reduced motion neither the veil nor the page’s own transition', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com', veil: true });
  const { page, close } = await openHub({ standin, reducedMotion: 'reduce' });
  await heading(page, 'Plug-ins');
  await page.getByRole('tab', { name: /Settings/ }).click();
  await heading(page, 'Settings');
  const moving = await page.evaluate(() => document.querySelector('.view-host').getAnimations().length);
  assert.equal(moving, 0);
  assert.deepEqual(standin.veils, []);
  await close();
});
