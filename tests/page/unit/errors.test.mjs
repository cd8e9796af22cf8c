import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorText, errorCode, isSignedOut, normalizeReply, downloadPage, GENERIC } from '../../../ui/js/errors.js';

test('a reply’s message is shown exactly as it came', () => {
  for (const error of ['That code didn’t work. Check the app and try again.', 'Can’t reach QuorDSP. Check your connection.', 'Bad call', 'ditto: error: unable to unpack']) {
    assert.equal(errorText({ ok: false, error, code: 'x' }), error);
  }
  assert.equal(errorText({ ok: false, error: '' }), GENERIC);
  assert.equal(errorText({ ok: false }), GENERIC);
  assert.equal(errorText(null), GENERIC);
});

test('codes decide how the page reacts', () => {
  assert.equal(errorCode({ ok: false, error: 'Bad call' }), 'error', 'a malformed request carries no code');
  assert.equal(isSignedOut({ ok: false, error: 'Please sign in again.', code: 'auth' }), true);
  assert.equal(isSignedOut({ ok: false, error: 'x', code: 'offline' }), false);
});

test('whatever the channel hands back becomes a reply object', () => {
  assert.deepEqual(normalizeReply({ ok: true }), { ok: true, data: null });
  assert.deepEqual(normalizeReply({ ok: true, data: 0 }), { ok: true, data: 0 });
  assert.equal(normalizeReply(undefined).ok, false);
  assert.equal(normalizeReply('yes').ok, false);
  const failure = { ok: false, error: 'Unknown plugin', code: 'error' };
  assert.deepEqual(normalizeReply(failure), failure);
});

test('a release without a package names the download page it links to', () => {
  const noPkg = (error) => ({ ok: false, error, code: 'no-pkg' });
  for (const [reply, page] of [
    [noPkg('This update can’t be installed from the Hub. Get it at quordsp.com/download.'), 'https://quordsp.com/download'],
    [noPkg('This update can’t be installed from the Hub. Get it at updates.example.org/download.'), 'https://updates.example.org/download'],
    [noPkg('This update can’t be installed from the Hub.'), null],
    [noPkg('Get it at javascript:alert(1).'), null],
    [{ ok: false, error: 'This update can’t be installed from the Hub. Get it at quordsp.com/download.', code: 'sha256' }, null],
  ]) {
    assert.equal(downloadPage(reply), page, reply.error);
  }
});
