// Opens the Hub page in headless Chromium (Debian's own build, never a downloaded one) with the
// recording stand-in in place of the native bridge.

import { chromium } from 'playwright-core';
import { existsSync } from 'node:fs';
import { serve } from './server.mjs';
import { StandIn } from './standin.mjs';

export function chromiumPath() {
  const candidates = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error('Chromium is missing: install the Debian package "chromium" (scripts/setup.sh does).');
  return found;
}

let browser = null;
let server = null;

export async function start() {
  if (!browser) browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ['--disable-gpu', '--font-render-hinting=none'] });
  if (!server) server = await serve();
  return { browser, server };
}

export async function stop() {
  if (browser) await browser.close();
  if (server) await server.close();
  browser = null;
  server = null;
}

/**
 * A fresh page of the Hub at the window's default size. Console errors and failed page scripts
 * are collected in `problems`, so a test can insist that there are none.
 */
export async function openHub({ standin = new StandIn(), colorScheme = 'dark', reducedMotion = 'no-preference', viewport = { width: 1040, height: 680 }, page: file = 'index.html', wait = true } = {}) {
  const { browser: b, server: s } = await start();
  const context = await b.newContext({ viewport, colorScheme, reducedMotion, deviceScaleFactor: 1 });
  context.setDefaultTimeout(15000);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('request', (r) => {
    if (!r.url().startsWith(s.origin)) problems.push(`outside request: ${r.url()}`);
  });
  // Content-Security-Policy refusals would be silent otherwise.
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  if (standin) await standin.attach(page);
  await page.goto(`${s.origin}/${file}`);
  if (standin && wait && file === 'index.html') await standin.waitForCall('ready');
  return { page, standin, context, problems, server: s, origin: s.origin, close: () => context.close() };
}

/** Symbol pictures are absent on Linux; their 404s are expected and not problems. */
export function realProblems(problems) {
  return problems.filter((p) => !/Failed to load resource: the server responded with a status of 404/.test(p));
}

/** Waits for a condition the page or the stand-in reaches in its own time. */
export async function until(fn, timeout = 10000) {
  const start = Date.now();
  for (;;) {
    if (await fn()) return;
    if (Date.now() - start > timeout) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}

export { StandIn };
