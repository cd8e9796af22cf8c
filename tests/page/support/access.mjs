// The accessibility walks over the Hub page's screens: each test file runs one of them in one
// colour scheme, so that ctest runs them side by side.

import AxeBuilder from '@axe-core/playwright';
import assert from 'node:assert/strict';
import { openHub } from './harness.mjs';
import { SCREENS, standinFor } from './screens.mjs';

const WCAG22AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

async function openScreen(name, colorScheme) {
  const s = SCREENS[name];
  const hub = await openHub({ standin: standinFor(s), colorScheme, viewport: s.viewport, page: s.file });
  if (s.setup) await s.setup(hub);
  // The entrance and any pop-in are over, so colours are the settled ones.
  await hub.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity));
  await hub.page.mouse.move(1, 1);
  return hub;
}

/** What axe-core finds against WCAG 2.2 AA on every screen, and every "title" (a native tooltip). */
export async function axeFaults(scheme) {
  const found = [];
  for (const name of Object.keys(SCREENS)) {
    const hub = await openScreen(name, scheme);
    const r = await new AxeBuilder({ page: hub.page }).withTags(WCAG22AA).analyze();
    for (const v of r.violations) for (const n of v.nodes) found.push(`${name}: ${v.id} at ${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`);
    // A "title" anywhere would bring a native tooltip.
    const titled = await hub.page.evaluate(() => [...document.querySelectorAll('body [title], body svg title')].map((e) => e.outerHTML.slice(0, 80)));
    for (const t of titled) found.push(`${name}: title at ${t}`);
    await hub.close();
  }
  return found;
}

/**
 * In the page: for the focused element, the contrast of its ring (outline, else the first colour
 * of its shadow, else its fill) against the colour behind it; and for every field and switch
 * shown, the contrast of its edge against the colour around it.
 */
const MEASURE = () => {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c || '');
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const behind = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c[3] > 0) layers.push(c);
      if (c && c[3] === 1) break;
    }
    return layers.reverse().reduce((under, top) => over(top, under), [255, 255, 255, 1]);
  };
  const lum = (c) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return Math.round(((x + 0.05) / (y + 0.05)) * 100) / 100;
  };
  const name = (el) => el.getAttribute('aria-label') || (el.labels && el.labels[0] && el.labels[0].textContent) || el.textContent.trim() || el.className;
  window.__ringContrast = () => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    const drawn = el.matches('.switch') ? el.nextElementSibling : el;
    const s = getComputedStyle(drawn);
    let ring = s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 ? parse(s.outlineColor) : parse(s.boxShadow);
    if (!ring) ring = parse(s.backgroundColor);
    const back = behind(drawn.parentElement);
    return { name: name(el).trim(), ratio: ring ? ratio(over(ring, back), back) : 0 };
  };
  window.__edgeContrast = () =>
    [...document.querySelectorAll('.input, .switch-track')]
      .filter((el) => !el.closest('[hidden]') && el.getClientRects().length > 0 && !el.matches('.switch:checked + .switch-track'))
      .map((el) => {
        const back = behind(el.parentElement);
        const fill = over(parse(getComputedStyle(el).backgroundColor) || [0, 0, 0, 0], back);
        const edge = over(parse(getComputedStyle(el).boxShadow), fill);
        const field = el.matches('.input') ? el : el.previousElementSibling;
        return { name: name(field).trim() || field.id, ratio: ratio(edge, back) };
      });
};

/** Focus rings and the edges of fields and switches that stand out less than 3:1. */
export async function weakEdges(scheme) {
  const weak = [];
  for (const name of ['signin', 'signin-remote', 'signup', 'two-step', 'library', 'update-no-pkg', 'remove', 'settings']) {
    const { page, close } = await openScreen(name, scheme);
    await page.evaluate(MEASURE);
    for (const e of await page.evaluate(() => window.__edgeContrast())) if (e.ratio < 3) weak.push(`${name}: edge of ${e.name} ${e.ratio}:1`);
    const seen = new Set();
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('Tab');
      const r = await page.evaluate(() => window.__ringContrast());
      if (!r || seen.has(r.name)) continue;
      seen.add(r.name);
      if (r.ratio < 3) weak.push(`${name}: ring on ${r.name} ${r.ratio}:1`);
    }
    assert.ok(seen.size > 2, `${name}: Tab reached the controls`);
    await close();
  }
  return weak;
}
