// Heights and prices on the candle pane: the pixel height of a price at a bar's time, and
// the price at a pixel height. Either is null where the library has no answer.
import type { Chart } from 'klinecharts';
import { CANDLE_PANE } from './useHandOver';

/** The pixel height of `value` at the bar time `ts` (ms) on the candle pane. */
export function yOf(chart: Chart, ts: number, value: number): number | null {
  try {
    const p = chart.convertToPixel({ timestamp: ts, value }, { paneId: CANDLE_PANE });
    const y = Array.isArray(p) ? p[0]?.y : p.y;
    return typeof y === 'number' && Number.isFinite(y) ? y : null;
  } catch {
    return null;
  }
}

/** The price at the pixel height `y` of the candle pane. */
export function priceAt(chart: Chart, y: number): number | null {
  try {
    const p = chart.convertFromPixel([{ y }], { paneId: CANDLE_PANE });
    const v = Array.isArray(p) ? p[0]?.value : p.value;
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  } catch {
    return null;
  }
}

/** The candle pane's plot area (without its price axis) in the chart's own pixels. */
export function candlePlot(chart: Chart): { top: number; left: number; right: number; bottom: number } | null {
  try {
    const pane = chart.getSize(CANDLE_PANE);
    const main = chart.getSize(CANDLE_PANE, 'main');
    if (!pane || !main || !(main.height > 0)) return null;
    const left = pane.left + main.left;
    return { top: pane.top, left, right: left + main.width, bottom: pane.top + main.height };
  } catch {
    return null;
  }
}
