// Dotted version comparison, the same rule the native side uses to decide what is newer:
// split at ".", drop empty pieces, read each piece as a signed 64-bit base-10 integer (anything
// else, or a number that does not fit, counts as 0), compare position by position with missing
// positions as 0. Only the sign of the result carries meaning.

const MIN = -(2n ** 63n);
const MAX = 2n ** 63n - 1n;

function pieces(v) {
  const text = typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '0';
  return text.split('.').filter((p) => p !== '').map(piece);
}

function piece(p) {
  if (!/^[+-]?[0-9]+$/.test(p)) return 0n;
  const n = BigInt(p);
  return n < MIN || n > MAX ? 0n : n;
}

/** -1 when a is older than b, 0 when they are the same version, 1 when a is newer. */
export function cmp(a, b) {
  const pa = pieces(a);
  const pb = pieces(b);
  const n = Math.max(pa.length, pb.length);
  for (let i = 0; i < n; i++) {
    const x = i < pa.length ? pa[i] : 0n;
    const y = i < pb.length ? pb[i] : 0n;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}
