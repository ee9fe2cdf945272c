// One locked line per price alert of the charted symbol, rebuilt on every change of the
// alert list. The line carries the alert's status so a fired one draws differently.
import { useEffect } from 'react';
import type { Chart } from 'klinecharts';
import { alertEngine, type PriceAlert } from '../../alerts/alerts';
import type { ChartRefs } from '../chartRefs';
import { onDrawingsCleared } from '../drawing/cleared';
import { keepoutsOn, setCovered } from '../drawing/covered';
import { candlePlot } from '../panePrice';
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

/**
 * The most alert lines a chart draws at once. A symbol may hold up to the engine's cap
 * (10,000) alerts; thousands of lines make every pointer move crawl and cannot be told
 * apart anyway. The rest stay listed in the Alerts panel.
 */
export const MAX_ALERT_LINES = 100;

/** The alerts drawn: all of them within the bound, else the bound's worth nearest `near` (the last price). */
export function alertsToDraw(alerts: readonly PriceAlert[], near: number): readonly PriceAlert[] {
  if (alerts.length <= MAX_ALERT_LINES) return alerts;
  const away = (a: PriceAlert) => (Number.isFinite(near) ? Math.abs(a.price - near) : 0);
  return [...alerts].sort((x, y) => away(x) - away(y)).slice(0, MAX_ALERT_LINES);
}

/**
 * Draws the alerts at the last one-minute bar's time (in ms), at most MAX_ALERT_LINES of
 * them, those nearest `near`; a library error waits for the next change.
 */
export function drawAlertLines(
  chart: Chart,
  alerts: readonly PriceAlert[],
  time: number,
  tick: number,
  near = Number.NaN,
): void {
  clear(chart);
  for (const a of alertsToDraw(alerts, near)) {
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
      const last = bars[bars.length - 1];
      drawAlertLines(chart, source.alertsFor(symbol), last.time * 1000, tick, last.close);
    };
    draw();
    const off = source.subscribe(draw);
    const chart = refs.chart.current;
    // Alerts that still exist keep their lines through "Clear all drawings".
    const offCleared = chart ? onDrawingsCleared(chart, draw) : () => {};
    // The labels keep clear of what lies over the pane: the header, the quick-trade box.
    const offCovered = chart
      ? setCovered(chart, () => {
          const surface = refs.dom.surface.current;
          const plot = candlePlot(chart);
          return surface && plot ? keepoutsOn(surface, plot) : [];
        })
      : () => {};
    return () => {
      off();
      offCleared();
      offCovered();
      clear(refs.chart.current);
    };
  }, [refs, hasBars, symbol, tick, source]);
}
