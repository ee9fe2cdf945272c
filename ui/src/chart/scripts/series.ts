// The series functions of the script language. Inputs are coerced first (see coerce*),
// missing values are NaN, and a fractional length is floored once where it is read.

export type Series = number[];

/** An array keeps its length with every non-number as NaN; anything else is empty. */
export function coerceSeries(v: unknown): Series {
  if (!Array.isArray(v)) return [];
  const out = new Array<number>(v.length);
  for (let i = 0; i < v.length; i++) {
    const x: unknown = v[i];
    out[i] = typeof x === 'number' ? x : NaN;
  }
  return out;
}

export const coerceScalar = (v: unknown): number => (typeof v === 'number' ? v : NaN);

/** A length as a function reads it: floored once; NaN stays NaN. */
const length = (v: unknown): number => Math.floor(coerceScalar(v));

const nans = (n: number): Series => new Array<number>(n).fill(NaN);
const zeros = (n: number): Series => new Array<number>(n).fill(0);
export const truthy = (x: number): boolean => x !== 0 && !Number.isNaN(x);

/** Running window sum; NaN while the window holds a NaN. */
function windowSum(src: Series, len: number): Series {
  const n = src.length;
  const out = nans(n);
  if (!(len >= 1)) return out;
  let sum = 0;
  let bad = 0;
  for (let i = 0; i < n; i++) {
    const v = src[i];
    if (Number.isNaN(v)) bad++;
    else sum += v;
    if (i >= len) {
      const o = src[i - len];
      if (Number.isNaN(o)) bad--;
      else sum -= o;
    }
    if (i >= len - 1 && bad === 0) out[i] = sum;
  }
  return out;
}

export function sum(srcIn: unknown, lenIn: unknown): Series {
  return windowSum(coerceSeries(srcIn), length(lenIn));
}

export function sma(srcIn: unknown, lenIn: unknown): Series {
  const len = length(lenIn);
  return windowSum(coerceSeries(srcIn), len).map((s) => s / len);
}

/** Simple mean of the window ending at i, NaN when it is short or holds a NaN. */
function windowMean(src: Series, i: number, len: number): number {
  if (i < len - 1) return NaN;
  let s = 0;
  for (let k = i - len + 1; k <= i; k++) s += src[k];
  return s / len;
}

/** Exponential-style average: seeded (and re-seeded after a NaN) by the window's mean. */
function seeded(src: Series, len: number, step: (prev: number, v: number) => number): Series {
  const n = src.length;
  const out = nans(n);
  if (!(len >= 1)) return out;
  let prev = NaN;
  for (let i = 0; i < n; i++) {
    prev = Number.isNaN(prev) ? windowMean(src, i, len) : step(prev, src[i]);
    out[i] = prev;
  }
  return out;
}

export function ema(srcIn: unknown, lenIn: unknown): Series {
  const len = length(lenIn);
  const k = 2 / (len + 1);
  return seeded(coerceSeries(srcIn), len, (prev, v) => v * k + prev * (1 - k));
}

export function rsi(srcIn: unknown, lenIn: unknown): Series {
  const src = coerceSeries(srcIn);
  const len = length(lenIn);
  const n = src.length;
  const out = nans(n);
  if (!(len >= 1) || n <= len) return out;
  let gain = 0;
  let loss = 0;
  for (let j = 1; j <= len; j++) {
    const ch = src[j] - src[j - 1];
    if (Number.isNaN(ch)) return out;
    if (ch > 0) gain += ch;
    else loss -= ch;
  }
  gain /= len;
  loss /= len;
  const value = () => (loss === 0 ? 100 : 100 - 100 / (1 + gain / loss));
  out[len] = value();
  for (let i = len + 1; i < n; i++) {
    const ch = src[i] - src[i - 1];
    const g = ch > 0 ? ch : 0;
    const l = ch < 0 ? -ch : 0;
    gain = (gain * (len - 1) + g) / len;
    loss = (loss * (len - 1) + l) / len;
    out[i] = value();
  }
  return out;
}

function extreme(srcIn: unknown, lenIn: unknown, high: boolean): Series {
  const src = coerceSeries(srcIn);
  const len = length(lenIn);
  const n = src.length;
  // No guard here: a length below 1 (or not a number) gives the empty window's extreme.
  if (!(len >= 1)) return new Array<number>(n).fill(high ? -Infinity : Infinity);
  // A monotonic deque of indexes gives each window's extreme in one pass; a NaN anywhere
  // in the window makes the value NaN.
  const out = nans(n);
  const dq = new Int32Array(n);
  let head = 0;
  let tail = 0;
  let lastNaN = -1;
  for (let i = 0; i < n; i++) {
    const v = src[i];
    if (Number.isNaN(v)) lastNaN = i;
    else {
      while (tail > head && (high ? src[dq[tail - 1]] <= v : src[dq[tail - 1]] >= v)) tail--;
      dq[tail++] = i;
    }
    while (tail > head && dq[head] <= i - len) head++;
    if (i >= len - 1 && lastNaN <= i - len && tail > head) out[i] = src[dq[head]];
  }
  return out;
}

export const highest = (src: unknown, len: unknown): Series => extreme(src, len, true);
export const lowest = (src: unknown, len: unknown): Series => extreme(src, len, false);

export function tr(highIn: unknown, lowIn: unknown, closeIn: unknown): Series {
  const h = coerceSeries(highIn);
  const l = coerceSeries(lowIn);
  const c = coerceSeries(closeIn);
  return h.map((hi, i) => {
    const lo = l[i] ?? NaN;
    if (i === 0) return hi - lo;
    const pc = c[i - 1] ?? NaN;
    return Math.max(hi - lo, Math.abs(hi - pc), Math.abs(lo - pc));
  });
}

