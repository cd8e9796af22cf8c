// Tooltips are the page's own, never a native one from a "title" (access-axe-*.test.mjs finds
// any "title" on every screen).

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openHub, stop, StandIn } from '../support/harness.mjs';

after(stop);

test('the page’s own tooltips: after a rest of the pointer, at once for the keyboard, gone on leaving', async () => {
  const { page, close } = await openHub({ standin: new StandIn({ signedIn: 'demo@quordsp.com' }) });
  const tip = page.getByRole('tooltip');
  const close_ = page.getByRole('button', { name: 'Close window' });

  // The rest is timed in the page, from the pointer's arrival to the tooltip's showing, so a
  // loaded machine cannot make it look shorter or longer.
  await page.evaluate(() => {
    document.addEventListener('pointerover', (e) => { window.overAt = e.timeStamp; }, { once: true });
    const el = document.getElementById('tooltip');
    const seen = new MutationObserver(() => {
      if (!el.hidden) { window.shownAt = performance.now(); seen.disconnect(); }
    });
    seen.observe(el, { attributes: true, attributeFilter: ['hidden'] });
  });
  await close_.hover();
  await tip.getByText('Close', { exact: true }).waitFor();
  const rest = await page.evaluate(() => window.shownAt - window.overAt);
  assert.ok(rest >= 440, `not at the first touch: shown ${Math.round(rest)} ms after the pointer came`);
  const inside = await page.evaluate(() => {
    const r = document.getElementById('tooltip').getBoundingClientRect();
    return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
  });
  assert.equal(inside, true, 'inside the window, even at its corner');
  await page.mouse.move(500, 400);
  await tip.waitFor({ state: 'hidden' });

  const aurora = page.locator('article.card[data-id="aurora"] .fmt', { hasText: 'VST3' });
  await aurora.hover();
  await tip.getByText('VST3 installed', { exact: true }).waitFor();
  await page.mouse.move(500, 660);
  await tip.waitFor({ state: 'hidden' });

  // "At once" means shown while the focus moves, not after the pointer's rest: a listener
  // added after the page's own looks in the same focus event. A wall-clock limit here only
  // measured how loaded the machine was.
  await page.getByRole('button', { name: 'Account: Demo User' }).focus();
  await page.keyboard.press('Shift+Tab');
  await page.evaluate(() => {
    document.addEventListener('focusin', () => {
      const el = document.getElementById('tooltip');
      window.tipAtFocus = el.hidden ? null : el.textContent;
    }, { once: true });
  });
  await page.keyboard.press('Tab');
  await tip.getByText('demo@quordsp.com', { exact: true }).waitFor();
  assert.equal(await page.evaluate(() => window.tipAtFocus), 'demo@quordsp.com', 'shown as the focus came');
  await page.keyboard.press('Escape');
  await tip.waitFor({ state: 'hidden' });
  await close();
});
