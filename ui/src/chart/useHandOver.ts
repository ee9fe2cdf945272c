// Hands the bars of the chosen timeframe to KLineChart: in full only after a history load,
// a backfill, a cached paint or a timeframe change (keeping the bar under the right edge
// where it was), otherwise bar by bar, so live ticks cost one pushed bar and the user's
// scroll position survives.
import type { ActionType, Chart } from 'klinecharts';
import { useCallback, useEffect, useRef, useState } from 'react';
import { planHandOver, toChartBar } from './chartLive';
import type { ChartRefs } from './chartRefs';
import { tickDecimals } from './chartSettings';
import { displayBars, libraryPeriod } from './timeframes';
import { replayHandOver } from './replay/handOver';

export const CANDLE_PANE = 'candle_pane';

/** The x pixel of a bar's timestamp on the chart, if it has one. */
export function xOf(chart: Chart, timestamp: number): number | null {
  const p = chart.convertToPixel({ timestamp }, { paneId: CANDLE_PANE });
  const x = Array.isArray(p) ? p[0]?.x : p.x;
  return typeof x === 'number' && Number.isFinite(x) ? x : null;
}

export interface HandOver {
  /** Derives the timeframe's bars from the one-minute bars and hands over what changed. */
  refresh: () => void;
  /** Copies the price axis width to the root's `--chart-yaxis-w` once the library has laid it out. */
  measureAxis: () => void;
  /** Measures the axis again at the next animation frame: its width follows the shown prices. */
  followAxis: () => void;
  /** The view holds bars of its symbol (else it shows its loading notice). */
  hasBars: boolean;
}

export function useHandOver(refs: ChartRefs): HandOver {
  const [hasBars, setHasBars] = useState(false);
  const nudge = useCallback(() => {
    // WebKit sometimes leaves a canvas stale after a partial repaint; the chart surface on a
    // compositing layer of its own is repainted whole with its canvases. The layer is put
    // on once, at the first pushed bar, and kept: switching it off and on again made the
    // page build and tear down the layer's backing store on every live frame. It is the
    // surface's, which holds the canvases and is a stacking context of its own already: a
    // transform on the stage would make the stage one, capping its header and menus under
    // the quick-trade box.
    const surface = refs.dom.surface.current;
    if (surface && surface.style.transform !== 'translateZ(0)') surface.style.transform = 'translateZ(0)';
  }, [refs]);

  const measureAxis = useCallback(() => {
    let tries = 0;
    const step = () => {
      const chart = refs.chart.current;
      const root = refs.dom.root.current;
      if (!chart || !root) return;
      let w: number;
      try {
        w = chart.getSize(CANDLE_PANE, 'yAxis')?.width ?? 0;
      } catch {
        w = 0;
      }
      if (w > 0) {
        const px = `${Math.round(w)}px`;
        if (root.style.getPropertyValue('--chart-yaxis-w') !== px) root.style.setProperty('--chart-yaxis-w', px);
      } else if (++tries < 60) requestAnimationFrame(step);
    };
    step();
  }, [refs]);

  const axisFrame = useRef(0);
  const followAxis = useCallback(() => {
    if (axisFrame.current) return;
    axisFrame.current = requestAnimationFrame(() => {
      axisFrame.current = 0;
      measureAxis();
    });
  }, [measureAxis]);

  const refresh = useCallback(() => {
    const chart = refs.chart.current;
    const inst = refs.inst.current;
    const showing = refs.loaded.current === inst.symbol && refs.bars.current.length > 0;
    setHasBars(showing);
    if (!chart) return;
    if (!showing) {
      // Bars drawn for what the view showed before (a symbol's demo bars before its broker
      // connected) go: the view's notice says there are none, and none must show under it.
      if (refs.display.current.length > 0) {
        refs.display.current = [];
        refs.ho.current.marker = '';
        try {
          chart.resetData();
        } catch {
          // a disposed chart draws nothing
        }
      }
      return;
    }
    const tf = refs.tf.current;
    const ho = refs.ho.current;
    try {
      const { bars, cache } = displayBars({
        symbol: inst.symbol,
        dbSymbol: inst.dbSymbol,
        m: tf,
        bars: refs.bars.current,
        // In replay the one-minute bars hold still, so the cached derivation stays good.
        fullPending: ho.marker !== String(tf) && refs.replay.current === null,
        cache: refs.cache.current,
        deep: refs.deep.current,
      });
      refs.cache.current = cache;
      const run = refs.replay.current;
      if (run) {
        replayHandOver(chart, refs, run, bars, measureAxis);
        refs.handedOver.current?.();
        return;
      }
      refs.display.current = bars;
      const prevSymbol = ho.symbol;
      const plan = planHandOver(ho, bars, inst.symbol, tf, refs.push.current !== null);
      if (plan.kind === 'full') {
        refs.stats.current.full++;
        let keepTs: number | null = null;
        let keepX: number | null = null;
        let keepOffset: number | null = null;
        if (plan.keepViewport) {
          const list = chart.getDataList();
          const range = chart.getVisibleRange();
          if (list.length > 0 && range.to < list.length) {
            keepTs = list[Math.max(0, range.to - 1)]?.timestamp ?? null;
            keepX = keepTs === null ? null : xOf(chart, keepTs);
          } else keepOffset = chart.getOffsetRightDistance();
        }
        if (plan.setSymbol)
          chart.setSymbol({ ticker: inst.symbol, pricePrecision: tickDecimals(inst.tick), volumePrecision: 0 });
        if (plan.setPeriod) chart.setPeriod(libraryPeriod(tf));
        if (!plan.setSymbol && !plan.setPeriod) chart.resetData();
        if (keepTs !== null) {
          // The same bar at the same pixel: scrolled back by exactly the distance it moved.
          const x = xOf(chart, keepTs);
          if (keepX !== null && x !== null) chart.scrollByDistance(keepX - x, 0);
          else chart.scrollToTimestamp(keepTs, 0);
        } else if (keepOffset !== null) chart.setOffsetRightDistance(keepOffset);
        if (plan.setSymbol || plan.setPeriod || prevSymbol !== inst.symbol) measureAxis();
      } else if (plan.kind === 'reset') {
        chart.resetData();
      } else if (plan.kind === 'push') {
        const push = refs.push.current;
        for (const b of plan.bars) {
          refs.stats.current.pushes++;
          push?.(toChartBar(b));
        }
        nudge();
      }
    } catch (e) {
      // A failing draw step draws nothing; the next change draws again.
      console.error('chart hand-over failed', e);
    }
    followAxis();
    refs.handedOver.current?.();
  }, [refs, measureAxis, followAxis, nudge]);

  return { refresh, measureAxis, followAxis, hasBars };
}

// The library's actions after which the price axis may show prices of another width.
const AXIS_MOVES: ActionType[] = ['onZoom', 'onScroll', 'onVisibleRangeChange', 'onPaneDrag'];

/** Keeps `--chart-yaxis-w` on the axis's width while the user scrolls, zooms or drags the scale. */
export function useAxisFollow(refs: ChartRefs, chartReady: boolean, followAxis: () => void): void {
  useEffect(() => {
    const chart = refs.chart.current;
    if (!chartReady || !chart) return;
    for (const a of AXIS_MOVES) chart.subscribeAction?.(a, followAxis);
    return () => {
      for (const a of AXIS_MOVES) {
        try {
          chart.unsubscribeAction?.(a, followAxis);
        } catch {
          // the chart is already gone
        }
      }
    };
  }, [refs, chartReady, followAxis]);
}
