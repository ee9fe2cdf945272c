// Where the chart's price readout (the candle legend: time, open, high, low, close, volume)
// lies over the price pane. The library draws it on its canvas, so nothing on the page says
// where its rows end; what lies over the chart (the order widgets) asks here, to keep clear.
// The rows are laid out as the library lays them: items left to right from the readout's
// offset, a new row when the next item would pass the pane's width less its right offset.
import { utils, type Chart } from 'klinecharts';
import { zoneFormatter } from './aggregation';
import { measureText } from './drawing/textWidth';
import { CANDLE_PANE } from './useHandOver';

/** A rectangle in the overlay's pixels. */
export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface ReadoutLayout {
  /** Where the first row starts in the pane (the readout's offsets). */
  left: number;
  top: number;
  /** The width its rows may take before an item goes to the next row. */
  maxWidth: number;
  /** Room before and after each item's text, and a row's height. */
  marginLeft: number;
  marginRight: number;
  rowHeight: number;
}

/** The rows of items `widths` (text widths) wide: one rectangle per row, as wide as its items. */
export function readoutRows(widths: readonly number[], o: ReadoutLayout): Rect[] {
  const rows: Rect[] = [];
  let x = o.left;
  let top = o.top;
  for (const w of widths) {
    const item = o.marginLeft + w + o.marginRight;
    // The library starts a new row only after a first item: a row's first item may overrun.
    if (x + item > o.maxWidth && x > o.left) {
      x = o.left;
      top += o.rowHeight;
    }
    const row = rows.at(-1);
    if (row && row.top === top) row.right = x + item;
    else rows.push({ left: x, top, right: x + item, bottom: top + o.rowHeight });
    x += item;
  }
  return rows;
}

/** The library's English titles of its readout items. */
const TITLES: Record<string, string> = {
  time: 'Time: ',
  open: 'Open: ',
  high: 'High: ',
  low: 'Low: ',
  close: 'Close: ',
  volume: 'Volume: ',
  turnover: 'Turnover: ',
  change: 'Change: ',
};

const TIME_FORMATS: Record<string, string> = {
  second: 'HH:mm:ss',
  minute: 'YYYY-MM-DD HH:mm',
  hour: 'YYYY-MM-DD HH:mm',
  day: 'YYYY-MM-DD',
  week: 'YYYY-MM-DD',
  month: 'YYYY-MM',
  year: 'YYYY',
};

/**
 * A price's digits can change as the pointer moves over other bars: each item counts this much
 * wider too, and the rows are the union of both layouts, so the readout never grows past them.
 */
const HOVER_SLACK_PX = 8;

/**
 * The readout's rows over the price pane of `chart`, in the pane's pixels moved by `origin`
 * (the plot's top left in the overlay): none while the readout is hidden or there are no bars.
 */
export function readoutKeepouts(chart: Chart, origin: { left: number; top: number }): Rect[] {
  try {
    const tip = chart.getStyles().candle.tooltip;
    if (tip.showRule !== 'always' || tip.showType !== 'standard') return [];
    const bar = chart.getDataList().at(-1);
    const main = chart.getSize(CANDLE_PANE, 'main');
    if (!bar || !main) return [];
    const legend = tip.legend;
    const template = Array.isArray(legend.template) ? legend.template : [];
    const precision = chart.getSymbol()?.pricePrecision ?? 2;
    const volPrecision = chart.getSymbol()?.volumePrecision ?? 0;
    const thousands = chart.getThousandsSeparator();
    const fold = chart.getDecimalFold();
    const formatter = chart.getFormatter();
    const price = (v: number) => fold.format(thousands.format(utils.formatPrecision(v, precision)));
    const values: Record<string, string> = {
      time: formatter.formatDate({
        dateTimeFormat: zoneFormatter(chart.getTimezone()),
        timestamp: bar.timestamp,
        template: TIME_FORMATS[chart.getPeriod()?.type ?? 'minute'] ?? TIME_FORMATS.minute,
        type: 'tooltip',
      }),
      open: price(bar.open),
      high: price(bar.high),
      low: price(bar.low),
      close: price(bar.close),
      volume: fold.format(
        thousands.format(formatter.formatBigNumber(utils.formatPrecision(bar.volume ?? 0, volPrecision))),
      ),
      change: '-0.00%',
      turnover: price(bar.turnover ?? 0),
    };
    const font = `${legend.weight} ${legend.size}px ${legend.family}`;
    const widths = template.map((t) => {
      const title = typeof t.title === 'string' ? t.title : t.title.text;
      const value = typeof t.value === 'string' ? t.value : t.value.text;
      const text = (TITLES[title] ?? title) + value.replace(/\{(\w+)\}/g, (_, k: string) => values[k] ?? '');
      return measureText(text, font) ?? text.length * legend.size * 0.6;
    });
    const layout = {
      left: tip.offsetLeft,
      top: tip.offsetTop,
      maxWidth: main.width - tip.offsetRight,
      marginLeft: legend.marginLeft,
      marginRight: legend.marginRight,
      rowHeight: legend.marginTop + legend.size + legend.marginBottom,
    };
    const rows = [
      ...readoutRows(widths, layout),
      ...readoutRows(
        widths.map((w) => w + HOVER_SLACK_PX),
        layout,
      ),
    ];
    return rows.map((r) => ({
      left: r.left + origin.left,
      top: r.top + origin.top,
      right: r.right + origin.left,
      bottom: r.bottom + origin.top,
    }));
  } catch {
    return [];
  }
}
