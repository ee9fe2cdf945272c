// The best bid and ask of a data symbol as they change: Kraken products (and the tastytrade
// crypto pairs that Kraken's book prices) from the latest book snapshot, everything else
// from tastytrade's quotes. Only usable quotes arrive: bid above 0 and ask above bid.
import { listen } from '../bridge/bridge';
import { bookRoute, subscribeKrakenBook } from './bookFeeds';

export interface Quote {
  bid: number;
  ask: number;
}

const usable = (bid: number, ask: number) => bid > 0 && ask > bid && Number.isFinite(ask);

/** A "tasty-quote" payload for the symbol as a usable quote, else null. */
export function quoteFor(payload: unknown, dbSymbol: string): Quote | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as { symbol?: unknown; bid?: unknown; ask?: unknown };
  if (p.symbol !== dbSymbol || typeof p.bid !== 'number' || typeof p.ask !== 'number') return null;
  return usable(p.bid, p.ask) ? { bid: p.bid, ask: p.ask } : null;
}

/** Calls `onQuote` with each usable quote of the symbol; the answer stops the delivery. */
export function quoteFeed(dbSymbol: string, onQuote: (q: Quote) => void): () => void {
  const route = bookRoute(dbSymbol);
  if (route.venue === 'kraken') {
    return subscribeKrakenBook(route.product, (b) => {
      const bid = b.bids[0]?.price ?? 0;
      const ask = b.asks[0]?.price ?? 0;
      if (usable(bid, ask)) onQuote({ bid, ask });
    });
  }
  return listen('tasty-quote', (e) => {
    const q = quoteFor(e.payload, dbSymbol);
    if (q) onQuote(q);
  });
}
