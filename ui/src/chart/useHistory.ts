// The view's one-minute history. A symbol with bars in memory paints them at once;
// otherwise two recent days are asked for a quick first paint. The full history then
// merges with whatever arrived meanwhile (newer bars kept) and hands over in full. Day,
// week and month timeframes add the symbol's deep daily bars.
import { useEffect, useRef, useState } from 'react';
import { appendNewerBars } from '../market/instruments';
import { cachedHistory, loadDailyBars, loadTwoDayHistory, type ChartData } from '../market/marketData';
import type { ChartRefs } from './chartRefs';
import { MINUTES_PER_DAY } from './timeframes';
import type { ChartAlerts } from './useAlerts';

export interface HistoryInputs {
  marketData: ChartData;
  dbSymbol: string;
  /** Bumped when the data sources change: the history loads again. */
  dataEpoch: number;
  refresh: () => void;
  alerts: ChartAlerts;
}

/** What the view tells of its history: whether the bars are demo bars, and why the load fell back. */
export interface HistoryView {
  demo: boolean;
  notice: string | undefined;
}

/**
 * The notice a view shows after its history load fell back: the failure's own text ("no
 * history for ES.v.0 (Databento did not answer in 60 s)"), after what it draws instead
 * unless its DEMO DATA badge already says so. Nothing when the load gave no failure to tell.
 */
export function fallbackNotice(a: { demo: boolean; bars: number; name: string; reason: string | undefined }) {
  if (a.reason === undefined) return undefined;
  if (a.demo) return a.reason;
  return `${a.bars > 0 ? 'Cached bars shown' : `No bars for ${a.name}`} — ${a.reason}`;
}

/** Loads the history of the view's symbol; tells whether the bars shown are demo bars, and why. */
export function useHistory(refs: ChartRefs, inputs: HistoryInputs): HistoryView {
  const { marketData, dbSymbol, dataEpoch, refresh, alerts } = inputs;
  const [view, setView] = useState<HistoryView>({ demo: false, notice: undefined });
  const runRef = useRef(0);

  useEffect(() => {
    const run = ++runRef.current;
    const inst = refs.inst.current;
    const symbol = inst.symbol;
    const db = inst.dbSymbol;
    refs.ho.current.marker = '';
    refs.cache.current = null;
    if (refs.deep.current && refs.deep.current.symbol !== symbol) refs.deep.current = null;
    const cached = cachedHistory(db);
    const shownCached = !!cached && cached.length > 0;
    let historyIn = false;
    if (shownCached) {
      refs.bars.current = cached;
      refs.loaded.current = symbol;
      refs.onPrice.current?.(cached[cached.length - 1].close);
    } else {
      refs.bars.current = [];
      refs.loaded.current = symbol;
      void loadTwoDayHistory(db).then((recent) => {
        if (run !== runRef.current || historyIn || recent.length === 0 || refs.inst.current.symbol !== symbol) return;
        refs.ho.current.marker = '';
        refs.bars.current = appendNewerBars(recent, refs.bars.current);
        refs.onPrice.current?.(recent[recent.length - 1].close);
        refresh();
      });
    }
    refresh();
    const started = performance.now();
    void marketData.loadHistory().then((history) => {
      if (run !== runRef.current) return;
      historyIn = true;
      const ms = Math.round(performance.now() - started);
      console.info(
        `[perf] ${symbol} history: ${ms}ms (${history.length} bars${shownCached ? ', cached paint shown meanwhile' : ''})`,
      );
      refs.ho.current.marker = '';
      refs.loaded.current = symbol;
      refs.bars.current = appendNewerBars(history, refs.bars.current);
      const demo = marketData.isDemo();
      const notice = fallbackNotice({
        demo,
        bars: history.length,
        name: inst.name,
        reason: marketData.fallbackReason(),
      });
      setView((v) => (v.demo === demo && v.notice === notice ? v : { demo, notice }));
      if (history.length > 0) {
        const close = history[history.length - 1].close;
        alerts.setPrice(symbol, close);
        refs.onPrice.current?.(close);
      }
      refresh();
    });
  }, [refs, dbSymbol, dataEpoch, marketData, refresh, alerts]);

  useEffect(() => () => marketData.dispose(), [marketData]);

  return view;
}

export interface TimeframeInputs {
  tf: number;
  chartReady: boolean;
  symbol: string;
  dbSymbol: string;
  refresh: () => void;
}

/** Redraws on a timeframe change, and brings the deep daily bars for day, week and month bars. */
export function useTimeframeHistory(refs: ChartRefs, inputs: TimeframeInputs): void {
  const { tf, chartReady, symbol, dbSymbol, refresh } = inputs;

  useEffect(() => {
    refresh();
  }, [tf, chartReady, refresh]);

  useEffect(() => {
    if (tf < MINUTES_PER_DAY) return;
    if (refs.deep.current?.symbol === symbol) return;
    let live = true;
    void loadDailyBars(dbSymbol).then((bars) => {
      if (!live || bars.length === 0 || refs.inst.current.symbol !== symbol) return;
      refs.deep.current = { symbol, bars };
      refs.ho.current.marker = '';
      refresh();
    });
    return () => {
      live = false;
    };
  }, [refs, tf, symbol, dbSymbol, refresh]);
}
