import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lensRecord, changedRecords } from '../../../ui/js/lens.js';

const rect = (left, top, width, height) => ({ left, top, width, height });

test('a lens record is the element’s box and opacity, or a hidden lens', () => {
  assert.deepEqual(lensRecord('nav', rect(10.5, 12, 90, 28), 1), { id: 'nav', x: 10.5, y: 12, w: 90, h: 28, alpha: 1 });
  assert.equal(lensRecord('nav', rect(0, 0, 90, 28), 0.5).alpha, 0.5);
  for (const [r, a] of [[null, 1], [rect(0, 0, 0.5, 20), 1], [rect(0, 0, 20, 0), 1], [rect(0, 0, 20, 20), 0], [rect(0, 0, 20, 20), Number.NaN]]) {
    assert.equal(lensRecord('x', r, a).alpha, 0);
  }
});

test('only changed lenses are sent again', () => {
  const last = new Map([['nav', { id: 'nav', x: 10, y: 12, w: 90, h: 28, alpha: 1 }], ['gone', { id: 'gone', x: 0, y: 0, w: 0, h: 0, alpha: 0 }]]);
  const next = [
    { id: 'nav', x: 10.1, y: 12, w: 90, h: 28, alpha: 1 },
    { id: 'gone', x: 5, y: 5, w: 0, h: 0, alpha: 0 },
    { id: 'filter', x: 40, y: 200, w: 50, h: 28, alpha: 1 },
  ];
  assert.deepEqual(changedRecords(next, last).map((r) => r.id), ['filter']);
  assert.deepEqual(changedRecords([{ id: 'nav', x: 120, y: 12, w: 90, h: 28, alpha: 1 }], last).map((r) => r.id), ['nav']);
  assert.deepEqual(changedRecords([{ id: 'nav', x: 10, y: 12, w: 90, h: 28, alpha: 0.6 }], last).map((r) => r.id), ['nav']);
});
