// The Hub's own update: offered on start and on "check", installed with its phases.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHub, stop, StandIn } from '../support/harness.mjs';
import { MESSAGES } from '../support/standin.mjs';

after(stop);

const offer = { version: '1.5.0', url: 'https://quordsp.com/hub/1.5.0', pkg: { url: 'https://downloads.quordsp.com/QuorDSP-Hub.pkg', sha256: 'ab'.repeat(32), size: 42_000_000 } };
const banner = (page) => page.locator('section.banner');

test('a newer Hub is offered, downloads with progress and restarts', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com', hubOffer: offer });
  const { page, close } = await openHub({ standin });
  await banner(page).getByText('QuorDSP Hub 1.5.0 is available').waitFor();
  const run = standin.hold('hubInstall');
  await banner(page).getByRole('button', { name: 'Install and restart' }).click();
  await run.started.promise;
  assert.deepEqual(standin.last('hubInstall').args, [], 'the page passes no record');

  await run.progress(0, 'download');
  await run.progress(42, 'download');
  await banner(page).getByText('Downloading the update… 42%').waitFor();
  assert.equal(await banner(page).getByRole('progressbar').getAttribute('aria-valuenow'), '42');
  await run.progress(100, 'install');
  await banner(page).getByText(/Installing the update…/).waitFor();
  run.resolve();
  await banner(page).getByText('Restarting QuorDSP Hub…').waitFor();
  await close();
});

test('a failed update shows its message and can be tried again', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com', hubOffer: offer });
  const { page, close } = await openHub({ standin });
  for (const [error, code] of [
    ['Update cancelled', 'cancelled'],
    ['The update download is damaged. Try again.', 'sha256'],
  ]) {
    standin.failNext('hubInstall', error, code);
    await banner(page).getByRole('button', { name: /Install and restart|Try again/ }).click();
    await banner(page).getByText(error, { exact: true }).waitFor();
  }
  await banner(page).getByRole('button', { name: 'Try again' }).click();
  await banner(page).getByText('Restarting QuorDSP Hub…').waitFor();
  await close();
});

test('a release the Hub cannot install links to its download page instead of a retry', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com', hubOffer: offer });
  const { page, close } = await openHub({ standin });
  const noPkg = 'This update can’t be installed from the Hub. Get it at quordsp.com/download.';
  standin.failNext('hubInstall', noPkg, 'no-pkg');
  await banner(page).getByRole('button', { name: 'Install and restart' }).click();
  await banner(page).getByText(noPkg, { exact: true }).waitFor();
  assert.equal(await banner(page).getByRole('button', { name: /Try again|Install and restart/ }).count(), 0);
  await banner(page).getByRole('link', { name: 'Open the download page' }).click();
  await standin.waitForCall('openWeb', (c) => c.args[0] === 'https://quordsp.com/download');
  assert.equal(page.url().endsWith('/index.html'), true, 'the page stays where it is');

  // "Not now" and a later offer start afresh, with the install button back.
  await banner(page).getByRole('button', { name: 'Not now' }).click();
  await banner(page).waitFor({ state: 'hidden' });
  await page.getByRole('tab', { name: /Settings/ }).click();
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await banner(page).getByRole('button', { name: 'Install and restart' }).waitFor();
  await close();
});

test('a check that finds no plug-in update does not call everything current while the Hub has one', async () => {
  for (const [hubOffer, said] of [
    [offer, 'All plug-ins are up to date'],
    [null, 'Everything is up to date'],
  ]) {
    const standin = new StandIn({ signedIn: 'demo@quordsp.com', hubOffer, installed: {} });
    const { page, close } = await openHub({ standin });
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.getByRole('status').getByText(said, { exact: true }).waitFor();
    await page.getByRole('radio', { name: /Updates/ }).click();
    await page.locator('.empty-title').getByText(said, { exact: true }).waitFor();
    await close();
  }
});

test('"The Hub is up to date" takes the offer away', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com', hubOffer: offer });
  const { page, close } = await openHub({ standin });
  standin.hubOffer = null;
  await banner(page).getByRole('button', { name: 'Install and restart' }).click();
  await page.getByRole('status').getByText(MESSAGES.current).waitFor();
  await banner(page).waitFor({ state: 'hidden' });
  await close();
});

test('"Not now" hides the offer until the next check finds it', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com', hubOffer: offer });
  const { page, close } = await openHub({ standin });
  await banner(page).getByRole('button', { name: 'What’s new' }).click();
  await standin.waitForCall('openWeb', (c) => c.args[0] === offer.url);
  await banner(page).getByRole('button', { name: 'Not now' }).click();
  await banner(page).waitFor({ state: 'hidden' });
  await page.getByRole('tab', { name: /Settings/ }).click();
  await page.getByText('Version 1.5.0 is ready to install.').waitFor();
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await banner(page).waitFor();
  await close();
});

test('the check in settings reports what it found, errors included', async () => {
  const standin = new StandIn({ signedIn: 'demo@quordsp.com' });
  const { page, close } = await openHub({ standin });
  await page.getByRole('tab', { name: /Settings/ }).click();
  await page.getByText('You have the newest version.').waitFor();
  standin.failNext('hubUpdate', MESSAGES.offline, 'offline');
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.getByText(MESSAGES.offline, { exact: true }).waitFor();
  standin.hubOffer = offer;
  await page.evaluate(() => window.__hubEmit('menu', 'check'));
  await banner(page).getByText('QuorDSP Hub 1.5.0 is available').waitFor();
  await close();
});
