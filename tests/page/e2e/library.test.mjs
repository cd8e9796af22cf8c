// The library: cards, installs with progress (several at once), update all, removal, errors on
// the card, refreshes, the plug-in folder and the website links.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHub, stop, StandIn, realProblems, until } from '../support/harness.mjs';
import { MESSAGES, SITE } from '../support/standin.mjs';

after(stop);

const signedIn = (opts = {}) => new StandIn({ signedIn: 'demo@quordsp.com', ...opts });
const card = (page, name) => page.locator('article.card', { has: page.getByRole('heading', { name, exact: true }) });
const bar = (page, name) => card(page, name).getByRole('progressbar');

test('every product shows as a card with its installed state', async () => {
  const { page, standin, problems, close } = await openHub({ standin: signedIn() });
  assert.equal(await page.locator('article.card').count(), 6);

  const aurora = card(page, 'Aurora Reverb');
  await aurora.locator('.badge-update').getByText('Update', { exact: true }).waitFor();
  assert.equal(await aurora.locator('.card-version').textContent(), '2.0.3 → 2.1.0');
  assert.deepEqual(await aurora.locator('.fmt.on').allTextContents(), ['AU', 'VST3']);
  assert.equal(await aurora.getByRole('button', { name: 'Update Aurora Reverb' }).count(), 1);

  // 1.9.2 → 1.10.0 is an update; as text it would look older
  assert.equal(await card(page, 'Halo Chorus').locator('.card-version').textContent(), '1.9.2 → 1.10.0');
  assert.deepEqual(await card(page, 'Halo Chorus').locator('.fmt').allTextContents(), ['VST3']);

  const tidal = card(page, 'Tidal Comp');
  await tidal.getByText('Installed', { exact: true }).waitFor();
  assert.deepEqual(await tidal.locator('.fmt.on').allTextContents(), ['VST3']);
  assert.equal(await tidal.getByRole('button', { name: 'Add AU Tidal Comp' }).count(), 1, 'AU is chosen in settings but not installed');

  const prism = card(page, 'Prism EQ');
  await prism.getByText('$129').waitFor();
  await prism.getByText('Linear-phase mastering equaliser').waitFor();
  await card(page, 'Ember Drive').getByText('Free').waitFor();

  await page.getByText('Shortcut', { exact: true }).waitFor();
  await page.getByText('$199').waitFor();
  await page.getByRole('button', { name: 'Update all (2)' }).waitFor();
  assert.deepEqual(standin.last('status').args[0], { name: 'Demo User', updates: 2, busy: false });
  assert.deepEqual(realProblems(problems), []);
  await close();
});

test('several installs at once, each with its own progress bar', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn() });
  const drift = standin.hold('install', 'driftwood');
  const prism = standin.hold('install', 'prism');
  await card(page, 'Driftwood Tape').getByRole('button', { name: 'Install Driftwood Tape' }).click();
  await card(page, 'Prism EQ').getByRole('button', { name: 'Install Prism EQ' }).click();
  await drift.started.promise;
  await prism.started.promise;
  assert.deepEqual(standin.callsOf('install').map((c) => c.args), [
    ['driftwood', { au: true, vst3: true }],
    ['prism', { au: true, vst3: true }],
  ]);

  await drift.progress(0);
  await prism.progress(0);
  await drift.progress(45);
  await prism.progress(12);
  await bar(page, 'Driftwood Tape').getByText('Installing… 45%').waitFor();
  assert.equal(await bar(page, 'Driftwood Tape').getAttribute('aria-valuenow'), '45');
  assert.equal(await bar(page, 'Prism EQ').getAttribute('aria-valuenow'), '12');
  await standin.emit('progress', { id: 'aurora', pct: 50 }); // not started here: ignored
  assert.equal(await bar(page, 'Aurora Reverb').count(), 0, 'hidden bar is not in the tree');

  const loads = standin.callsOf('library').length;
  await drift.progress(96);
  await drift.progress(100);
  drift.resolve();
  await card(page, 'Driftwood Tape').getByText('Installed', { exact: true }).waitFor();
  assert.ok(standin.callsOf('library').length > loads, 'the library is read again after the change');
  assert.deepEqual(await card(page, 'Driftwood Tape').locator('.fmt.on').allTextContents(), ['AU', 'VST3']);
  await card(page, 'Driftwood Tape').getByText('Version 1.4.2').waitFor();
  assert.equal(await bar(page, 'Prism EQ').getAttribute('aria-valuenow'), '12', 'the other install goes on');

  await prism.progress(80);
  await bar(page, 'Prism EQ').getByText('Installing… 80%').waitFor();
  prism.resolve();
  await card(page, 'Prism EQ').getByText('Installed', { exact: true }).waitFor();
  await page.getByRole('status').getByText('Prism EQ is installed (3.0.1)').waitFor();
  await close();
});

