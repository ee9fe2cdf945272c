// The live Kraken book of the focused chart, shared by the ladder, the depth heatmap, the
// order-flow views and the quote; the per-product trade tape; and the recorded book
// history. One book per window: starting another product keeps the one event
// subscription and asks the backend for the new product.
//
// Everything that arrives from an event is checked before anyone sees it: a level that is
// not a [price, size] pair of finite numbers above zero (or a {price, size} record of the
// same) is dropped, and so is a trade without a finite positive price and size.

import { invoke, listen, type Unlisten } from '../../bridge/bridge';
import type { BookLevel, BookSnapshot } from '../../market/instruments';

export interface KrakenTrade {
  product: string;
  price: number;
  qty: number;
  side: 'buy' | 'sell';
  /** Unix milliseconds. */
  time: number;
}

/**
 * One recorded book column as the heatmap reads it: its time (Unix milliseconds), the
 * span of time it stands for (`w`, milliseconds: 60,000 for a minute column, 5,000 for a
 * recent one), the mid and [price, size] levels.
 */
export interface BookHistCol {
  t: number;
  mid: number;
  w: number;
  levels: Array<[number, number]>;
}

type Listener = (book: BookSnapshot) => void;

const positive = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;

/** A level from the wire: a [price, size] pair or a {price, size} record, both positive. */
function levelOf(raw: unknown): BookLevel | null {
  if (Array.isArray(raw)) {
    if (raw.length !== 2 || !positive(raw[0]) || !positive(raw[1])) return null;
    return { price: raw[0], size: raw[1] };
  }
  if (raw && typeof raw === 'object') {
    const r = raw as { price?: unknown; size?: unknown };
    if (!positive(r.price) || !positive(r.size)) return null;
    return { price: r.price, size: r.size };
  }
  return null;
}

export function levelsOf(raw: unknown): BookLevel[] {
  if (!Array.isArray(raw)) return [];
  const out: BookLevel[] = [];
  for (const r of raw) {
    const l = levelOf(r);
    if (l) out.push(l);
  }
  return out;
}

const state = {
  product: null as string | null,
  book: null as BookSnapshot | null,
  heat: null as BookSnapshot | null,
  bookListeners: new Set<Listener>(),
  heatListeners: new Set<Listener>(),
  unlisten: null as Unlisten | null,
};

function call(set: Set<Listener>, book: BookSnapshot): void {
  for (const l of [...set]) {
    try {
      l(book);
    } catch (e) {
      console.error(e);
    }
  }
}

interface BookEvent {
  product?: unknown;
  last?: unknown;
  bids?: unknown;
  asks?: unknown;
  heat_bids?: unknown;
  heat_asks?: unknown;
}

function onBookEvent(p: BookEvent | null | undefined): void {
  if (!p || typeof p !== 'object' || p.product !== state.product || state.product === null) return;
  const last = typeof p.last === 'number' && Number.isFinite(p.last) ? p.last : 0;
  const book: BookSnapshot = { last, bids: levelsOf(p.bids), asks: levelsOf(p.asks) };
  state.book = book;
  // Both heat lists, even empty ones, replace the plain levels for the heatmap.
  state.heat =
    Array.isArray(p.heat_bids) && Array.isArray(p.heat_asks)
      ? { last, bids: levelsOf(p.heat_bids), asks: levelsOf(p.heat_asks) }
      : book;
  call(state.bookListeners, book);
  call(state.heatListeners, state.heat);
}

// The started book's stream went "down": the last book is passed on again marked stale,
// until the next live one.
function onStatus(status: unknown): void {
  if (status !== 'down' || !state.book || state.book.stale) return;
  state.book = { ...state.book, stale: true };
  if (state.heat) state.heat = { ...state.heat, stale: true };
  call(state.bookListeners, state.book);
  if (state.heat) call(state.heatListeners, state.heat);
}

/** Starts the live book of one product; the same product again does nothing. */
export async function startKrakenBook(product: string): Promise<void> {
  if (product === state.product) return;
  state.product = product;
  state.book = null;
  state.heat = null;
  if (!state.unlisten) {
    const offBook = listen<BookEvent>('kraken-book', (e) => onBookEvent(e.payload));
    const offStatus = listen<unknown>('kraken-book-status', (e) => onStatus(e.payload));
    state.unlisten = () => {
      offBook();
      offStatus();
    };
  }
  await invoke('kraken_book_start', { product });
}

