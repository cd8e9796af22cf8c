import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ProgressBook, progressLabel, hubPhaseLabel, heldFor, MIN_SHOWN_MS, FULL_SHOWN_MS } from '../../../ui/js/progress.js';

test('each product has its own operation and progress', () => {
  const book = new ProgressBook();
  assert.equal(book.start('a', 'install'), true);
  assert.equal(book.start('b', 'update'), true);
  assert.equal(book.start('a', 'remove'), false, 'one operation per product');
  book.event('a', 40);
  book.event('b', 10);
  assert.equal(book.get('a').pct, 40);
  assert.equal(book.get('b').pct, 10);
  assert.equal(book.overall(['a', 'b']), 25);
  book.finish('a');
  assert.equal(book.busy('a'), false);
  assert.equal(book.overall(['a', 'b']), 10);
  assert.equal(book.overall(['a']), null);
});

test('progress events are applied only where they make sense', () => {
  const book = new ProgressBook();
  assert.equal(book.event('ghost', 50), false, 'not started here');
  book.start('a', 'install');
  assert.equal(book.event('a', 100), true);
  assert.equal(book.event('a', 96), false, 'the bar never moves back');
  assert.equal(book.get('a').pct, 100);
  book.start('c', 'install');
  assert.equal(book.event('c', '50'), false);
  assert.equal(book.event('c', 250), true);
  assert.equal(book.get('c').pct, 100);
  book.start('r', 'remove');
  assert.equal(book.get('r').pct, null);
  assert.equal(book.event('r', 50), false);
});

test('labels under the bars', () => {
  assert.equal(progressLabel({ kind: 'install', pct: 0 }), 'Installing…');
  assert.equal(progressLabel({ kind: 'update', pct: 42 }), 'Updating… 42%');
  assert.equal(progressLabel({ kind: 'install', pct: 96 }), 'Finishing…');
  assert.equal(progressLabel({ kind: 'remove', pct: null }), 'Moving to the Trash…');
  assert.equal(hubPhaseLabel('download', 42), 'Downloading the update… 42%');
  assert.equal(hubPhaseLabel('download', 100), 'Downloading the update… 99%');
  assert.equal(hubPhaseLabel('install', 100), 'Installing the update…');
});

test('an ended operation keeps its bar until it has shown long enough and full long enough', () => {
  let now = 1000;
  const book = new ProgressBook(() => now);
  book.start('quick', 'install');
  book.start('long', 'install');
  book.start('gone', 'remove');
  now = 1050;
  book.event('quick', 100);
  assert.equal(heldFor(book.get('quick'), now), MIN_SHOWN_MS - 50, 'the longer of the two holds');
  now = 3000;
  book.event('long', 100);
  assert.equal(heldFor(book.get('long'), now), FULL_SHOWN_MS, 'a long one only waits for its full bar');
  assert.equal(heldFor(book.get('long'), now + FULL_SHOWN_MS + 1), 0);
  assert.equal(heldFor(book.get('gone'), now), 0, 'a removal that took long enough');
  assert.equal(heldFor(null, now), 0);
});
