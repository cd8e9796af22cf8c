// Screenshots of every screen of the Hub page, light and dark, for the README: the page in
// headless Chromium against the stand-in bridge, cut to the window's rounded shape.
//   node screenshots.mjs [out-dir]      (default: the repository's docs/)

import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { openHub, stop } from './support/harness.mjs';
import { SCREENS, standinFor } from './support/screens.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] || path.join(here, '../../docs'));

// The window is transparent around the page's rounded corners; so is the picture. (Set through
// the style objects: the page's policy refuses a style sheet added from outside.)
const windowShape = () => {
  document.documentElement.style.background = 'transparent';
  document.body.style.background = 'transparent';
  const app = document.getElementById('app');
  app.style.borderRadius = '32px';
};

async function shoot(name, scheme, { standin, setup = async () => {}, viewport, file } = {}) {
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

await mkdir(out, { recursive: true });
const only = process.argv[3] ? process.argv[3].split(',') : Object.keys(SCREENS).filter((name) => SCREENS[name].docs);
try {
  for (const name of only) {
    for (const scheme of ['light', 'dark']) {
      const s = SCREENS[name];
      // a fresh stand-in per picture, so the two schemes start from the same state
      await shoot(name, scheme, { ...s, standin: standinFor(s) });
    }
  }
} finally {
  await stop();
}
