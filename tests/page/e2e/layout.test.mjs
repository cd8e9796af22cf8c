// What the screen does while things change: toasts beside the controls, never over them; card
// text that keeps its shape; progress that can be seen; Tab that goes round the page.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHub, stop, StandIn } from '../support/harness.mjs';
import { demoCatalogue } from '../support/standin.mjs';

after(stop);

const signedIn = (opts = {}) => new StandIn({ signedIn: 'demo@quordsp.com', ...opts });
const card = (page, id) => page.locator(`article.card[data-id="${id}"]`);

/** Every visible control whose box meets a toast's box. */
const coveredControls = (page) =>
  page.evaluate(() => {
    const toasts = [...document.querySelectorAll('.toast')].map((t) => t.getBoundingClientRect());
    const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const stage = document.getElementById('stage').getBoundingClientRect();
    return [...document.querySelectorAll('button, a[href], input, [role="switch"], [role="radio"], [role="tab"]')]
      .filter((el) => !el.closest('[hidden]') && el.getClientRects().length > 0)
      .map((el) => {
        const r = el.getBoundingClientRect();
        // What the stage scrolls out of sight is not on screen.
        if (el.closest('#stage') && (r.bottom <= stage.top || r.top >= stage.bottom)) return null;
        return toasts.some((t) => meets(r, t)) ? el.getAttribute('aria-label') || el.textContent.trim() || el.id : null;
      })
      .filter(Boolean);
  });

test('a toast never lies over a control, wherever the page is scrolled', async () => {
  for (const viewport of [
    { width: 1040, height: 680 },
    { width: 960, height: 620 },
  ]) {
    const { page, standin, close } = await openHub({ standin: signedIn(), viewport });
    for (const scroll of ['top', 'bottom']) {
      await page.evaluate((at) => {
        const s = document.getElementById('stage');
        s.scrollTop = at === 'top' ? 0 : s.scrollHeight;
      }, scroll);
      // The status menu's check: a toast without a click that would scroll the page.
      const before = await page.locator('.toast').count();
      await standin.emit('menu', 'check');
      await page.locator('.toast').nth(before).waitFor();
      await page.evaluate(() => {
        const s = document.getElementById('stage');
        if (s.scrollTop > 0) s.scrollTop = s.scrollHeight;
      });
      await page.waitForTimeout(250);
      assert.deepEqual(await coveredControls(page), [], `${viewport.width}×${viewport.height}, scrolled to the ${scroll}`);
    }
    // Once the toasts are gone the page has its whole height back.
    await page.locator('.toast').first().waitFor({ state: 'detached', timeout: 8000 });
    await page.waitForFunction(() => innerHeight - document.getElementById('stage').getBoundingClientRect().bottom === 0, null, { timeout: 2000 });
    await close();
  }
});

test('a card keeps its name’s lines when its badge changes, and its description uses the room under the badge', async () => {
  const catalogue = demoCatalogue();
  const long = catalogue.find((p) => p.id === 'prism');
  long.name = 'Prism EQ for Mid and Side, Low and High';
  long.sub = 'A linear-phase mastering equaliser with six bands, mid/side and a gentle high shelf';
  const standin = signedIn({ catalogue });
  const { page, close } = await openHub({ standin });
  const name = card(page, 'prism').locator('.card-name');
  // The name's size, and whether any of its lines runs into the badge or price.
  const box = async () =>
    name.evaluate((el) => {
      const corner = [...el.closest('.card').querySelectorAll('.card-corner > :not([hidden])')].map((c) => c.getBoundingClientRect());
      const range = document.createRange();
      range.selectNodeContents(el);
      const lines = [...range.getClientRects()];
      const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return { width: el.getBoundingClientRect().width, height: el.getBoundingClientRect().height, overlap: lines.some((l) => corner.some((c) => meets(l, c))) };
    });
  const before = await box();
  assert.equal(before.overlap, false);
  const sub = card(page, 'prism').locator('.card-sub');
  const shape = await sub.evaluate((el) => {
    const corner = el.closest('.card').querySelector('.card-corner').getBoundingClientRect();
    return { cut: el.scrollHeight > el.clientHeight + 1, right: el.getBoundingClientRect().right, cornerLeft: corner.left };
  });
  assert.equal(shape.cut, false, 'three lines hold the whole description');
  assert.ok(shape.right > shape.cornerLeft, 'the description runs on under the badge');

  // price → "Installed" → "Update": the same width and lines for the name each time
  await card(page, 'prism').getByRole('button', { name: /^Install/ }).click();
  await card(page, 'prism').locator('.badge-ok').waitFor();
  assert.deepEqual(await box(), before);
  standin.catalogue.find((p) => p.id === 'prism').version = '3.1.0';
  await standin.emit('stale', null);
  await card(page, 'prism').locator('.badge-update').waitFor();
  assert.deepEqual(await box(), before);
  await close();
});

