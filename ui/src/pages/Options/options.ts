// The options page's pure parts: the chain's shapes, the strike window, the texts of
// symbols and expirations, the ticket's fields, the recorded gamma samples, and the stream's
// frames folded into the live maps.
import type { GexEntry, GexRow } from '../../brokers/tastytrade/gex';

export interface ChainStrike {
  strike: number;
  call: string;
  put: string;
  callStreamer: string;
  putStreamer: string;
}
export interface Expiration {
  date: string;
  dte: number;
  strikes: ChainStrike[];
}
export interface OptionChain {
  underlying: string;
  expirations: Expiration[];
}
export interface OptionPosition {
  symbol: string;
  qty: number;
  avg: number;
}

/** Live data of the chain, kept outside React state and keyed by streamer symbol. */
export interface LiveMaps {
  quotes: Map<string, { bid: number; ask: number }>;
  greeks: Map<string, { delta: number; volatility: number; gamma: number }>;
  openInterest: Map<string, number>;
}

export const HALF_WINDOW = 12;

/** Index range [from, to) of the strikes shown with half window n. */
export function strikeWindow(strikes: readonly number[], n: number, spot: number | null): [number, number] {
  const count = strikes.length;
  const size = 2 * n + 1;
  if (count <= size) return [0, count];
  let centre = Math.floor(count / 2);
  if (spot !== null && spot > 0) {
    let best = Infinity;
    strikes.forEach((s, i) => {
      const d = Math.abs(s - spot);
      if (d < best) {
        best = d;
        centre = i;
      }
    });
  }
  const from = Math.min(Math.max(0, centre - n), count - size);
  return [from, from + size];
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Jan 17 · 3d" style label: short month and day, then days to expiry. */
export function expirationLabel(date: string, dte: number): string {
  const parts = date.split('-').map(Number);
  const ok = parts.length === 3 && parts.every((p) => Number.isInteger(p) && p !== 0) && parts[1] <= 12;
  return `${ok ? `${MONTHS[parts[1] - 1]} ${parts[2]}` : date} ${dte}d`;
}

const OCC = /^(\S+)\s+(\d{2})(\d{2})(\d{2})([CP])(\d{8})$/;

/** "SPY   250117C00500000" → "SPY 1/17 500C"; anything else unchanged. */
export function shortSymbol(occ: string): string {
  const m = OCC.exec(occ);
  if (!m) return occ;
  const [, root, , mm, dd, cp, strike] = m;
  return `${root} ${Number(mm)}/${Number(dd)} ${Number(strike) / 1000}${cp}`;
}

const LIMIT = /^(\d+|\d*\.\d{1,2})$/;

/** The limit price typed, when it is a plain positive number with up to 2 decimals. */
export function limitValue(text: string): number | null {
  const t = text.trim();
  if (!LIMIT.test(t)) return null;
  const v = Number(t);
  return v > 0 ? v : null;
}

export function contractsOf(text: string): number {
  const v = Number(text);
  if (text.trim() === '' || !Number.isFinite(v)) return 1;
  return Math.max(1, Math.trunc(v));
}

export function exposureLine(side: 'buy' | 'sell', n: number): string {
  return `${side === 'buy' ? 'Buying' : 'Selling'} ${n} contract${n === 1 ? '' : 's'} = ${n * 100} shares of exposure. Routed to your live tastytrade account.`;
}

/** The exposure inputs of every strike of an expiration, 0 where nothing is known. */
export function gexEntries(exp: Expiration, maps: LiveMaps): GexEntry[] {
  const g = (s: string) => maps.greeks.get(s)?.gamma ?? 0;
  const oi = (s: string) => maps.openInterest.get(s) ?? 0;
  return exp.strikes.map((k) => ({
    strike: k.strike,
    callGamma: g(k.callStreamer),
    putGamma: g(k.putStreamer),
    callOi: oi(k.callStreamer),
    putOi: oi(k.putStreamer),
  }));
}

/** One recorded minute: spot, the expiration it belongs to, and [strike, call, put] rows. */
export interface GexSample {
  s: number;
  e?: string;
  r: [number, number, number][];
}

export function sampleOf(rows: readonly GexRow[], spot: number, expiration: string): GexSample {
  return {
    s: Math.round(spot * 100) / 100,
    e: expiration,
    r: rows.map((r) => [r.strike, Math.round(r.call), Math.round(r.put) || 0]),
  };
}

/**
 * Stored points whose sample parses and names the expiration shown, in stored order, and how
 * many could not be read: marked damaged by the store, or not a sample at all. A sample of
 * another expiration (or of none, as recorded before samples named one) is simply not this map's.
 */
export function readSamples(
  points: unknown,
  expiration: string,
): { samples: { t: number; sample: GexSample }[]; unreadable: number } {
  const samples: { t: number; sample: GexSample }[] = [];
  let unreadable = 0;
  if (!Array.isArray(points)) return { samples, unreadable };
  for (const p of points as { t_ms?: unknown; data?: unknown; damaged?: unknown }[]) {
    if (!p || typeof p.t_ms !== 'number' || typeof p.data !== 'string' || Array.isArray(p.damaged)) {
      unreadable += 1;
      continue;
    }
    let d: unknown;
    try {
      d = JSON.parse(p.data);
    } catch {
      unreadable += 1;
      continue;
    }
    const s = d as GexSample;
    if (!s || typeof s.s !== 'number' || !Array.isArray(s.r)) {
      unreadable += 1;
      continue;
    }
    if (s.e !== expiration) continue;
    samples.push({ t: p.t_ms, sample: s });
  }
  return { samples, unreadable };
}

/** One frame of the options stream: quotes, greeks, open interest and the underlying's trades. */
export interface FrameEvent {
  quotes?: { symbol: string; bid: number; ask: number }[];
  greeks?: { symbol: string; delta: number; volatility: number; gamma: number }[];
  summaries?: { symbol: string; open_interest: number }[];
  trades?: { symbol: string; price: number }[];
}

/** Folds one frame into the live maps; answers whether anything was read. */
export function mergeFrame(
  maps: LiveMaps,
  spot: { current: number | null },
  underlying: string,
  f: FrameEvent | null | undefined,
): boolean {
  if (!f || typeof f !== 'object') return false;
  for (const x of f.quotes ?? []) maps.quotes.set(x.symbol, { bid: x.bid, ask: x.ask });
  for (const x of f.greeks ?? [])
    maps.greeks.set(x.symbol, { delta: x.delta, volatility: x.volatility, gamma: x.gamma });
  for (const x of f.summaries ?? []) maps.openInterest.set(x.symbol, x.open_interest);
  for (const x of f.trades ?? []) if (x.symbol === underlying) spot.current = x.price;
  return true;
}
