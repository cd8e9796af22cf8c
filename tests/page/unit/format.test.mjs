import { test } from 'node:test';
import assert from 'node:assert/strict';
import { priceText, joinList, initials, hueFor, webAddress } from '../../../ui/js/format.js';

test('prices as the feed may send them', () => {
  const cases = [
    [49, '$49'],
    [19.5, '$19.50'],
    [0, 'Free'],
    ['€59', '€59'],
    ['29', '$29'],
    ['  ', null],
    [{ amount: 79, currency: 'eur' }, '€79'],
    [{ value: 10, currency: 'nonsense' }, '$10'],
    [{}, null],
    [null, null],
    [undefined, null],
    [true, null],
    [Number.NaN, null],
  ];
  for (const [price, want] of cases) assert.equal(priceText(price), want, JSON.stringify(price));
});

test('small text helpers', () => {
  assert.equal(joinList(['AU']), 'AU');
  assert.equal(joinList(['AU', 'VST3']), 'AU and VST3');
  assert.equal(joinList([]), '');
  assert.equal(initials('Demo User'), 'DU');
  assert.equal(initials('prism'), 'PR');
  assert.equal(initials('  '), '?');
  assert.equal(initials('Ærø Øst-Vind'), 'ÆV');
  assert.equal(hueFor('aurora'), hueFor('aurora'));
  assert.ok(hueFor('x') >= 0 && hueFor('x') < 360);
  assert.equal(webAddress('https://quordsp.com/a'), 'https://quordsp.com/a');
  for (const bad of ['http://quordsp.com', 'HTTPS://quordsp.com', 'javascript:alert(1)', null, 5]) assert.equal(webAddress(bad), null);
});