export function stopKrakenBook(): void {
  state.product = null;
  state.book = null;
  state.heat = null;
  state.unlisten?.();
  state.unlisten = null;
  invoke('kraken_book_stop').catch(() => {});
}

function adder(set: Set<Listener>, current: () => BookSnapshot | null) {
  return (listener: Listener): (() => void) => {
    set.add(listener);
    const now = current();
    if (now) listener(now);
    return () => {
      set.delete(listener);
    };
  };
}

/** Every new book of the started product, best levels first; the last one at once. */
export const onKrakenBook = adder(state.bookListeners, () => state.book);
/** The heat levels of every new book (the plain levels when the event has none). */
export const onKrakenHeat = adder(state.heatListeners, () => state.heat);

export function currentKrakenBook(): BookSnapshot | null {
  return state.book;
}

export function currentKrakenProduct(): string | null {
  return state.product;
}

function tradeOf(raw: unknown): KrakenTrade | null {
  if (!raw || typeof raw !== 'object') return null;
  const t = raw as Record<string, unknown>;
  if (typeof t.product !== 'string' || !positive(t.price) || !positive(t.qty)) return null;
  if (t.side !== 'buy' && t.side !== 'sell') return null;
  if (typeof t.time !== 'number' || !Number.isFinite(t.time)) return null;
  return { product: t.product, price: t.price, qty: t.qty, side: t.side, time: t.time };
}

/** Each trade of one product from the "kraken-trade" batches; the answer unsubscribes. */
export function onKrakenTrades(product: string, handler: (t: KrakenTrade) => void): () => void {
  const off = listen<unknown>('kraken-trade', (e) => {
    if (!Array.isArray(e.payload)) return;
    for (const raw of e.payload) {
      const t = tradeOf(raw);
      if (t && t.product === product) handler(t);
    }
  });
  return off;
}

/** The recorded book rows of a product, oldest first; nothing when the command fails. */
export async function krakenBookHistory(product: string): Promise<BookHistCol[]> {
  try {
    const rows = await invoke<unknown>('kraken_book_history', { product });
    if (!Array.isArray(rows)) return [];
    const out: BookHistCol[] = [];
    for (const r of rows) {
      if (!r || typeof r !== 'object') continue;
      const row = r as { t?: unknown; mid?: unknown; w?: unknown; levels?: unknown };
      if (!positive(row.mid) || !positive(row.w)) continue;
      if (typeof row.t !== 'number' || !Number.isFinite(row.t)) continue;
      const levels = levelsOf(row.levels).map((l): [number, number] => [l.price, l.size]);
      out.push({ t: row.t, mid: row.mid, w: row.w, levels });
    }
    return out;
  } catch {
    return [];
  }
}

// ---- product maps ----------------------------------------------------------------------

export function krakenProductOf(dbSymbol: string): string | null {
  return dbSymbol.startsWith('kraken:') ? dbSymbol.slice('kraken:'.length) : null;
}

/** The product whose Kraken book serves an instrument: a perpetual or a tastytrade spot pair. */
export function bookProductOf(dbSymbol: string): string | null {
  const k = krakenProductOf(dbSymbol);
  if (k !== null) return k;
  return dbSymbol.startsWith('tt:') ? dbSymbol.slice('tt:'.length) : null;
}

/** The coin of a Kraken perpetual ("kraken:PF_XBTUSD" → "BTC"), else null. */
export function perpCoinOf(dbSymbol: string): string | null {
  const m = /^kraken:PF_(.+)USD$/.exec(dbSymbol);
  if (!m) return null;
  return m[1] === 'XBT' ? 'BTC' : m[1];
}

/** Forgets the book state; for tests. */
export function resetKrakenBookForTests(): void {
  state.unlisten?.();
  state.unlisten = null;
  state.product = null;
  state.book = null;
  state.heat = null;
  state.bookListeners.clear();
  state.heatListeners.clear();
}
