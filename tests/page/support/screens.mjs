// Every screen of the Hub page in the state a user meets it, for the screenshots and for the
// accessibility checks: the stand-in's options and the steps that lead there.

import { StandIn } from './standin.mjs';

export const OFFER = { version: '1.5.0', url: 'https://quordsp.com/hub', notes: 'Faster library loading and a clearer install progress.' };
const NO_PKG = 'This update can’t be installed from the Hub. Get it at quordsp.com/download.';

const demo = (opts = {}) => ({ signedIn: 'demo@quordsp.com', ...opts });

/** name → { standin: options of a new StandIn (null: no bridge), setup, viewport, file, docs } */
export const SCREENS = {
  signin: { docs: true },
  'signin-error': {
    setup: async ({ page }) => {
      await page.getByLabel('Email').fill('demo@quordsp.com');
      await page.getByLabel('Password').fill('not the password');
      await page.keyboard.press('Enter');
      await page.locator('.auth-card [role="alert"]').waitFor();
    },
  },
  'signin-remote': { standin: { local: false } },
  signup: { docs: true, setup: async ({ page }) => page.getByRole('button', { name: 'Create an account' }).click() },
  'two-step': {
    docs: true,
    setup: async ({ page }) => {
      await page.getByLabel('Email').fill('sam+2fa@quordsp.com');
      await page.getByLabel('Password').fill('studio-time-24');
      await page.keyboard.press('Enter');
      await page.getByLabel('Code').fill('7309');
    },
  },
  browser: {
    docs: true,
    standin: { local: false },
    setup: async ({ page }) => {
      await page.getByRole('button', { name: 'Google' }).click();
      await page.getByRole('heading', { name: 'Finish in your browser' }).waitFor();
    },
  },
  library: { docs: true, standin: demo({ hubOffer: OFFER }) },
  installing: {
    docs: true,
    standin: demo(),
    setup: async ({ page, standin }) => {
      const a = standin.hold('install', 'driftwood');
      const b = standin.hold('install', 'prism');
      const c = standin.hold('install', 'aurora');
      standin.failNext('install', 'Halo Chorus VST3 download is damaged. Try again.', 'sha256', 'halo');
      await page.getByRole('button', { name: 'Install Driftwood Tape' }).click();
      await page.getByRole('button', { name: 'Install Prism EQ' }).click();
      await page.getByRole('button', { name: 'Update Aurora Reverb' }).click();
      await page.getByRole('button', { name: 'Update Halo Chorus' }).click();
      await Promise.all([a.started.promise, b.started.promise, c.started.promise]);
      await a.progress(64);
      await b.progress(21);
      await c.progress(88);
      await page.locator('article.card[data-id="halo"] [role="alert"]').waitFor();
    },
  },
  remove: {
    docs: true,
    standin: demo(),
    setup: async ({ page }) => {
      await page.getByRole('button', { name: 'Remove Tidal Comp' }).click();
      await page.getByText('Move Tidal Comp to the Trash?').waitFor();
    },
  },
  'account-menu': {
    standin: demo(),
    setup: async ({ page }) => {
      await page.getByRole('button', { name: 'Account: Demo User' }).click();
      await page.getByRole('menu').waitFor();
    },
  },
  'library-offline': {
    standin: demo(),
    setup: async ({ page, standin }) => {
      standin.failNext('library', 'Can’t reach QuorDSP. Check your connection.', 'offline');
      await standin.emit('stale', null);
      await page.locator('.notices [role="alert"]').waitFor();
    },
  },
  'library-failed': {
    standin: demo(),
    before: (standin) => standin.failNext('library', 'Can’t reach QuorDSP. Check your connection.', 'offline'),
  },
  'library-empty': {
    standin: demo({ installed: {} }),
    setup: async ({ page }) => {
      await page.getByRole('radio', { name: /Installed/ }).click();
      await page.getByText('Nothing installed yet').waitFor();
    },
  },
  update: {
    docs: true,
    standin: demo({ hubOffer: OFFER }),
    setup: async ({ page, standin }) => {
      const run = standin.hold('hubInstall');
      await page.getByRole('button', { name: 'Install and restart' }).click();
      await run.started.promise;
      await run.progress(58, 'download');
    },
  },
  'update-no-pkg': {
    docs: true,
    standin: demo({ hubOffer: OFFER }),
    setup: async ({ page, standin }) => {
      standin.failNext('hubInstall', NO_PKG, 'no-pkg');
      await page.getByRole('button', { name: 'Install and restart' }).click();
      await page.getByText(NO_PKG).waitFor();
    },
  },
  settings: {
    docs: true,
    standin: demo({ loginItemError: 'The operation couldn’t be completed. Operation not permitted' }),
    setup: async ({ page }) => {
      await page.getByRole('tab', { name: /Settings/ }).click();
      await page.getByRole('switch', { name: 'Open at login' }).click();
      await page.getByRole('alert').waitFor();
    },
  },
  'settings-no-format': {
    standin: demo({ settings: { formats: { au: false, vst3: false } }, hubOffer: OFFER }),
    setup: async ({ page }) => {
      await page.getByRole('tab', { name: /Settings/ }).click();
      await page.getByText('With no format chosen', { exact: false }).waitFor();
    },
  },
  splash: {
    docs: true,
    viewport: { width: 880, height: 620 },
    file: 'splash.html',
    standin: null,
    setup: async ({ page }) => {
      await page.evaluate(() => {
        window.splashInit({ version: '1.4.0', build: '57', arch: 'Intel' });
        window.splashStep('library', 'Loading your plug-ins…', 0.6);
      });
    },
  },
};

/** A fresh stand-in for one screen, so every picture and check starts from the same state. */
export function standinFor(screen) {
  if (screen.standin === null) return null;
  const s = new StandIn(screen.standin || {});
  if (screen.before) screen.before(s);
  return s;
}
