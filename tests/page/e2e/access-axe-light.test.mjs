// Every screen against WCAG 2.2 AA with axe-core, in the light scheme. The dark one has a file of
// its own, so that ctest runs the two side by side.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { stop } from '../support/harness.mjs';
import { axeFaults } from '../support/access.mjs';

after(stop);

test('axe-core finds no WCAG 2.2 AA fault on any screen, light', async () => {
  assert.deepEqual(await axeFaults('light'), []);
});
