// The inside market over the chart: a line at the best bid and one at the best ask, fed by
// the instrument's quotes. A tight market (1.5 ticks or less) shows neither line, since two
// lines on top of the last price would only hide it.
import { useEffect } from 'react';
import type { Chart } from 'klinecharts';
import { quoteFeed, type Quote } from '../../market/quoteFeed';
import { coalesced } from '../../settings/store';
import type { ChartRefs } from '../chartRefs';
import { showsInsideMarket } from './marks';

export const INSIDE_GROUP = 'insideMarket';
const BID_COLOR = '#26a69a';
const ASK_COLOR = '#ef5350';

export { quoteFor, type Quote } from '../../market/quoteFeed';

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
    const apply = coalesced((quote: Quote) => {
      const chart = refs.chart.current;
      const bars = refs.bars.current;
      if (!live || !chart || bars.length === 0) return;
      lines.update(chart, quote, tick, bars[bars.length - 1].time * 1000);
    });
    const off = quoteFeed(dbSymbol, apply);
    return () => {
      live = false;
      off();
      lines.clear(refs.chart.current);
    };
  }, [refs, on, hasBars, dbSymbol, tick, dataEpoch]);
}
