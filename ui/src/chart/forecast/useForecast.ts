// The chart's forecast line: recomputed whenever the switch, the bar count, the last bar's
// time, the period or the cell's focus changes; drawn only in the focused cell of a grid.
// A newer run makes an older answer be ignored.
import { useEffect, useState } from 'react';
import { onDrawingsCleared } from '../drawing/cleared';
import type { ChartRefs } from '../chartRefs';
import { forecastHorizon, loadForecast } from './forecast';

const GROUP = 'lodeForecast';
const CHECK_MS = 1000;

export interface ForecastView {
  /** A request is in flight. */
  forecasting: boolean;
  /** The last drawn forecast came from the forecast service. */
  real: boolean;
}

export function useForecast(
  refs: ChartRefs,
  opts: { on: boolean; hasBars: boolean; chartReady: boolean; tf: number; hidden: boolean },
): ForecastView {
  const [forecasting, setForecasting] = useState(false);
  const [real, setReal] = useState(false);
  // The newest run's number; an answer of an older run is ignored.
  const [run] = useState(() => ({ n: 0 }));
  const { on, hasBars, chartReady, tf, hidden } = opts;

  useEffect(() => {
    const remove = () => {
      try {
        refs.chart.current?.removeOverlay({ groupId: GROUP });
      } catch {
        // a disposed chart has nothing to remove
      }
    };
    let key = '';
    // The projection on the chart, drawn again after "Clear all drawings".
    let shown: Record<string, unknown> | null = null;
    const draw = (spec: Record<string, unknown>) => {
      try {
        refs.chart.current?.createOverlay({ ...spec } as never);
      } catch {
        // a chart without the overlay type draws no line
      }
    };
    const start = () => {
      const id = ++run.n;
      shown = null;
      remove();
      const bars = refs.display.current;
      if (hidden || !on || !chartReady || !hasBars || bars.length === 0) {
        setForecasting(false);
        return;
      }
      queueMicrotask(() => run.n === id && setForecasting(true));
      void loadForecast(bars, forecastHorizon(bars.length)).then((f) => {
        if (run.n !== id) return;
        const chart = refs.chart.current;
        if (f.candles.length > 0 && chart) {
          setReal(f.real);
          const last = bars[bars.length - 1];
          const n = bars.length;
          const points = [
            { timestamp: last.time * 1000, value: last.close },
            ...f.candles.map((c, k) => ({ timestamp: c.time * 1000, dataIndex: n + k, value: c.close })),
          ];
          shown = { name: 'lodeForecast', groupId: GROUP, lock: true, points, extendData: { real: f.real } };
          draw(shown);
        }
        setForecasting(false);
      });
    };
    const check = () => {
      const bars = refs.display.current;
      const k = `${bars.length}|${bars[bars.length - 1]?.time ?? ''}`;
      if (k !== key) {
        key = k;
        start();
      }
    };
    check();
    const timer = on && !hidden ? setInterval(check, CHECK_MS) : null;
    const chart = refs.chart.current;
    const offCleared = chart ? onDrawingsCleared(chart, () => shown && draw(shown)) : () => {};
    return () => {
      offCleared();
      if (timer) clearInterval(timer);
      run.n++;
      remove();
    };
  }, [refs, run, on, hasBars, chartReady, tf, hidden]);

  return { forecasting, real };
}
