// Dealer gamma exposure of an option chain, per strike and in total, under the usual
// convention that dealers are long the calls and short the puts customers trade. Pure
// functions: the options page feeds them its live greeks and open interest on each redraw.

/** One strike's inputs: the call's and put's gamma and open interest (0 when unknown). */
export interface GexEntry {
  strike: number;
  callGamma: number;
  putGamma: number;
  callOi: number;
  putOi: number;
}

/** One strike's exposure in dollars per 1% move: calls positive, puts negative. */
export interface GexRow {
  strike: number;
  call: number;
  put: number;
  net: number;
}

export interface GexLevels {
  /** Strike above spot with the largest call exposure, or null. */
  callResistance: number | null;
  /** Strike below spot with the most negative put exposure, or null. */
  putSupport: number | null;
  /** Where the running net exposure crosses zero, or null. */
  flip: number | null;
  net: number;
}

const finite = (x: number) => typeof x === 'number' && Number.isFinite(x);

/** Dollar gamma of one side for a 1% move of the underlying; 0 when any input is unusable. */
export function exposure(gamma: number, openInterest: number, spot: number, multiplier: number): number {
  if (!finite(gamma) || !finite(openInterest) || openInterest <= 0 || !finite(spot) || spot <= 0) return 0;
  return gamma * openInterest * multiplier * spot * spot * 0.01;
}

/** Rows of the strikes that carry any exposure, ascending by strike. */
export function profile(entries: readonly GexEntry[], spot: number, multiplier = 100): GexRow[] {
  const rows: GexRow[] = [];
  for (const e of entries) {
    const call = exposure(e.callGamma, e.callOi, spot, multiplier);
    const p = exposure(e.putGamma, e.putOi, spot, multiplier);
    // A put of 0 stays +0 so that sign tests and texts never see a negative zero.
    const put = p === 0 ? 0 : -p;
    if (call === 0 && put === 0) continue;
    rows.push({ strike: e.strike, call, put, net: call + put });
  }
  rows.sort((a, b) => a.strike - b.strike);
  return rows;
}

export function net(rows: readonly GexRow[]): number {
  let sum = 0;
  for (const r of rows) sum += r.net;
  return sum;
}

/** The first strike where the running net changes sign, interpolated; null when none. */
export function flip(rows: readonly GexRow[]): number | null {
  if (rows.length < 2) return null;
  let total = 0;
  let prev = rows[0].strike;
  for (const r of rows) {
    const before = total;
    const after = before + r.net;
    if (before !== 0 && Math.sign(after) !== Math.sign(before)) {
      const a = Math.abs(before);
      return prev + ((r.strike - prev) * a) / (a + Math.abs(after));
    }
    total = after;
    prev = r.strike;
  }
  return null;
}

export function levels(rows: readonly GexRow[], spot: number): GexLevels {
  let callResistance: number | null = null;
  let best = 0;
  let putSupport: number | null = null;
  let worst = 0;
  // Rows ascend, so keeping only strictly better values keeps the lowest strike on ties.
  for (const r of rows) {
    if (r.strike > spot && r.call > best) {
      best = r.call;
      callResistance = r.strike;
    }
    if (r.strike < spot && r.put < worst) {
      worst = r.put;
      putSupport = r.strike;
    }
  }
  return { callResistance, putSupport, flip: flip(rows), net: net(rows) };
}

/** "-$2.3M", "$999", "$2K", "$1.50B". */
export function moneyText(value: number): string {
  const sign = value < 0 ? '-' : '';
  const a = Math.abs(value);
  if (a >= 1e9) return `${sign}$${(a / 1e9).toFixed(2)}B`;
  if (a >= 1e6) return `${sign}$${(a / 1e6).toFixed(1)}M`;
  if (a >= 1e3) return `${sign}$${(a / 1e3).toFixed(0)}K`;
  return `${sign}$${a.toFixed(0)}`;
}
