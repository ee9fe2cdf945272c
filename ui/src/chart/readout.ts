// Where the chart's price readout (the candle legend: time, open, high, low, close, volume)
// lies over the price pane. The library draws it on its canvas, so nothing on the page says
// where its rows end; what lies over the chart (the order widgets) asks here, to keep clear.
// The rows are laid out as the library lays them: items left to right from the readout's
// offset, a new row when the next item would pass the pane's width less its right offset.
import { utils, type Chart, type Indicator, type KLineData } from 'klinecharts';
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

/** One legend's items and how the library lays them: its font and each item's room. */
interface LegendBlock {
  widths: number[];
  marginLeft: number;
  marginRight: number;
  rowHeight: number;
}

interface LegendStyle {
  size: number;
  weight: string | number;
  family: string;
  marginLeft: number;
  marginTop: number;
  marginRight: number;
  marginBottom: number;
}

const widthOf = (text: string, s: LegendStyle) =>
  measureText(text, `${s.weight} ${s.size}px ${s.family}`) ?? text.length * s.size * 0.6;

const blockOf = (texts: readonly string[], s: LegendStyle): LegendBlock => ({
  widths: texts.map((t) => widthOf(t, s)),
  marginLeft: s.marginLeft,
  marginRight: s.marginRight,
  rowHeight: s.marginTop + s.size + s.marginBottom,
});

/**
 * The candle readout's items, written as the library writes them for the last bar; none while
 * it is hidden.
 */
function candleBlock(chart: Chart, bar: KLineData, shownOrNot = false): LegendBlock | null {
  const tip = chart.getStyles().candle.tooltip;
  if (tip.showRule !== 'always' && !shownOrNot) return null;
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
  const texts = template.map((t) => {
    const title = typeof t.title === 'string' ? t.title : t.title.text;
    const value = typeof t.value === 'string' ? t.value : t.value.text;
    return (TITLES[title] ?? title) + value.replace(/\{(\w+)\}/g, (_, k: string) => values[k] ?? '');
  });
  return blockOf(texts, legend);
}

/**
 * How many rows the readout of the last bar takes from `left` in a pane `width` wide, shown
 * or not (with the room a hovered bar's longer prices take); 0 without bars.
 */
export function readoutRowCount(chart: Chart, left: number, width: number): number {
  try {
    const bar = chart.getDataList().at(-1);
    const block = bar ? candleBlock(chart, bar, true) : null;
    if (!block) return 0;
    const tip = chart.getStyles().candle.tooltip;
    return readoutRows(
      block.widths.map((w) => w + HOVER_SLACK_PX),
      { left, top: 0, maxWidth: width - tip.offsetRight, ...block },
    ).length;
  } catch {
    return 0;
  }
}

/** What an indicator's legend says at the last bar: its name where shown, then one item per titled figure. */
function indicatorTexts(
  chart: Chart,
  ind: Indicator,
  title: { show: boolean; showName: boolean; showParams: boolean },
) {
  const texts: string[] = [];
  if (!ind.visible) return texts;
  const fold = chart.getDecimalFold();
  const thousands = chart.getThousandsSeparator();
  const fallback = chart.getStyles().indicator.tooltip.legend.defaultValue ?? 'n/a';
  if (title.show) {
    const name = title.showName ? ind.shortName : '';
    const params = title.showParams && ind.calcParams.length > 0 ? `(${ind.calcParams.join(',')})` : '';
    if (name) texts.push(name + params);
  }
  // An indicator that writes its own legend: asked for it, as the library asks.
  if (typeof ind.createTooltipDataSource === 'function') {
    try {
      const own = ind.createTooltipDataSource({
        chart,
        indicator: ind,
        crosshair: { dataIndex: ind.result.length - 1 },
        bounding: chart.getSize(CANDLE_PANE, 'main'),
      } as never);
      if (Array.isArray(own?.legends)) {
        for (const l of own.legends) {
          const t = typeof l.title === 'string' ? l.title : l.title.text;
          const v = typeof l.value === 'string' ? l.value : l.value.text;
          texts.push(t + v);
        }
        return texts;
      }
    } catch {
      // its figures below
    }
  }
  const last = (ind.result.at(-1) ?? {}) as Record<string, unknown>;
  for (const f of ind.figures) {
    if (typeof f.title !== 'string') continue;
    const v = last[f.key];
    const value =
      typeof v === 'number' ? fold.format(thousands.format(utils.formatPrecision(v, ind.precision))) : fallback;
    texts.push(f.title + value);
  }
  return texts;
}

/** The legends the library writes under the readout for the indicators drawn over the candles. */
function indicatorBlocks(chart: Chart): LegendBlock[] {
  const tip = chart.getStyles().indicator.tooltip;
  if (tip.showRule !== 'always' || tip.showType !== 'standard') return [];
  return chart
    .getIndicators({ paneId: CANDLE_PANE })
    .map((ind) => blockOf(indicatorTexts(chart, ind, tip.title), tip.legend))
    .filter((b) => b.widths.length > 0);
}

/**
 * The readout's rows over the price pane of `chart`, with the indicators' legend rows the
 * library writes under them, in the pane's pixels moved by `origin` (the plot's top left in
 * the overlay): none while both are hidden or there are no bars.
 */
export function readoutKeepouts(chart: Chart, origin: { left: number; top: number }): Rect[] {
  try {
    const tip = chart.getStyles().candle.tooltip;
    if (tip.showType !== 'standard') return [];
    const bar = chart.getDataList().at(-1);
    const main = chart.getSize(CANDLE_PANE, 'main');
    if (!bar || !main) return [];
    const candle = candleBlock(chart, bar);
    const blocks = [...(candle ? [candle] : []), ...indicatorBlocks(chart)];
    const maxWidth = main.width - tip.offsetRight;
    // Each legend starts at the left on the row under the one before, as the library draws them.
    const layout = (slack: number) => {
      let top = tip.offsetTop;
      return blocks.flatMap((b) => {
        const rows = readoutRows(
          b.widths.map((w) => w + slack),
          { left: tip.offsetLeft, top, maxWidth, ...b },
        );
        top = rows.at(-1)?.bottom ?? top;
        return rows;
      });
    };
    const rows = [...layout(0), ...layout(HOVER_SLACK_PX)];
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