test('update all starts every update at once and clears the count', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn() });
  const a = standin.hold('install', 'aurora');
  const h = standin.hold('install', 'halo');
  await page.getByRole('button', { name: 'Update all (2)' }).click();
  await a.started.promise;
  await h.started.promise;
  assert.deepEqual(standin.callsOf('install').map((c) => c.args[0]).sort(), ['aurora', 'halo']);
  await a.progress(50);
  await h.progress(10);
  await page.getByRole('button', { name: 'Updating… 30%' }).waitFor();
  await bar(page, 'Aurora Reverb').getByText('Updating… 50%').waitFor();
  a.resolve();
  h.resolve();
  await page.getByRole('status').getByText('2 plug-ins updated').waitFor();
  assert.equal(await page.getByRole('button', { name: /Update all/ }).count(), 0);
  await card(page, 'Halo Chorus').getByText('Version 1.10.0').waitFor();
  await until(() => standin.last('status').args[0].updates === 0);
  await close();
});

test('remove asks first, then moves the plug-in to the Trash', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn() });
  const tidal = card(page, 'Tidal Comp');
  await tidal.getByRole('button', { name: 'Remove Tidal Comp' }).click();
  await tidal.getByText('Move Tidal Comp to the Trash?').waitFor();
  await tidal.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(standin.callsOf('uninstall').length, 0);
  await tidal.getByRole('button', { name: 'Remove Tidal Comp' }).click();
  await tidal.getByRole('button', { name: 'Move to Trash' }).click();
  await tidal.getByRole('button', { name: 'Install Tidal Comp' }).waitFor();
  assert.deepEqual(standin.last('uninstall').args, ['tidal']);
  await page.getByRole('status').getByText('Tidal Comp moved to the Trash').waitFor();
  await close();
});

test('a failed install shows its message on the card; others are unaffected', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn() });
  const damaged = 'Prism EQ VST3 download is damaged. Try again.';
  standin.failNext('install', damaged, 'sha256', 'prism');
  await card(page, 'Prism EQ').getByRole('button', { name: 'Install Prism EQ' }).click();
  const msg = card(page, 'Prism EQ').getByRole('alert');
  await msg.getByText(damaged, { exact: true }).waitFor();
  assert.equal(await card(page, 'Driftwood Tape').getByRole('alert').count(), 0);

  // the install's own refusals come through unchanged too
  await card(page, 'Prism EQ').getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await msg.count(), 0);
  await page.evaluate(() => window.__hubEmit('menu', 'settings'));
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  await page.getByRole('switch', { name: 'Audio Units (AU)' }).uncheck();
  await page.getByRole('switch', { name: 'VST3' }).uncheck();
  await page.getByRole('tab', { name: /Plug-ins/ }).click();
  await card(page, 'Prism EQ').getByRole('button', { name: 'Install Prism EQ' }).click();
  await card(page, 'Prism EQ').getByRole('alert').getByText(MESSAGES.pick, { exact: true }).waitFor();
  assert.deepEqual(standin.last('install').args, ['prism', { au: false, vst3: false }]);
  await close();
});

