// What the native shell relies on: "ready", splash steps, the entrance and leave calls, the
// window controls and the drag strip, hover sounds, lenses, symbols, and a strict policy.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHub, stop, StandIn, realProblems, until } from '../support/harness.mjs';

after(stop);

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
const signedIn = (opts) => new StandIn({ signedIn: 'demo@quordsp.com', ...opts });

test('"ready" comes once, after the splash steps and the first view', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn() });
  const splash = standin.callsOf('splash').map((c) => c.args);
  assert.deepEqual(splash, [
    ['start', 'Starting…', 0.15],
    ['library', 'Loading your plug-ins…', 0.45],
    ['ready', '6 plug-ins ready', 1],
  ]);
  const ready = standin.callsOf('ready');
  assert.equal(ready.length, 1);
  assert.deepEqual(ready[0].args, []);
  assert.ok(standin.last('splash').at <= ready[0].at);
  assert.equal(await page.getByRole('heading', { name: 'Plug-ins' }).isVisible(), true, 'the view is up when "ready" is sent');
  await standin.emit('stale', null);
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await page.waitForTimeout(150);
  assert.equal(standin.callsOf('ready').length, 1);
  await close();
});

test('signed out, "ready" follows the sign-in view', async () => {
  const { page, standin, close } = await openHub();
  assert.equal(await page.getByRole('heading', { name: 'Sign in' }).isVisible(), true);
  assert.deepEqual(standin.last('splash').args, ['ready', 'Ready', 1]);
  assert.deepEqual(standin.last('status').args, [{ updates: 0, busy: false }]);
  await close();
});

test('hubEnter, hubShown and hubLeave', async () => {
  const { page, close } = await openHub({ standin: signedIn() });
  const t = await page.evaluate(async () => {
    const app = document.getElementById('app');
    const leaving = window.hubLeave();
    const planned = Math.max(...app.getAnimations().map((a) => a.effect.getComputedTiming().endTime));
    await leaving;
    const hidden = getComputedStyle(app).opacity;
    // the page's own animations, not the CSS transitions that happen to run
    const scripted = () => document.getAnimations().filter((a) => a.constructor === Animation && a.playState === 'running').length;
    window.hubEnter(true); // the native entrance is coming: hold still for its snapshot
    const still = scripted();
    const visible = getComputedStyle(app).opacity;
    window.hubEnter(false);
    const moving = scripted();
    window.hubShown();
    return { planned, hidden, still, visible, moving, shown: app.classList.contains('shown') };
  });
  assert.ok(t.planned <= 100, `the leave animation lasts ${t.planned} ms; the window waits 120 ms at most`);
  assert.equal(t.hidden, '0');
  assert.equal(t.visible, '1');
  assert.equal(t.still, 0);
  assert.ok(t.moving > 0);
  assert.equal(t.shown, true);
  await close();
});

test('with reduced motion nothing moves, hubLeave included', async () => {
  const { page, close } = await openHub({ standin: signedIn(), reducedMotion: 'reduce' });
  const t = await page.evaluate(async () => {
    const leaving = window.hubLeave();
    const animations = document.getElementById('app').getAnimations().length;
    await leaving;
    window.hubEnter(false);
    return { animations, moving: document.getAnimations().filter((a) => a.playState === 'running' && a.effect.getTiming().duration > 1).length };
  });
  assert.equal(t.animations, 0, 'hubLeave does not animate');
  assert.equal(t.moving, 0);
  await close();
});

test('the window’s own controls close and minimise it', async () => {
  const { page, standin, close } = await openHub();
  await page.getByRole('button', { name: 'Close window' }).click();
  await page.getByRole('button', { name: 'Minimise window' }).click();
  assert.deepEqual(standin.callsOf('window').map((c) => c.args), [['close'], ['min']]);
  for (const name of ['Close window', 'Minimise window']) {
    const box = await page.getByRole('button', { name }).boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 92 && box.y + box.height <= 52, `${name} sits in the left 92 points of the strip`);
  }
  await close();
});

