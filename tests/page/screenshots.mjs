// Screenshots of every screen of the Hub page, light and dark, for the README: the page in
// headless Chromium against the stand-in bridge, cut to the window's rounded shape.
//   node screenshots.mjs [out-dir]      (default: the repository's docs/)

import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { openHub, stop, StandIn } from './support/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] || path.join(here, '../../docs'));
const offer = { version: '1.5.0', url: 'https://quordsp.com/hub', notes: 'Faster library loading and a clearer install progress.' };

// The window is transparent around the page's rounded corners; so is the picture. (Set through
// the style objects: the page's policy refuses a style sheet added from outside.)
const windowShape = () => {
  document.documentElement.style.background = 'transparent';
  document.body.style.background = 'transparent';
  const app = document.getElementById('app');
  app.style.borderRadius = '32px';
};

async function shoot(name, scheme, { standin = new StandIn(), setup = async () => {}, viewport, file } = {}) {
  const hub = await openHub({ standin, colorScheme: scheme, viewport, page: file });
  if (!file) await hub.page.evaluate(windowShape);
  await hub.page.mouse.move(2, 660); // no hover anywhere
  await setup(hub);
  await hub.page.mouse.move(2, 660);
  await hub.page.waitForTimeout(700);
  await hub.page.screenshot({ path: path.join(out, `${name}-${scheme}.png`), omitBackground: true });
  await hub.close();
  console.log(`${name}-${scheme}.png`);
}

const demo = (opts = {}) => new StandIn({ signedIn: 'demo@quordsp.com', ...opts });

const screens = {
  signin: {},
  signup: { setup: async ({ page }) => page.getByRole('button', { name: 'Create an account' }).click() },
  'two-step': {
    setup: async ({ page }) => {
      await page.getByLabel('Email').fill('sam+2fa@quordsp.com');
      await page.getByLabel('Password').fill('studio-time-24');
      await page.keyboard.press('Enter');
      await page.getByLabel('Code').fill('7309');
    },
  },
  browser: {
    standin: new StandIn({ local: false }),
    setup: async ({ page }) => {
      await page.getByRole('button', { name: 'Google' }).click();
      await page.getByRole('heading', { name: 'Finish in your browser' }).waitFor();
    },
  },
  library: { standin: demo({ hubOffer: offer }) },
  installing: {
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
    },
  },
  settings: {
    standin: demo({ loginItemError: 'The operation couldn’t be completed. Operation not permitted' }),
    setup: async ({ page }) => {
      await page.getByRole('tab', { name: /Settings/ }).click();
      await page.getByRole('switch', { name: 'Open at login' }).click();
      await page.getByRole('alert').waitFor();
    },
  },
  update: {
    standin: demo({ hubOffer: offer }),
    setup: async ({ page, standin }) => {
      const run = standin.hold('hubInstall');
      await page.getByRole('button', { name: 'Install and restart' }).click();
      await run.started.promise;
      await run.progress(58, 'download');
    },
  },
  splash: {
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

await mkdir(out, { recursive: true });
const only = process.argv[3] ? process.argv[3].split(',') : Object.keys(screens);
try {
  for (const name of only) {
    for (const scheme of ['light', 'dark']) {
      const s = screens[name];
      // a fresh stand-in per picture, so the two schemes start from the same state
      const standin = s.standin === null ? null : s.standin ? new StandIn({ ...s.standin.opts }) : new StandIn();
      await shoot(name, scheme, { ...s, standin });
    }
  }
} finally {
  await stop();
}
