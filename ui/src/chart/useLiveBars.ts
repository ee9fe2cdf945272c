// The live-bar path of a view: every bar the chart data delivers goes through one
// LiveBarPath (alert check, the router's mark, then a coalesced fold into the one-minute
// bars, where bad ticks and backfills are sorted out), and each applied bar redraws.
import { useEffect, useMemo } from 'react';
import type { ChartData } from '../market/marketData';
import { coalesced } from '../settings/store';
import { LiveBarPath, markFromChart } from './chartLive';
import type { ChartRefs } from './chartRefs';
import type { ChartAlerts } from './useAlerts';

export interface LiveInputs {
  marketData: ChartData;
  dbSymbol: string;
  /** Bumped when the data sources change: the subscription starts again. */
  dataEpoch: number;
  refresh: () => void;
  alerts: ChartAlerts;
}

/** Subscribes the view to its live bars; a new symbol or data epoch starts a fresh path. */
export function useLiveBars(refs: ChartRefs, inputs: LiveInputs): void {
  const { marketData, dbSymbol, dataEpoch, refresh, alerts } = inputs;

  const path = useMemo(() => {
    let apply: () => void = () => {};
    const p = new LiveBarPath({
      getBars: () => refs.bars.current,
      setBars: (bars, backfilled) => {
        refs.bars.current = bars;
        if (backfilled) refs.ho.current.marker = '';
      },
      loadedSymbol: () => refs.loaded.current,
      symbol: () => refs.inst.current.symbol,
      replaying: () => refs.replay.current !== null,
      checkAlert: (symbol, close) => alerts.check(symbol, close),
      mark: markFromChart,
      schedule: () => apply(),
      applied: (close) => {
        refs.onPrice.current?.(close);
        refresh();
      },
      // The chart data stops calling its bars demo once the real source trades.
      replaceDemo: (bar) => {
        if (!refs.demo.current || marketData.isDemo()) return false;
        refs.demo.current = false;
        refs.bars.current = [bar];
        refs.ho.current.marker = '';
        return true;
      },
    });
    apply = coalesced(() => p.apply(), 'chart');
    return p;
  }, [refs, refresh, alerts, marketData]);

  useEffect(() => {
    path.reset();
    const stop = marketData.subscribe((bar) => path.receive(bar));
    return () => stop();
  }, [dbSymbol, dataEpoch, marketData, path]);
}