test('nothing that takes a click lies in the drag strip', async () => {
  for (const width of [1040, 960, 1440]) {
    const { page, standin, close } = await openHub({ standin: signedIn({ hubOffer: { version: '1.5.0', url: 'https://quordsp.com/hub' } }), viewport: { width, height: 680 } });
    const views = [
      async () => {},
      async () => page.getByRole('button', { name: /Account/ }).click(),
      async () => page.getByRole('tab', { name: /Settings/ }).click(),
      async () => page.mouse.wheel(0, 400),
      async () => page.getByRole('button', { name: 'Sign out' }).click(),
    ];
    for (const [i, open] of views.entries()) {
      await open();
      await page.waitForTimeout(350);
      const bad = await page.evaluate(() => {
        const w = window.innerWidth;
        const out = [];
        for (const el of document.querySelectorAll('button, a[href], input, [role="tab"], [role="radio"], [role="menuitem"], [tabindex]:not([tabindex="-1"])')) {
          for (const r of el.getClientRects()) {
            // what is hidden under the strip cannot be reached there; what shows in it must not be in the drag part
            const top = document.elementFromPoint(Math.min(w - 1, Math.max(0, r.left + r.width / 2)), Math.max(0, r.top + r.height / 2));
            if (r.top >= 52 || r.bottom <= 0) continue;
            if (top && !el.contains(top) && !top.contains(el)) continue;
            if (r.right <= 92 || r.left >= w - 520) continue;
            out.push(`${el.tagName} "${el.getAttribute('aria-label') || el.textContent.trim()}" at x ${Math.round(r.left)}–${Math.round(r.right)}`);
          }
        }
        return out;
      });
      assert.deepEqual(bad, [], `width ${width}, step ${i}`);
    }
    void standin;
    await close();
  }
});

test('pointing at a control asks for the hover sound; text does not', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn() });
  await page.getByRole('heading', { name: 'Plug-ins' }).hover();
  await page.waitForTimeout(80);
  assert.equal(standin.callsOf('hover').length, 0);
  await page.getByRole('button', { name: 'Install Prism EQ' }).hover();
  await standin.waitForCall('hover');
  await page.getByRole('button', { name: 'Install Prism EQ' }).hover({ position: { x: 5, y: 5 } });
  await page.waitForTimeout(80);
  assert.equal(standin.callsOf('hover').length, 1, 'moving within the same control stays quiet');
  assert.deepEqual(standin.last('hover').args, []);
  await close();
});

test('lenses: records for the glass thumbs, the page’s own glass when the answer is false', async () => {
  // The first record may go out before the library's filter is on the page; the native side
  // that answers true gets every change after it, so both thumbs arrive in time.
  const glass = await openHub({ standin: signedIn({ lensNative: true }) });
  const sentIds = () => new Set(glass.standin.callsOf('lens').flatMap((c) => c.args[0].map((r) => r.id)));
  await glass.standin.waitForCall('lens', () => sentIds().has('filter') && sentIds().has('nav'));
  await glass.page.waitForTimeout(500);
  assert.deepEqual([...sentIds()].sort(), ['filter', 'nav']);
  const nav = glass.standin.callsOf('lens').flatMap((c) => c.args[0]).filter((r) => r.id === 'nav').pop();
  const box = await glass.page.locator('[data-lens="nav"]').boundingBox();
  for (const k of ['x', 'y', 'w', 'h', 'alpha']) assert.equal(typeof nav[k], 'number');
  assert.ok(Math.abs(nav.x - box.x) < 1.5 && Math.abs(nav.w - box.width) < 1.5 && Math.abs(nav.y - box.y) < 1.5);
  await glass.close();

  const { page, standin, close } = await openHub({ standin: signedIn() });
  await standin.waitForCall('lens');
  await page.waitForTimeout(500);
  const n = standin.callsOf('lens').length;
  await page.getByRole('tab', { name: /Settings/ }).click();
  await page.waitForTimeout(500);
  assert.equal(standin.callsOf('lens').length, n, 'no more records once the native side has no glass');
  const cls = await page.evaluate(() => document.documentElement.className);
  assert.match(cls, /own-glass/);
  const blur = await page.locator('[data-lens="nav"]').evaluate((el) => getComputedStyle(el).backdropFilter);
  assert.match(blur, /blur/);
  await close();
});

