// The tracker's model: accounts held elsewhere (stored under lodestone.tracked), the merge
// of a typed-in holding, the price key of every holding, and the rows and totals the page
// draws. Pure apart from the storage reads and writes.
import { keepCorrupt, parseStoredList, readText, writeText } from '../../kit/persist';
import { findInstrument, pointValue } from '../../market/instruments';

export const TRACKED_KEY = 'lodestone.tracked';
export const POLL_MS = 10_000;
/** The owner name under which the page's holdings are kept priced. */
export const PRICE_OWNER = 'tracker';

export interface TrackedHolding {
  symbol: string;
  qty: number;
  avg: number;
}
export interface TrackedAccount {
  id: string;
  name: string;
  snapshotAt: number;
  holdings: TrackedHolding[];
}
export interface LiveHolding {
  symbol: string;
  qty: number;
  avg: number;
  dbSymbol?: string;
  /** The broker's position feed is down: its last figure, not a live one. */
  stale?: boolean;
  /** The broker has not confirmed it: the nearest flat it can be. */
  unconfirmed?: boolean;
  /** What the broker is being asked meanwhile. */
  asked?: string;
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function holdingOf(v: unknown): TrackedHolding | undefined {
  if (!isObj(v) || typeof v.symbol !== 'string' || !finite(v.qty) || !finite(v.avg)) return undefined;
  return { symbol: v.symbol, qty: v.qty, avg: v.avg };
}

function accountOf(v: unknown): TrackedAccount | undefined {
  if (!isObj(v) || typeof v.id !== 'string' || typeof v.name !== 'string' || !finite(v.snapshotAt)) return undefined;
  if (!Array.isArray(v.holdings)) return undefined;
  const holdings: TrackedHolding[] = [];
  for (const h of v.holdings) {
    const ok = holdingOf(h);
    if (!ok) return undefined;
    holdings.push(ok);
  }
  return { id: v.id, name: v.name, snapshotAt: v.snapshotAt, holdings };
}

/**
 * The stored accounts. Damaged text is copied aside and gives every whole account; an
 * element that fails the check is dropped, and the stored text is then copied aside too.
 */
export function readTracked(): TrackedAccount[] {
  const text = readText(TRACKED_KEY);
  if (text === null) return [];
  const { items, whole } = parseStoredList(text);
  const out: TrackedAccount[] = [];
  for (const e of items) {
    const a = accountOf(e);
    if (a) out.push(a);
  }
  if (!whole || out.length !== items.length) keepCorrupt(TRACKED_KEY);
  return out;
}

export function writeTracked(list: readonly TrackedAccount[]): void {
  writeText(TRACKED_KEY, JSON.stringify(list));
}

export const newAccount = (name: string, now: number): TrackedAccount => ({
  id: `trk-${now.toString(36)}`,
  name: name.trim(),
  snapshotAt: now,
  holdings: [],
});

/** Whether the add form may add: a symbol, a non-zero quantity and a positive average cost. */
export function canAdd(symbol: string, qty: string, avg: string): boolean {
  const q = qty.trim() === '' ? NaN : Number(qty);
  const a = avg.trim() === '' ? NaN : Number(avg);
  return symbol.trim() !== '' && Number.isFinite(q) && q !== 0 && Number.isFinite(a) && a > 0;
}

/**
 * Adds a holding. One already held merges into a quantity-weighted average; a merge that
 * brings the quantity to 0 closes the position, so the holding goes.
 */
export function addHolding(a: TrackedAccount, symbol: string, qty: number, avg: number, now: number): TrackedAccount {
  const sym = symbol.trim().toUpperCase();
  const i = a.holdings.findIndex((h) => h.symbol === sym);
  let holdings: TrackedHolding[];
  if (i < 0) holdings = [...a.holdings, { symbol: sym, qty, avg }];
  else {
    const old = a.holdings[i];
    const sum = old.qty + qty;
    holdings =
      sum === 0
        ? a.holdings.filter((_, k) => k !== i)
        : a.holdings.map((h, k) =>
            k === i ? { symbol: sym, qty: sum, avg: (old.avg * old.qty + avg * qty) / sum } : h,
          );
  }
  return { ...a, holdings, snapshotAt: now };
}

/** Drops every holding of the symbol; the snapshot time stays. */
export const removeHolding = (a: TrackedAccount, symbol: string): TrackedAccount => ({
  ...a,
  holdings: a.holdings.filter((h) => h.symbol !== symbol),
});

/** The registry key a live holding is priced under. */
export const livePriceKey = (h: LiveHolding): string =>
  h.dbSymbol || findInstrument(h.symbol)?.dbSymbol || `stock:${h.symbol}`;
/** A typed-in holding is always priced as a stock. */
export const typedPriceKey = (symbol: string): string => `stock:${symbol}`;

export interface Row {
  key: string;
  symbol: string;
  qty: number;
  avg: number;
  last?: number;
  pv: number;
  account: string;
  typed: boolean;
  unconfirmed?: boolean;
  asked?: string;
}

export type PriceOf = (key: string) => number | undefined;

/** A registry price that is a finite number above 0, else none. */
export function usablePrice(v: unknown): number | undefined {
  return finite(v) && v > 0 ? v : undefined;
}

export function liveRows(broker: string, account: string, holdings: readonly LiveHolding[], price: PriceOf): Row[] {
  return holdings.map((h) => ({
    key: `${broker}:${h.symbol}`,
    symbol: h.symbol,
    qty: h.qty,
    avg: h.avg,
    last: usablePrice(price(livePriceKey(h))),
    pv: pointValue(h.symbol),
    account,
    typed: false,
    ...(h.unconfirmed && { unconfirmed: true }),
    ...(h.unconfirmed && h.asked && { asked: h.asked }),
  }));
}

export function trackedRows(a: TrackedAccount, price: PriceOf): Row[] {
  return a.holdings.map((h) => ({
    key: `${a.id}:${h.symbol}`,
    symbol: h.symbol,
    qty: h.qty,
    avg: h.avg,
    last: usablePrice(price(typedPriceKey(h.symbol))),
    pv: pointValue(h.symbol),
    account: a.name,
    typed: true,
  }));
}

export const marketValue = (r: Row): number | undefined => (r.last === undefined ? undefined : r.qty * r.last * r.pv);
export const unrealized = (r: Row): number | undefined =>
  r.last === undefined ? undefined : r.qty * (r.last - r.avg) * r.pv;
/** Signed by the side: a short gains as the price falls below its average. */
export const unrealizedPct = (r: Row): number | undefined =>
  r.last === undefined || r.avg === 0 ? undefined : ((r.last - r.avg) / r.avg) * (r.qty < 0 ? -1 : 1);
export const costBasis = (r: Row): number => r.qty * r.avg;

export interface Totals {
  value: number;
  pnl: number;
  unpriced: number;
}

export function totals(rows: readonly Row[]): Totals {
  const t: Totals = { value: 0, pnl: 0, unpriced: 0 };
  for (const r of rows) {
    const v = marketValue(r);
    const u = unrealized(r);
    if (v === undefined || u === undefined) t.unpriced += 1;
    else {
      t.value += v;
      t.pnl += u;
    }
  }
  return t;
}

/** Every price key of the holdings, for the live-price layer. */
export function priceKeys(live: readonly { holdings: readonly LiveHolding[] }[], tracked: readonly TrackedAccount[]) {
  const keys = new Set<string>();
  for (const b of live) for (const h of b.holdings) keys.add(livePriceKey(h));
  for (const a of tracked) for (const h of a.holdings) keys.add(typedPriceKey(h.symbol));
  return [...keys].sort();
}

/** "+1.23%" of a fraction. */
export const pctText = (v: number): string => `${v >= 0 ? '+' : ''}${(v * 100).toFixed(2)}%`;

/** "03/07" of a snapshot time, in the local zone. */
export const snapText = (t: number): string =>
  new Date(t).toLocaleDateString('en-US', { month: '2-digit', day: '2-digit' });
