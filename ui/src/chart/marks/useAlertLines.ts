// One locked line per price alert of the charted symbol, rebuilt on every change of the
// alert list. The line carries the alert's status so a fired one draws differently.
import { useEffect } from 'react';
import type { Chart } from 'klinecharts';
import { alertEngine, type PriceAlert } from '../../alerts/alerts';
import type { ChartRefs } from '../chartRefs';
import { onDrawingsCleared } from '../drawing/cleared';
import { formatPrice } from './marks';

export const ALERT_GROUP = 'priceAlerts';

type AlertSource = Pick<typeof alertEngine, 'alertsFor' | 'subscribe'>;

function clear(chart: Chart | null): void {
  try {
    chart?.removeOverlay({ groupId: ALERT_GROUP });
  } catch {
    // the chart is gone
  }
}

/** Draws the alerts at the last one-minute bar's time (in ms); a library error waits for the next change. */
export function drawAlertLines(chart: Chart, alerts: readonly PriceAlert[], time: number, tick: number): void {
  clear(chart);
  for (const a of alerts) {
    try {
      chart.createOverlay({
        name: 'alertLine',
        groupId: ALERT_GROUP,
        lock: true,
        points: [{ timestamp: time, value: a.price }],
        extendData: { status: a.status, label: formatPrice(a.price, tick) },
      });
    } catch {
      // tried again on the next change
    }
  }
}

export function useAlertLines(
  refs: ChartRefs,
  opts: { hasBars: boolean; symbol: string; tick: number },
  source: AlertSource = alertEngine,
): void {
  const { hasBars, symbol, tick } = opts;
  useEffect(() => {
    if (!hasBars) return;
    const draw = () => {
      const chart = refs.chart.current;
      const bars = refs.bars.current;
      if (!chart || bars.length === 0) return;
      drawAlertLines(chart, source.alertsFor(symbol), bars[bars.length - 1].time * 1000, tick);
    };
    draw();
    const off = source.subscribe(draw);
    const chart = refs.chart.current;
    // Alerts that still exist keep their lines through "Clear all drawings".
    const offCleared = chart ? onDrawingsCleared(chart, draw) : () => {};
    return () => {
      off();
      offCleared();
      clear(refs.chart.current);
    };
  }, [refs, hasBars, symbol, tick, source]);
}