test('lenses follow the page when the native side draws them', async () => {
  const { page, standin, close } = await openHub({ standin: signedIn({ lensNative: true }) });
  await standin.waitForCall('lens');
  await page.waitForTimeout(500);
  assert.match(await page.evaluate(() => document.documentElement.className), /native-glass/);
  const before = standin.callsOf('lens').length;
  await page.getByRole('tab', { name: /Settings/ }).click();
  const sent = () => standin.callsOf('lens').slice(before).flatMap((c) => c.args[0]);
  const lastOf = (id) => sent().filter((r) => r.id === id).pop();
  // The thumb slides to its tab; the records follow it there in their own time.
  await until(async () => lastOf('filter')?.alpha === 0 && Math.abs((lastOf('nav')?.x ?? -1e9) - (await page.locator('[data-lens="nav"]').boundingBox()).x) < 1.5).catch(() => {});
  assert.equal(lastOf('filter').alpha, 0, 'the filter left the page, so its lens is hidden');
  const box = await page.locator('[data-lens="nav"]').boundingBox();
  assert.ok(Math.abs(lastOf('nav').x - box.x) < 1.5, 'the nav lens moved with its thumb');
  await close();
});

test('symbols come from "/sf/" when the system has them, drawn icons otherwise', async () => {
  const plain = await openHub({ standin: signedIn() });
  await until(() => plain.server.requests.includes('/sf/square.grid.2x2.png')).catch(() => {});
  await plain.page.waitForTimeout(300); // time for an answer that would wrongly turn an icon
  assert.ok(plain.server.requests.includes('/sf/square.grid.2x2.png'), 'the system is asked');
  assert.equal(await plain.page.locator('.icon.system').count(), 0);
  assert.ok((await plain.page.locator('.icon svg').count()) > 10);
  await plain.close();

  plain.server.symbols.set('square.grid.2x2', PNG);
  plain.server.symbols.set('folder', PNG);
  const sys = await openHub({ standin: signedIn() });
  await sys.page.locator('[data-icon="folder"].system .sf').first().waitFor();
  const mask = await sys.page.locator('[data-icon="folder"] .sf').first().evaluate((el) => getComputedStyle(el).webkitMaskImage || getComputedStyle(el).maskImage);
  assert.match(mask, /\/sf\/folder\.png/);
  assert.ok((await sys.page.locator('[data-icon="trash"] svg').count()) > 0, 'a symbol the system lacks keeps its drawing');
  plain.server.symbols.clear();
  await sys.close();
});

test('a strict policy: no inline code, no outside requests, nothing refused', async () => {
  const { page, problems, close } = await openHub({ standin: signedIn({ hubOffer: { version: '1.5.0', url: 'https://quordsp.com/hub' } }) });
  const csp = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
  assert.match(csp, /default-src 'none'/);
  assert.match(csp, /script-src 'self'/);
  assert.match(csp, /connect-src 'none'/);
  assert.doesNotMatch(csp, /unsafe-inline|unsafe-eval|https?:/);
  await page.getByRole('tab', { name: /Settings/ }).click();
  await page.getByRole('button', { name: /Account/ }).click();
  await page.keyboard.press('Escape');
  await page.getByRole('tab', { name: /Plug-ins/ }).click();
  await page.getByRole('button', { name: 'Install Prism EQ' }).click();
  await page.getByRole('button', { name: 'Remove Prism EQ' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[style]:not([style^="--"])').length), 0, 'only custom properties are set inline');
  assert.deepEqual(realProblems(problems), []);
  await close();
});

test('without the native bridge the page says what is wrong', async () => {
  const { page, close } = await openHub({ standin: null });
  await page.getByRole('alert').getByText('The Hub’s page lost its connection to the app. Restart QuorDSP Hub.').waitFor();
  await close();
});

test('a reply to a malformed request is shown as it stands', async () => {
  const standin = signedIn();
  const { page, close } = await openHub({ standin });
  standin.failNext('install', 'Bad call', undefined, 'prism');
  standin.failures.set('install:prism', { ok: false, error: 'Bad call' });
  await page.getByRole('button', { name: 'Install Prism EQ' }).click();
  await page.locator('article.card').filter({ hasText: 'Prism EQ' }).getByRole('alert').getByText('Bad call', { exact: true }).waitFor();
  await close();
});
