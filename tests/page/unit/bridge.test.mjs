import { test } from 'node:test';
import assert from 'node:assert/strict';

// The bridge module installs window.__hubEmit when it loads, so it gets a window of its own.
globalThis.window = {};
const { call, on } = await import('../../../ui/js/bridge.js');

test('without the native handler every request fails with a reply, never a throw', async () => {
  delete window.webkit;
  const r = await call('library');
  assert.equal(r.ok, false);
  assert.equal(r.code, 'bridge');
  assert.match(r.error, /Restart QuorDSP Hub/);
});

test('requests post {fn, args} and resolve to the reply object', async () => {
  const posted = [];
  window.webkit = { messageHandlers: { hub: { postMessage: (body) => (posted.push(body), Promise.resolve({ ok: true, data: 3 })) } } };
  assert.deepEqual(await call('uninstall', 'prism'), { ok: true, data: 3 });
  assert.deepEqual(await call('ready'), { ok: true, data: 3 });
  assert.deepEqual(posted, [{ fn: 'uninstall', args: ['prism'] }, { fn: 'ready', args: [] }]);
});

test('a broken channel still resolves to a failure', async () => {
  for (const postMessage of [() => Promise.reject(new Error('gone')), () => { throw new Error('gone'); }, () => Promise.resolve(undefined)]) {
    window.webkit = { messageHandlers: { hub: { postMessage } } };
    const r = await call('library');
    assert.equal(r.ok, false);
    assert.ok(r.error);
  }
});

test('events reach every listener, even after one of them throws', () => {
  const got = [];
  const origError = console.error;
  console.error = () => {};
  try {
    const stop = on('progress', () => { throw new Error('broken view'); });
    on('progress', (d) => got.push(d));
    window.__hubEmit('progress', { id: 'a', pct: 5 });
    window.__hubEmit('unheard', null);
    stop();
    window.__hubEmit('progress', { id: 'a', pct: 6 });
  } finally {
    console.error = origError;
  }
  assert.deepEqual(got, [{ id: 'a', pct: 5 }, { id: 'a', pct: 6 }]);
});
