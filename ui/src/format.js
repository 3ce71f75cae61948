// Number formats of the page, and the checks every panel makes on values
// from the feed. Owns no element and no state.

export const NO_VALUE = '--';

export function isNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

const float64 = new Float64Array(1);
const float64Bits = new BigUint64Array(float64.buffer);

// Rounds the exact binary value of `value` to `decimals` places, ties away
// from zero. A negative value that rounds to zero keeps its minus sign.
// Exact for every finite double (no exponent notation, no double rounding).
export function fmtFixed(value, decimals) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
  // Whole numbers of a non-negative value: Math.round is exact and rounds
  // ties up, which is away from zero here; sizes and volumes take this way.
  if (decimals === 0 && value >= 0 && value < Number.MAX_SAFE_INTEGER && !Object.is(value, -0)) {
    return String(Math.round(value));
  }
  const negative = value < 0;
  float64[0] = Math.abs(value);
  const bits = float64Bits[0];
  const biasedExponent = Number(bits >> 52n);
  const fraction = bits & 0xfffffffffffffn;
  // value = mantissa * 2^exponent exactly
  const mantissa = biasedExponent === 0 ? fraction : fraction | (1n << 52n);
  const exponent = biasedExponent === 0 ? -1074 : biasedExponent - 1075;
  const scaled = mantissa * 10n ** BigInt(decimals);
  let units;
  if (exponent >= 0) {
    units = scaled << BigInt(exponent);
  } else {
    const shift = BigInt(-exponent);
    const whole = scaled >> shift;
    const remainder = scaled - (whole << shift);
    units = remainder >= (1n << (shift - 1n)) ? whole + 1n : whole;
  }
  const digits = units.toString().padStart(decimals + 1, '0');
  const text = decimals === 0
    ? digits
    : digits.slice(0, digits.length - decimals) + '.' + digits.slice(digits.length - decimals);
  return negative ? '-' + text : text;
}

export function fmtPrice(value) {
  return fmtFixed(value, value >= 1 ? 2 : 4);
}

export function fmtVolume(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
  if (value >= 1000000) return fmtFixed(value / 1000000, 1) + 'M';
  if (value >= 1000) return fmtFixed(value / 1000, 0) + 'K';
  return fmtFixed(value, 0);
}

export function fmtSigned(value, decimals) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
  return (value >= 0 ? '+' : '') + fmtFixed(value, decimals);
}