test('a library that cannot load says so and tries again', async () => {
  const standin = signedIn();
  standin.failNext('library', MESSAGES.offline, 'offline');
  const { page, close } = await openHub({ standin });
  await page.getByRole('alert').getByText(MESSAGES.offline, { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Try again' }).click();
  await card(page, 'Aurora Reverb').waitFor();

  // once loaded, a failed refresh keeps the cards and says why above them
  standin.failNext('library', MESSAGES.offline, 'offline');
  await standin.emit('stale', null);
  await page.locator('.notices [role="alert"]').getByText(MESSAGES.offline, { exact: true }).waitFor();
  assert.equal(await page.locator('article.card').count(), 6);
  await close();
});

test('a sign-in that expired during an install brings the sign-in back', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn() });
  standin.failNext('install', MESSAGES.auth, 'auth', 'ember');
  standin.signedIn = null;
  await card(page, 'Ember Drive').getByRole('button', { name: 'Install Ember Drive' }).click();
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  await page.locator('.auth-card [role="alert"]').getByText(MESSAGES.auth, { exact: true }).waitFor();
  await close();
});

test('"stale", status-menu choices and "check" refresh the library and report the status', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn() });
  let loads = standin.callsOf('library').length;
  await standin.emit('stale', null);
  await until(() => standin.callsOf('library').length > loads);
  assert.ok(standin.callsOf('hubUpdate').length >= 2, 'the Hub is checked on start and when stale');

  await standin.emit('menu', 'installed');
  await page.getByRole('radio', { name: /Installed/ }).and(page.locator('[aria-checked="true"]')).waitFor();
  assert.equal(await page.locator('article.card').count(), 3);

  await standin.emit('menu', 'settings');
  await page.getByRole('heading', { name: 'Settings' }).waitFor();

  loads = standin.callsOf('library').length;
  const statuses = standin.callsOf('status').length;
  standin.replyDelay = 80;
  await standin.emit('menu', 'check');
  await until(() => standin.callsOf('status').length >= statuses + 2 && standin.last('status').args[0].busy === false);
  const sent = standin.callsOf('status').slice(statuses).map((c) => c.args[0].busy);
  assert.deepEqual(sent.slice(0, 1), [true]);
  assert.equal(sent[sent.length - 1], false);
  assert.ok(standin.callsOf('library').length > loads);

  standin.replyDelay = 0;
  const h = standin.hold('install', 'halo');
  standin.hold('install', 'aurora').started.promise.then(() => {});
  await standin.emit('menu', 'updateAll');
  await page.getByRole('heading', { name: 'Plug-ins' }).waitFor();
  await h.started.promise;
  assert.deepEqual(standin.callsOf('install').map((c) => c.args[0]).sort(), ['aurora', 'halo']);
  await close();
});

test('the plug-in folder, product pages and the bundle open through the native side', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn() });
  await page.getByRole('button', { name: 'Plug-in folder' }).click();
  await standin.waitForCall('openFolder');
  await card(page, 'Prism EQ').getByRole('button', { name: 'Prism EQ on the QuorDSP website' }).click();
  await standin.waitForCall('openWeb', (c) => c.args[0] === `${SITE}/prism`);
  await page.getByRole('button', { name: 'See the bundle' }).click();
  await standin.waitForCall('openWeb', (c) => c.args[0] === `${SITE}/shortcuts`);

  standin.failNext('openFolder', 'Couldn’t create the folder “/home/demo/.vst3”: Permission denied.', 'error');
  await page.getByRole('button', { name: 'Plug-in folder' }).click();
  await page.getByRole('status').getByText('Couldn’t create the folder “/home/demo/.vst3”: Permission denied.').waitFor();
  await close();
});

test('filters and the empty states', async () => {
  const standin = signedIn({ installed: {} });
  const { page, close } = await openHub({ standin });
  await page.getByRole('radio', { name: /Installed/ }).click();
  await page.getByText('Nothing installed yet').waitFor();
  await page.getByRole('radio', { name: /Updates/ }).click();
  await page.getByText('Everything is up to date').waitFor();
  await page.getByRole('radio', { name: /All/ }).click();
  assert.equal(await page.locator('article.card').count(), 6);
  await close();

  const empty = await openHub({ standin: signedIn({ catalogue: [], bundle: null }) });
  await empty.page.getByText('No plug-ins yet').waitFor();
  await empty.close();
});

test('window focus and full screen change the look', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn() });
  await standin.emit('focus', false);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('inactive')), true);
  await standin.emit('focus', true);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('inactive')), false);
  await standin.emit('fullscreen', true);
  assert.equal(await page.locator('.window-controls').isVisible(), false);
  await standin.emit('fullscreen', false);
  assert.equal(await page.locator('.window-controls').isVisible(), true);
  await close();
});
