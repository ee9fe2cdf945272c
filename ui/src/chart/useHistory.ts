// The view's one-minute history. A symbol with bars in memory paints them at once;
// otherwise two recent days are asked for a quick first paint. The full history then
// merges with whatever arrived meanwhile (newer bars kept) and hands over in full. Day,
// week and month timeframes add the symbol's deep daily bars.
import { useCallback, useEffect, useRef, useState } from 'react';
import { appendNewerBars } from '../market/instruments';
import {
  cachedHistory,
  loadDailyBars,
  loadTwoDayHistory,
  onHistoryServed,
  subscribeDemoPrices,
  type ChartData,
} from '../market/marketData';
import type { ChartRefs } from './chartRefs';
import { planRetry, reasonText, type HistoryRetry } from './historyRetry';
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

/**
 * What the view tells of its history: whether the bars are demo bars, why the load fell
 * back, and, after a failed load, when it tries again.
 */
export interface HistoryView {
  demo: boolean;
  notice: string | undefined;
  retry: HistoryRetry | undefined;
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

const NO_NEWS: HistoryView = { demo: false, notice: undefined, retry: undefined };

const sameView = (a: HistoryView, b: HistoryView) =>
  a.demo === b.demo &&
  a.notice === b.notice &&
  a.retry?.kind === b.retry?.kind &&
  (a.retry?.kind !== 'waiting' || b.retry?.kind !== 'waiting' || a.retry.at === b.retry.at);

/**
 * Loads the history of the view's symbol; tells whether the bars shown are demo bars, and
 * why. A load that failed is tried again by itself after a wait that grows with each
 * failure in a row, or at the source's own next try, and never for a missing key
 * (historyRetry), one load at a time; `retryNow` asks the source at once. Once the source
 * answers, its bars replace demo bars whole.
 */
export function useHistory(refs: ChartRefs, inputs: HistoryInputs): HistoryView & { retryNow: () => void } {
  const { marketData, dbSymbol, dataEpoch, refresh, alerts } = inputs;
  const [view, setView] = useState<HistoryView>(NO_NEWS);
  const runRef = useRef(0);
  const retryRef = useRef<() => void>(() => {});

  useEffect(() => {
    const run = ++runRef.current;
    // What the view told of the run before (its symbol's demo bars, notice and waiting try) is gone with it.
    setView((v) => (v.demo || v.notice !== undefined || v.retry !== undefined ? NO_NEWS : v));
    const inst = refs.inst.current;
    const symbol = inst.symbol;
    const db = inst.dbSymbol;
    refs.ho.current.marker = '';
    refs.cache.current = null;
    if (refs.deep.current && refs.deep.current.symbol !== symbol) refs.deep.current = null;
    const cached = cachedHistory(db);
    const shownCached = !!cached && cached.length > 0;
    let historyIn = false;
    refs.demo.current = false;
    let failures = 0;
    // The wait is the source's own pause (not a growing wait after a stall).
    let held = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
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

    const load = (now = false) => {
      const started = performance.now();
      void marketData.loadHistory(now ? { now } : undefined).then((history) => {
        if (run !== runRef.current) return;
        historyIn = true;
        const ms = Math.round(performance.now() - started);
        console.info(
          `[perf] ${symbol} history: ${ms}ms (${history.length} bars${shownCached ? ', cached paint shown meanwhile' : ''})`,
        );
        refs.ho.current.marker = '';
        refs.loaded.current = symbol;
        refs.bars.current = refs.demo.current ? history : appendNewerBars(history, refs.bars.current);
        const demo = marketData.isDemo();
        refs.demo.current = demo;
        const reason = marketData.fallbackReason();
        const shown = reason === undefined ? undefined : reasonText(reason);
        // The bars the view goes on showing, not only the answer's: a quick first paint may stay.
        const notice = fallbackNotice({ demo, bars: refs.bars.current.length, name: inst.name, reason: shown });
        let retry: HistoryRetry | undefined;
        if (reason === undefined) failures = 0;
        else {
          retry = planRetry(reason, ++failures, Date.now());
          held = retry?.kind === 'waiting' && retry.held === true;
          if (retry?.kind === 'waiting') timer = setTimeout(again, Math.max(0, retry.at - Date.now()));
        }
        const next = { demo, notice, retry };
        setView((v) => (sameView(v, next) ? v : next));
        if (history.length > 0) {
          const close = history[history.length - 1].close;
          alerts.setPrice(symbol, close);
          refs.onPrice.current?.(close);
        }
        refresh();
      });
    };
    // Only a waiting try starts: while a load is on its way there is no timer. The trader's
    // Retry (`now`) asks the source at once, even one that holds its requests.
    const again = (now = false) => {
      if (timer === undefined || run !== runRef.current) return;
      clearTimeout(timer);
      timer = undefined;
      setView((v) => ({ ...v, retry: { kind: 'running' } }));
      load(now);
    };
    retryRef.current = () => again(true);
    // Another chart's history came in: a source that was held serves again, so try now
    // rather than at the end of the pause.
    const offServed = onHistoryServed(() => {
      if (held) again();
    });
    // The real source traded while demo bars stood in for its history: the live path has
    // put its trade in their place, so the demo marker goes.
    const offDemo = subscribeDemoPrices(() => {
      if (run === runRef.current && !marketData.isDemo()) setView((v) => (v.demo ? { ...v, demo: false } : v));
    });
    load();
    return () => {
      offServed();
      offDemo();
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };
  }, [refs, dbSymbol, dataEpoch, marketData, refresh, alerts]);

  useEffect(() => () => marketData.dispose(), [marketData]);

  const retryNow = useCallback(() => retryRef.current(), []);
  return { ...view, retryNow };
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