export function atr(high: unknown, low: unknown, close: unknown, lenIn: unknown): Series {
  const len = length(lenIn);
  return seeded(tr(high, low, close), len, (prev, v) => (prev * (len - 1) + v) / len);
}

/** Volume-weighted typical price from the first bar of each UTC day (`days` per bar). */
export function vwap(
  highIn: unknown,
  lowIn: unknown,
  closeIn: unknown,
  volumeIn: unknown,
  days: readonly number[],
): Series {
  const h = coerceSeries(highIn);
  const l = coerceSeries(lowIn);
  const c = coerceSeries(closeIn);
  const v = coerceSeries(volumeIn);
  let day = NaN;
  let pv = 0;
  let vol = 0;
  return h.map((hi, i) => {
    const tp = (hi + (l[i] ?? NaN) + (c[i] ?? NaN)) / 3;
    const d = days[i] ?? NaN;
    if (d !== day) {
      day = d;
      pv = 0;
      vol = 0;
    }
    const vi = v[i] ?? NaN;
    pv += tp * vi;
    vol += vi;
    return vol > 0 ? pv / vol : tp;
  });
}

function cross(aIn: unknown, bIn: unknown, over: boolean): Series {
  const a = coerceSeries(aIn);
  const b = coerceSeries(bIn);
  return a.map((ai, i) => {
    if (i < 1) return 0;
    const bi = b[i] ?? NaN;
    if (Number.isNaN(ai) || Number.isNaN(bi)) return 0;
    const pa = a[i - 1];
    const pb = b[i - 1] ?? NaN;
    return over ? (pa <= pb && ai > bi ? 1 : 0) : pa >= pb && ai < bi ? 1 : 0;
  });
}

export const crossover = (a: unknown, b: unknown): Series => cross(a, b, true);
export const crossunder = (a: unknown, b: unknown): Series => cross(a, b, false);

function spread(srcIn: unknown, lenIn: unknown, absolute: boolean): Series {
  const src = coerceSeries(srcIn);
  const len = length(lenIn);
  const n = src.length;
  const out = nans(n);
  if (!(len >= 1)) return out;
  for (let i = len - 1; i < n; i++) {
    const mean = windowMean(src, i, len);
    if (Number.isNaN(mean)) continue;
    let acc = 0;
    for (let k = i - len + 1; k <= i; k++) {
      const d = src[k] - mean;
      acc += absolute ? Math.abs(d) : d * d;
    }
    out[i] = absolute ? acc / len : Math.sqrt(acc / len);
  }
  return out;
}

export const stdev = (src: unknown, len: unknown): Series => spread(src, len, false);
export const dev = (src: unknown, len: unknown): Series => spread(src, len, true);

export function change(srcIn: unknown, lenIn?: unknown, given = lenIn !== undefined): Series {
  const src = coerceSeries(srcIn);
  const len = given ? length(lenIn) : 1;
  const out = nans(src.length);
  if (!(len >= 1)) return out;
  for (let i = len; i < src.length; i++) out[i] = src[i] - src[i - len];
  return out;
}

function monotone(srcIn: unknown, lenIn: unknown, up: boolean): Series {
  const src = coerceSeries(srcIn);
  const len = length(lenIn);
  const out = zeros(src.length);
  if (!(len >= 1)) return out;
  for (let i = len; i < src.length; i++) {
    let ok = true;
    for (let k = i - len + 1; k <= i && ok; k++) ok = up ? src[k] > src[k - 1] : src[k] < src[k - 1];
    out[i] = ok ? 1 : 0;
  }
  return out;
}

export const rising = (src: unknown, len: unknown): Series => monotone(src, len, true);
export const falling = (src: unknown, len: unknown): Series => monotone(src, len, false);

export function barssince(condIn: unknown): Series {
  let last = -1;
  return coerceSeries(condIn).map((c, i) => {
    if (truthy(c)) last = i;
    return last < 0 ? NaN : i - last;
  });
}

export function valuewhen(condIn: unknown, srcIn: unknown): Series {
  const src = coerceSeries(srcIn);
  let v = NaN;
  return coerceSeries(condIn).map((c, i) => {
    if (truthy(c)) v = src[i] ?? NaN;
    return v;
  });
}

function pivot(srcIn: unknown, leftIn: unknown, rightIn: unknown, high: boolean): Series {
  const src = coerceSeries(srcIn);
  const left = length(leftIn);
  const right = length(rightIn);
  const n = src.length;
  const out = nans(n);
  if (!(left >= 0) || !(right >= 0)) return out;
  for (let i = left; i <= n - right - 1; i++) {
    const v = src[i];
    let ok = !Number.isNaN(v);
    for (let j = i - left; j <= i + right && ok; j++) {
      if (j !== i) ok = high ? src[j] < v : src[j] > v;
    }
    if (ok) out[i] = v;
  }
  return out;
}

export const pivothigh = (src: unknown, l: unknown, r: unknown): Series => pivot(src, l, r, true);
export const pivotlow = (src: unknown, l: unknown, r: unknown): Series => pivot(src, l, r, false);

export function tradingDay(times: readonly number[], minutesIn: unknown, hoursIn: unknown): Series {
  const minutes = minutesIn === undefined ? 0 : coerceScalar(minutesIn);
  const hours = hoursIn === undefined ? 0 : coerceScalar(hoursIn);
  return times.map((t) => Math.floor((t + hours * 3600 - minutes * 60) / 86400));
}
