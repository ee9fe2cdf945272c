// The inside market over the chart: a line at the best bid and one at the best ask, fed by
// the Kraken book for Kraken and tastytrade crypto products and by the tastytrade quote
// events for everything else. A tight market (1.5 ticks or less) shows neither line, since two
// lines on top of the last price would only hide it.
import { useEffect } from 'react';
import type { Chart } from 'klinecharts';
import { listen } from '../../bridge/bridge';
import type { BookSnapshot } from '../../market/instruments';
import { krakenFlow, type KrakenFlowSource } from '../../market/krakenFlow';
import { quoteFor, type Quote } from '../../market/quoteFeed';
import { coalesced } from '../../settings/store';
import type { ChartRefs } from '../chartRefs';
import { onDrawingsCleared } from '../drawing/cleared';
import { flowProductOf } from '../orderflow/feed';
import { showsInsideMarket } from './marks';

export const INSIDE_GROUP = 'insideMarket';
const BID_COLOR = '#26a69a';
const ASK_COLOR = '#ef5350';

export { quoteFor, type Quote } from '../../market/quoteFeed';

/** The best bid and ask of a book as a usable quote (bid above 0, ask above bid), else null. */
export function bookQuote(book: BookSnapshot): Quote | null {
  const bid = book.bids[0]?.price;
  const ask = book.asks[0]?.price;
  if (typeof bid !== 'number' || typeof ask !== 'number') return null;
  return bid > 0 && ask > bid && Number.isFinite(ask) ? { bid, ask } : null;
}

/**
 * Follows the quotes of one instrument: a Kraken or tastytrade crypto product through the
 * Kraken book (started when none runs yet, and stopped again if this started it), anything
 * else through the "tasty-quote" events. Answers the unsubscribe.
 */
export function followQuotes(
  dbSymbol: string,
  onQuote: (q: Quote) => void,
  deps: { kraken: () => KrakenFlowSource; listen: typeof listen } = { kraken: krakenFlow, listen },
): () => void {
  const product = flowProductOf(dbSymbol);
  if (product === null) {
    return deps.listen('tasty-quote', (e) => {
      const q = quoteFor(e.payload, dbSymbol);
      if (q) onQuote(q);
    });
  }
  const k = deps.kraken();
  const release = k.ensure(product);
  const off = k.book((b) => {
    // The window's one book may belong to another product (the focused chart's).
    if (k.product() !== product) return;
    const q = bookQuote(b);
    if (q) onQuote(q);
  });
  return () => {
    off();
    release();
  };
}

/** The two lines' ids while they exist; moves them, creates them once, or removes them. */
export class InsideMarketLines {
  private ids: { bid: string; ask: string } | null = null;

  update(chart: Chart, quote: Quote, tick: number, time: number): void {
    if (!showsInsideMarket(quote.bid, quote.ask, tick)) {
      this.clear(chart);
      return;
    }
    try {
      if (this.ids) {
        chart.overrideOverlay({ id: this.ids.bid, points: [{ timestamp: time, value: quote.bid }] });
        chart.overrideOverlay({ id: this.ids.ask, points: [{ timestamp: time, value: quote.ask }] });
        return;
      }
      const line = (value: number, color: string) =>
        chart.createOverlay({
          name: 'horizontalStraightLine',
          groupId: INSIDE_GROUP,
          lock: true,
          needDefaultPointFigure: false,
          points: [{ timestamp: time, value }],
          styles: { line: { color, size: 1, style: 'dashed', dashedValue: [4, 4] } },
        });
      const bid = line(quote.bid, BID_COLOR);
      const ask = line(quote.ask, ASK_COLOR);
      if (typeof bid === 'string' && typeof ask === 'string') this.ids = { bid, ask };
      else this.clear(chart);
    } catch {
      // the next quote tries again
      this.clear(chart);
    }
  }

  /** The lines were removed by someone else: the next update creates them again. */
  forget(): void {
    this.ids = null;
  }

  clear(chart: Chart | null): void {
    this.ids = null;
    try {
      chart?.removeOverlay({ groupId: INSIDE_GROUP });
    } catch {
      // the chart is gone
    }
  }
}

export function useInsideMarket(
  refs: ChartRefs,
  opts: { on: boolean; hasBars: boolean; dbSymbol: string; tick: number; dataEpoch: number },
): void {
  const { on, hasBars, dbSymbol, tick, dataEpoch } = opts;
  useEffect(() => {
    if (!on || !hasBars) return;
    const lines = new InsideMarketLines();
    let live = true;
    let last: Quote | null = null;
    const draw = (quote: Quote) => {
      const chart = refs.chart.current;
      const bars = refs.bars.current;
      if (!live || !chart || bars.length === 0) return;
      last = quote;
      lines.update(chart, quote, tick, bars[bars.length - 1].time * 1000);
    };
    const off = followQuotes(dbSymbol, coalesced(draw, 'chart'));
    const chart = refs.chart.current;
    const offCleared = chart
      ? onDrawingsCleared(chart, () => {
          lines.forget();
          if (last) draw(last);
        })
      : () => {};
    return () => {
      live = false;
      offCleared();
      off();
      lines.clear(refs.chart.current);
    };
  }, [refs, on, hasBars, dbSymbol, tick, dataEpoch]);
}
