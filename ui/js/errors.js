// How a failed reply reaches the user. The core's messages are written for people, so they are
// shown exactly as they arrive; only a reply without any message gets a sentence of our own.

export const GENERIC = 'Something went wrong. Try again.';
export const NO_BRIDGE = 'The Hub’s page lost its connection to the app. Restart QuorDSP Hub.';

export function errorText(reply) {
  if (reply && typeof reply.error === 'string' && reply.error.trim() !== '') return reply.error;
  return GENERIC;
}

export function errorCode(reply) {
  if (reply && typeof reply.code === 'string' && reply.code !== '') return reply.code;
  return 'error';
}

/** The session is gone: the account service refused the stored sign-in. */
export function isSignedOut(reply) {
  return errorCode(reply) === 'auth';
}

export function isOffline(reply) {
  return errorCode(reply) === 'offline';
}

/** A reply object the page can rely on, whatever the channel handed back. */
export function normalizeReply(r) {
  if (r && typeof r === 'object' && typeof r.ok === 'boolean') {
    if (r.ok) return { ok: true, data: r.data === undefined ? null : r.data };
    return r;
  }
  return { ok: false, error: GENERIC, code: 'error' };
}

/**
 * The website's download page named in a "no-pkg" refusal ("… Get it at example.com/download."),
 * as an https address; null when the message names none.
 */
export function downloadPage(reply) {
  if (errorCode(reply) !== 'no-pkg') return null;
  const m = /Get it at ([A-Za-z0-9.-]+\.[A-Za-z]{2,}(?:\/[^\s]*?)?)\.?$/.exec(errorText(reply).trim());
  return m ? `https://${m[1]}` : null;
}
