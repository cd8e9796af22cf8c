import { test } from 'node:test';
import assert from 'node:assert/strict';
import { productModel, libraryModel, choiceOf, filterProducts, updatableIds, statusRecord } from '../../../ui/js/library.js';

const both = { au: {}, vst3: {} };
const installed = (version, ...formats) => ({ version, formats: Object.fromEntries(formats.map((f) => [f, `/p/${f}`])) });

test('a card offers an update only when the catalogue version is newer by dotted comparison', () => {
  const cases = [
    // [installed version, catalogue version, state]
    ['1.9.2', '1.10.0', 'update'],
    ['2.0.3', '2.1.0', 'update'],
    ['1.2', '1.2.0', 'installed'],
    ['2.0', '1.9', 'installed'],
    ['1.0', undefined, 'installed'],
    ['0', '0.0.1', 'update'],
  ];
  for (const [have, latest, state] of cases) {
    const p = productModel({ id: 'x', name: 'X', version: latest, formats: both, installed: installed(have, 'au') });
    assert.equal(p.state, state, `${have} → ${latest}`);
    assert.equal(p.update, state === 'update');
  }
});

test('a product record becomes a card model', () => {
  const p = productModel(
    { id: 'prism', name: 'Prism EQ', sub: 'Linear-phase', price: 129, version: '3.0.1', url: 'https://quordsp.com/prism', formats: both, installed: installed('3.0.1', 'vst3', 'au') },
    { au: true, vst3: true },
  );
  assert.deepEqual(
    { name: p.name, sub: p.sub, price: p.price, url: p.url, offered: p.offered, formats: p.installed.formats, state: p.state },
    { name: 'Prism EQ', sub: 'Linear-phase', price: '$129', url: 'https://quordsp.com/prism', offered: ['au', 'vst3'], formats: ['au', 'vst3'], state: 'installed' },
  );
});

test('odd records still give a usable card', () => {
  const p = productModel({ id: 'odd', installed: null, price: null, url: 'http://example.com/odd', formats: { vst3: {}, clap: {} } });
  assert.equal(p.name, 'odd');
  assert.equal(p.price, null);
  assert.equal(p.url, null, 'only https links are offered');
  assert.deepEqual(p.offered, ['vst3']);
  assert.equal(p.state, 'available');
  assert.equal(productModel({ id: 'none', formats: {} }).state, 'unavailable');
  assert.equal(productModel({ id: 'none' }).state, 'unavailable');
  const weird = productModel({ id: 'w', formats: both, installed: { formats: { au: 5, vst3: '/p' } } });
  assert.equal(weird.installed.version, '0');
  assert.deepEqual(weird.installed.formats, ['vst3']);
});

test('a chosen format missing from an installed plug-in is offered as an addition', () => {
  const rec = { id: 'a', formats: both, installed: installed('1', 'vst3'), version: '1' };
  assert.deepEqual(productModel(rec, { au: true, vst3: true }).missing, ['au']);
  assert.deepEqual(productModel(rec, { au: false, vst3: true }).missing, []);
  assert.deepEqual(productModel({ ...rec, installed: null }, { au: true }).missing, [], 'not installed: Install covers it');
});

test('only a Boolean true chooses a format, as for the installer', () => {
  assert.deepEqual(choiceOf({ au: 'yes', vst3: true }), { au: false, vst3: true });
  assert.deepEqual(choiceOf({ au: false }), { au: false, vst3: false });
  assert.deepEqual(choiceOf(null), { au: false, vst3: false });
});

test('the library counts, filters and picks what "Update all" starts', () => {
  const lib = {
    me: { name: '  ', email: 'sam@quordsp.com' },
    plugins: [
      { id: 'a', name: 'A', version: '2', formats: both, installed: installed('1', 'au') },
      { id: 'b', name: 'B', version: '1', formats: both, installed: installed('1', 'au') },
      { id: 'c', name: 'C', version: '5', formats: both, installed: null },
      { id: 'd', name: 'D', version: '1.10', formats: both, installed: installed('1.9', 'vst3') },
      'not a product',
    ],
    bundle: { name: 'Shortcut', price: 199, url: 'https://quordsp.com/shortcuts' },
  };
  const m = libraryModel(lib, { au: true, vst3: true });
  assert.equal(m.me.name, 'sam', 'a blank name falls back to the email');
  assert.deepEqual(m.counts, { all: 4, installed: 3, updates: 2 });
  assert.deepEqual(filterProducts(m.products, 'updates').map((p) => p.id), ['a', 'd']);
  assert.deepEqual(filterProducts(m.products, 'installed').map((p) => p.id), ['a', 'b', 'd']);
  assert.deepEqual(filterProducts(m.products, 'all').map((p) => p.id), ['a', 'b', 'c', 'd']);
  assert.deepEqual(updatableIds(m, (id) => id === 'a'), ['d']);
  assert.deepEqual(m.bundle, { name: 'Shortcut', sub: '', price: '$199', url: 'https://quordsp.com/shortcuts' });
  assert.deepEqual(statusRecord(m, false), { name: 'sam', updates: 2, busy: false });
  assert.equal(libraryModel({ me: {}, plugins: [] }).bundle, null);
});

test('the status record names nobody when signed out', () => {
  assert.deepEqual(statusRecord(null, true), { updates: 0, busy: true });
  assert.equal(libraryModel(null), null);
});
