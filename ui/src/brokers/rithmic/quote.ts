// The Rithmic inside market of a symbol, as the order panels trade at it: the ticker
// session's own best bid and offer ("rithmic-quote"), else the best levels of its depth
// snapshot ("rithmic-book"), each only while fresh. Both events name the symbol the session
// was started for (the chart's data symbol), so a lookup by data symbol finds only its own.
// A stream that goes "down" takes them all away: a dead session's prices are never traded at.

import { insideShell, listen } from '../../bridge/bridge';

/** A quote or book older than this no longer counts: the session may be gone. */
export const RITHMIC_FRESH_MS = 15_000;

interface Inside {
  bid: number;
  ask: number;
  at: number;
}

const quotes = new Map<string, Inside>();
const books = new Map<string, Inside>();
let stop: (() => void) | null = null;

const usable = (bid: unknown, ask: unknown): boolean =>
  typeof bid === 'number' && typeof ask === 'number' && bid > 0 && ask > bid && Number.isFinite(ask);

/** Takes one "rithmic-quote" payload. */
export function onRithmicQuote(p: unknown, now = Date.now()): void {
  const q = p as { symbol?: unknown; bid?: unknown; ask?: unknown } | null;
  if (!q || typeof q.symbol !== 'string' || !usable(q.bid, q.ask)) return;
  quotes.set(q.symbol, { bid: q.bid as number, ask: q.ask as number, at: now });
}

const bestPrice = (side: unknown): unknown =>
  Array.isArray(side) && side.length > 0 ? (side[0] as { price?: unknown } | null)?.price : undefined;

/** Takes one "rithmic-book" payload: its best bid and ask levels. */
export function onRithmicBook(p: unknown, now = Date.now()): void {
  const b = p as { product?: unknown; bids?: unknown; asks?: unknown } | null;
  if (!b || typeof b.product !== 'string') return;
  const bid = bestPrice(b.bids);
  const ask = bestPrice(b.asks);
  if (!usable(bid, ask)) return;
  books.set(b.product, { bid: bid as number, ask: ask as number, at: now });
}

/** Takes one "rithmic-stream" state: on "down" no quote or book counts any more. */
export function onRithmicStream(state: unknown): void {
  if (state !== 'down') return;
  quotes.clear();
  books.clear();
}

/** Listens to the ticker session's quotes and books for the window's life (inside the shell). */
export function startRithmicQuotes(): void {
  if (stop || !insideShell()) return;
  const offQuote = listen<unknown>('rithmic-quote', (e) => onRithmicQuote(e.payload));
  const offBook = listen<unknown>('rithmic-book', (e) => onRithmicBook(e.payload));
  const offStream = listen<unknown>('rithmic-stream', (e) => onRithmicStream(e.payload));
  stop = () => {
    offQuote();
    offBook();
    offStream();
  };
}

/** The fresh Rithmic quote of a data symbol, else its fresh book's best levels, else nothing. */
export function rithmicInside(symbol: string, now = Date.now()): { bid: number; ask: number } | undefined {
  for (const m of [quotes, books]) {
    const v = m.get(symbol);
    if (v && now - v.at <= RITHMIC_FRESH_MS) return { bid: v.bid, ask: v.ask };
  }
  return undefined;
}

export function resetRithmicQuotesForTests(): void {
  stop?.();
  stop = null;
  quotes.clear();
  books.clear();
}