test('the question before a removal keeps the card’s size', async () => {
  const { page, close } = await openHub({ standin: signedIn() });
  for (const id of ['aurora', 'tidal', 'halo']) {
    const c = card(page, id);
    const size = () => c.evaluate((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height]);
    const before = await size();
    await c.getByRole('button', { name: /^Remove/ }).click();
    const question = c.getByRole('group');
    await question.waitFor();
    assert.deepEqual(await size(), before, id);
    const inside = await question.evaluate((q) => {
      const a = q.getBoundingClientRect();
      const b = q.closest('.card').getBoundingClientRect();
      return a.top >= b.top && a.bottom <= b.bottom && a.left >= b.left && a.right <= b.right;
    });
    assert.equal(inside, true, `${id}: the question sits inside its card`);
    assert.equal(await c.getByRole('button', { name: /^Remove/ }).count(), 0, 'the covered actions are out of reach');
    await c.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual(await size(), before, id);
  }
  await close();
});

test('a quick install shows its bar for 400 ms at least and fills it before “Installed”', async () => {
  for (const { stepMs, events } of [
    { stepMs: 0, events: false }, // the install ends before any progress
    { stepMs: 1, events: true }, // progress faster than a frame
  ]) {
    const standin = signedIn({ stepMs });
    if (!events) standin.emit = async () => {};
    const { page, close } = await openHub({ standin });
    // Sampled by a timer: headless Chromium paints no frames while nothing moves.
    await page.evaluate(() => {
      window.__frames = [];
      const c = document.querySelector('article.card[data-id="driftwood"]');
      const look = () => {
        const bar = c.querySelector('.card-progress');
        const fill = c.querySelector('.bar-fill').getBoundingClientRect().width;
        const track = c.querySelector('.bar').getBoundingClientRect().width;
        window.__frames.push({
          t: performance.now(),
          shown: !bar.hidden,
          full: track > 0 && fill >= track - 0.5,
          badge: c.querySelector('.badge').hidden ? '' : c.querySelector('.badge').textContent,
        });
      };
      setInterval(look, 5);
      new MutationObserver(look).observe(c, { subtree: true, attributes: true, childList: true });
    });
    await card(page, 'driftwood').getByRole('button', { name: 'Install Driftwood Tape' }).click();
    await card(page, 'driftwood').locator('.badge-ok').waitFor();
    await page.waitForTimeout(100);
    const frames = await page.evaluate(() => window.__frames);
    const shown = frames.filter((f) => f.shown);
    assert.ok(shown.length > 0, 'the bar was drawn');
    // From the look at its showing to the one at its hiding, both taken by the observer: the
    // timer's looks in between can be far apart on a loaded machine.
    const from = frames.indexOf(shown[0]);
    const gone = frames.find((f, i) => i > from && !f.shown);
    const onScreen = (gone ?? frames[frames.length - 1]).t - shown[0].t;
    assert.ok(onScreen >= 380, `on screen ${Math.round(onScreen)} ms`);
    const firstInstalled = frames.findIndex((f) => f.badge === 'Installed');
    const lastBar = frames.slice(0, firstInstalled).filter((f) => f.shown).pop();
    assert.equal(lastBar.full, true, 'the bar was full when it went');
    assert.ok(shown.some((f) => f.full), 'a full bar was drawn');
    await close();
  }
});

/** Tab (or Shift+Tab) twice round the page: every stop is a control of the page with its ring. */
async function roundTrip(page, key) {
  const stops = [];
  const count = await page.evaluate(() => {
    const els = [...document.querySelectorAll('button, [href], input, [tabindex]:not([tabindex="-1"])')];
    return els.filter((el) => el.tabIndex >= 0 && !el.disabled && !el.closest('[hidden], [inert]') && el.getClientRects().length > 0).length;
  });
  for (let i = 0; i < 2 * count + 1; i++) {
    await page.keyboard.press(key);
    stops.push(
      await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body || !document.getElementById('app').contains(el)) return { dead: true, name: el ? el.tagName : 'none' };
        const drawn = el.matches('.switch') ? el.nextElementSibling : el;
        const s = getComputedStyle(drawn);
        const ring = (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
        return { dead: !ring, name: el.getAttribute('aria-label') || el.id || el.textContent.trim() };
      }),
    );
  }
  return { stops, count };
}

test('Tab goes round every screen and back to its start, with no stop where nothing shows', async () => {
  for (const [label, standin, go] of [
    ['sign in', new StandIn(), async () => {}],
    ['library', signedIn(), async () => {}],
    ['settings', signedIn(), async (page) => page.getByRole('tab', { name: /Settings/ }).click()],
  ]) {
    const { page, close } = await openHub({ standin });
    await go(page);
    await page.locator('.view-host h1').first().waitFor();
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    for (const key of ['Tab', 'Shift+Tab']) {
      const { stops, count } = await roundTrip(page, key);
      const dead = stops.filter((s) => s.dead);
      assert.deepEqual(dead, [], `${label}, ${key}`);
      const names = stops.map((s) => s.name);
      assert.equal(new Set(names).size, count, `${label}, ${key}: every control once per round`);
      assert.deepEqual(names.slice(count, 2 * count), names.slice(0, count), `${label}, ${key}: the second round is the first again`);
    }
    await close();
  }
});
