// Focus rings and the edges of fields and switches against what is around them, in the light
// scheme. The dark one has a file of its own, so that ctest runs the two side by side.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { stop } from '../support/harness.mjs';
import { weakEdges } from '../support/access.mjs';

after(stop);

test('focus rings and the edges of fields and switches stand out 3:1, light', async () => {
  assert.deepEqual(await weakEdges('light'), []);
});
