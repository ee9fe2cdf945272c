// The order-flow trade feed of one instrument: every trade classified as a buy or a sell,
// and the quotes it was classified against. Kraken products bring their own sides; the
// Rithmic and tastytrade streams are classified from the quote midpoint when a trade
// carries no side. Other sources (Databento, Alpaca, polling) give nothing, and a trade
// that cannot be classified is dropped rather than guessed.
import { listen } from '../../bridge/bridge';
import { chooseStreamSource, type StreamSource } from '../../market/instruments';
import { krakenFlow, type FlowTrade } from '../../market/krakenFlow';

export type { FlowTrade } from '../../market/krakenFlow';

export interface FlowQuote {
  bid: number;
  ask: number;
  bidSize: number;
  askSize: number;
}

export interface FeedHandlers {
  trade?: (t: FlowTrade) => void;
  quote?: (q: FlowQuote) => void;
}

const positive = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;
const sizeOf = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) && x >= 0 ? x : 0);

/** The Kraken product behind a data symbol ("kraken:" or "tt:"), else null. */
export function flowProductOf(dbSymbol: string): string | null {
  if (dbSymbol.startsWith('kraken:')) return dbSymbol.slice('kraken:'.length);
  if (dbSymbol.startsWith('tt:')) return dbSymbol.slice('tt:'.length);
  return null;
}

/**
 * Classifies the broker stream of one symbol: quotes remembered when valid, trades given
 * the event's side or the side of the quote midpoint. Answers the two event handlers.
 */
export function streamClassifier(dbSymbol: string, h: FeedHandlers) {
  let quote: { bid: number; ask: number } | null = null;
  return {
    quote(p: unknown): void {
      if (!p || typeof p !== 'object') return;
      const q = p as Record<string, unknown>;
      if (q.symbol !== dbSymbol || !positive(q.bid) || !positive(q.ask) || !(q.ask > q.bid)) return;
      quote = { bid: q.bid, ask: q.ask };
      h.quote?.({ bid: q.bid, ask: q.ask, bidSize: sizeOf(q.bidSize), askSize: sizeOf(q.askSize) });
    },
    trade(p: unknown): void {
      if (!p || typeof p !== 'object') return;
      const t = p as Record<string, unknown>;
      if (t.symbol !== dbSymbol || !positive(t.price) || !positive(t.size)) return;
      if (typeof t.time !== 'number' || !Number.isFinite(t.time)) return;
      let side: 'buy' | 'sell';
      if (t.side === 'buy' || t.side === 'sell') side = t.side;
      else if (quote) side = t.price >= (quote.bid + quote.ask) / 2 ? 'buy' : 'sell';
      else return;
      h.trade?.({ price: t.price, qty: t.size, side, time: t.time * 1000 });
    },
  };
}

export interface FeedDeps {
  choose: (dbSymbol: string) => Promise<StreamSource>;
  listen: (event: string, handler: (e: { payload: unknown }) => void) => () => void;
}

const defaultDeps: FeedDeps = { choose: chooseStreamSource, listen };

/** Opens the feed; the answer stops it, releasing also subscriptions that complete later. */
export function openFlowFeed(dbSymbol: string, h: FeedHandlers, deps: FeedDeps = defaultDeps): () => void {
  const product = flowProductOf(dbSymbol);
  const offs: Array<() => void> = [];
  let stopped = false;
  const stop = () => {
    stopped = true;
    for (const off of offs.splice(0)) {
      try {
        off();
      } catch {
        // already gone
      }
    }
  };
  if (product !== null) {
    const k = krakenFlow();
    if (h.trade) {
      const onTrade = h.trade;
      offs.push(k.trades(product, onTrade));
    }
    if (h.quote) {
      const onQuote = h.quote;
      // Quotes need the product's book running (a detached window has no focus to start it).
      offs.push(k.ensure(product));
      offs.push(
        k.book((b) => {
          if (k.product() !== product) return;
          const bid = b.bids[0];
          const ask = b.asks[0];
          if (!bid || !ask || !positive(bid.price) || !(ask.price > bid.price)) return;
          onQuote({ bid: bid.price, ask: ask.price, bidSize: bid.size, askSize: ask.size });
        }),
      );
    }
    return stop;
  }
  void deps
    .choose(dbSymbol)
    .catch(() => null)
    .then((src) => {
      if (stopped || !src || (src.source !== 'rithmic' && src.source !== 'tasty')) return;
      const c = streamClassifier(dbSymbol, h);
      offs.push(deps.listen(`${src.source}-quote`, (e) => c.quote(e.payload)));
      offs.push(deps.listen(`${src.source}-trade`, (e) => c.trade(e.payload)));
      if (stopped) stop();
    });
  return stop;
}
