import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cmp } from '../../../ui/js/version.js';

test('dotted comparison gives the same sign as the native one', () => {
  const cases = [
    ['1.10', '1.9', 1],
    ['1.2', '1.2.0', 0],
    [undefined, '0.0', 0],
    [null, '0', 0],
    ['2.0b', '2.0', 0],
    ['1.0', '1.0.1', -1],
    ['1..2', '.1.2.', 0],
    ['+2', '2', 0],
    ['-1', '0', -1],
    ['3-beta', '0', 0],
    [' 1', '0', 0],
    ['1.9.2', '1.10.0', -1],
    ['2.1.0', '2.0.3', 1],
    ['10', '9', 1],
    ['007', '7', 0],
    ['', '0', 0],
    // beyond the precision of a double, still the right sign
    ['9223372036854775807', '9223372036854775806', 1],
    ['1.9007199254740993', '1.9007199254740992', 1],
    // a piece that does not fit in 64 bits counts as 0
    ['9223372036854775808', '0', 0],
    ['-9223372036854775809', '1', -1],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(cmp(a, b), want, `cmp(${JSON.stringify(a)}, ${JSON.stringify(b)})`);
    assert.equal(cmp(b, a), -want || 0, `cmp(${JSON.stringify(b)}, ${JSON.stringify(a)})`);
  }
});
