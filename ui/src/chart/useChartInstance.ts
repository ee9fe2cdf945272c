// The KLineChart instance of a view: created on the view's surface with the fixed theme,
// fed from the bars the view last derived, resized with its element and registered for
// the page tests; then kept styled from the settings and the chart record, with the candle
// legend placed on the symbol header's line.
import { dispose, init, type Chart, type KLineData } from 'klinecharts';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Candle } from '../market/instruments';
import { currentSettings, type Settings } from '../settings/store';
import { freshHandOver, toChartBars } from './chartLive';
import type { ChartRefs } from './chartRefs';
import { chartZone, formatChartDate, type ChartRecord, type ChartTypeId } from './chartSettings';
import { baseTheme, legendRule, settingsStyles, yAxisName } from './chartStyles';
import { registerProgramOverlays } from './drawing/overlays';
import { CANDLE_PANE } from './useHandOver';
import { candlePlot } from './panePrice';
import { whenRangeMoves } from './rangeMoves';
import { readoutKeepouts, readoutRowCount } from './readout';

/** What page tests read of a view: counts of hand-overs and the library's bars. */
export interface ChartTestHook {
  symbol: () => string;
  fullHandOvers: () => number;
  pushes: () => number;
  bars: () => Candle[];
  dataList: () => KLineData[];
  visibleRange: () => { from: number; to: number; realFrom: number; realTo: number } | null;
  scrollBy: (px: number) => void;
  /** Every overlay of the chart, drawings and the program's marks alike. */
  overlays: () => Array<{
    id: string;
    name: string;
    groupId: string;
    lock: boolean;
    points: Array<{ timestamp: number; value: number }>;
  }>;
  /** Every indicator with its pane and its values for the newest bar (null when it has none). */
  indicators: () => Array<{ name: string; paneId: string; last: unknown }>;
  /** Pixel position of a time and price on the candle pane, relative to the chart's element. */
  toPixel: (timestamp: number, value: number) => { x: number; y: number } | null;
  /** The footprint's bars of cells as drawn (empty while it is off). */
  footprintCells: () => unknown[];
  /** The running heatmap, or null while it is off. */
  heatmap: () => { mode: 'live' | 'synthetic'; columns: number; visible: number[] } | null;
  /** The candle pane's plot area (without its price axis), relative to the chart's element. */
  plotBox: () => { top: number; left: number; right: number; bottom: number } | null;
  /** Where the candle legend starts, relative to the stage, and the symbol it belongs to. */
  legendAt: () => { top: number; left: number } | null;
  /** The price readout's and the indicators' legend rows as the widgets keep clear of them, in the pane's pixels. */
  readoutRows: () => Array<{ left: number; top: number; right: number; bottom: number }>;
}

declare global {
  interface Window {
    __lodeCharts?: ChartTestHook[];
  }
}

export interface ChartLook {
  settings: Settings;
  record: ChartRecord;
  chartType: ChartTypeId;
  /** A change of focus restyles the chart. */
  focused: boolean | undefined;
  /** The symbol in the header: the legend is placed again when it changes. */
  symbol: string;
  /** While the footprint is on the library draws transparent solid candles. */
  footprint?: boolean;
}

/** Creates the view's chart and keeps it styled; true once the chart exists. */
/** The width the legend needs on the header's line (its first row of values). */
const LEGEND_ROOM = 420;
/** The widest legend item ("Time: 2026-12-16 07:15") and a margin before the price axis. */
const LEGEND_ITEM_ROOM = 170;
/** The most rows the price readout stands over the plot in: more, and it shows under the pointer only. */
const READOUT_ROWS = 2;
/** The library's room above the highest price shown, as a share of the price range. */
const TOP_GAP = 0.2;
const BOTTOM_GAP = 0.1;
/** The library writes the highest price's label up to 12 px above it; a little air beyond. */
const HIGH_LABEL_ROOM = 16;

/**
 * The room above the highest price (a share of the price range, as the library takes it)
 * that puts the high's label `clear` pixels below the top of a pane `height` pixels high:
 * the highest price lies gap ÷ (1 + gap + bottom gap) of the height from the top.
 */
export function topGapFor(clear: number, height: number): number {
  if (!(height > 0) || clear <= 0) return TOP_GAP;
  const px = clear + HIGH_LABEL_ROOM;
  // Never more than most of the pane: a header taller than that leaves the candles their room.
  if (px >= height * 0.45) return 0.9;
  return Math.min(0.9, Math.max(TOP_GAP, (px * (1 + BOTTOM_GAP)) / (height - px)));
}

export function useChartInstance(refs: ChartRefs, measureAxis: () => void, look: ChartLook): boolean {
  const { settings, record, chartType, focused, symbol } = look;
  const footprint = look.footprint === true;
  const [chartReady, setChartReady] = useState(false);
  const clock12Ref = useRef(settings.clock12h === true);
  clock12Ref.current = settings.clock12h === true;
  const invertRef = useRef(record.invert === true);
  invertRef.current = record.invert === true;
  // The indicator values' rule as the trader set it, and whether this view is too narrow to
  // stand the readout and the values over its plot (then both show under the pointer only).
  const tipRef = useRef(legendRule(record.indTip));
  tipRef.current = legendRule(record.indTip);
  const narrowRef = useRef(false);
  const indicatorRule = () => (narrowRef.current && tipRef.current === 'always' ? 'follow_cross' : tipRef.current);

  useLayoutEffect(() => {
    const el = refs.dom.surface.current;
    if (!el) return;
    let chart: Chart | null = null;
    registerProgramOverlays();
    try {
      chart = init(el, {
        timezone: chartZone(currentSettings().chartTimezone),
        styles: baseTheme(),
        formatter: {
          formatDate: ({ dateTimeFormat, timestamp, template }) =>
            formatChartDate(dateTimeFormat, timestamp, template, clock12Ref.current),
        },
        layout: { barSpaceLimit: { min: 1, max: 120 } },
      });
    } catch (e) {
      console.error('chart could not be created', e);
    }
    if (!chart) return;
    refs.chart.current = chart;
    chart.setDataLoader({
      getBars: ({ type, callback }) => {
        if (type === 'init' || type === 'update') callback(toChartBars(refs.display.current), false);
        else callback([], false);
      },
      subscribeBar: ({ callback }) => {
        refs.push.current = callback;
      },
      unsubscribeBar: () => {
        refs.push.current = null;
      },
    });
    const observer = new ResizeObserver(() => {
      try {
        chart?.resize();
      } catch {
        // the next resize tries again
      }
      measureAxis();
    });
    observer.observe(el);
    const hook: ChartTestHook = {
      symbol: () => refs.inst.current.symbol,
      fullHandOvers: () => refs.stats.current.full,
      pushes: () => refs.stats.current.pushes,
      bars: () => refs.bars.current,
      dataList: () => refs.chart.current?.getDataList() ?? [],
      visibleRange: () => {
        const r = refs.chart.current?.getVisibleRange();
        return r ? { from: r.from, to: r.to, realFrom: r.realFrom, realTo: r.realTo } : null;
      },
      scrollBy: (px) => refs.chart.current?.scrollByDistance(px, 0),
      overlays: () =>
        (refs.chart.current?.getOverlays() ?? []).map((o) => ({
          id: o.id,
          name: o.name,
          groupId: o.groupId,
          lock: o.lock,
          points: o.points.map((p) => ({ timestamp: p.timestamp ?? NaN, value: p.value ?? NaN })),
        })),
      indicators: () =>
        (refs.chart.current?.getIndicators() ?? []).map((i) => ({
          name: i.name,
          paneId: i.paneId,
          last: i.result.length > 0 ? (i.result[i.result.length - 1] ?? null) : null,
        })),
      toPixel: (timestamp, value) => {
        const p = refs.chart.current?.convertToPixel({ timestamp, value }, { paneId: CANDLE_PANE, absolute: true });
        return p && !Array.isArray(p) && p.x !== undefined && p.y !== undefined ? { x: p.x, y: p.y } : null;
      },
      footprintCells: () => refs.flowProbe.current.footprintCells(),
      heatmap: () => refs.flowProbe.current.heatmap(),
      plotBox: () => (refs.chart.current ? candlePlot(refs.chart.current) : null),
      legendAt: () => {
        const t = refs.chart.current?.getStyles().candle.tooltip;
        return t ? { top: t.offsetTop, left: t.offsetLeft } : null;
      },
      readoutRows: () => (refs.chart.current ? readoutKeepouts(refs.chart.current, { left: 0, top: 0 }) : []),
    };
    (window.__lodeCharts ??= []).push(hook);
    setChartReady(true);
    const root = refs.dom.root.current;
    return () => {
      observer.disconnect();
      const list = window.__lodeCharts;
      if (list) list.splice(list.indexOf(hook), 1);
      refs.chart.current = null;
      refs.push.current = null;
      refs.ho.current = freshHandOver();
      root?.style.removeProperty('--chart-yaxis-w');
      try {
        if (chart) dispose(chart);
      } catch {
        // already gone
      }
    };
  }, [refs, measureAxis]);

  // ---- settings to styles --------------------------------------------------------------

  const yAxisKey = useRef('');
  useEffect(() => {
    const chart = refs.chart.current;
    if (!chart) return;
    try {
      chart.setStyles(settingsStyles(settings, record, footprint));
      chart.setStyles({ indicator: { tooltip: { showRule: indicatorRule() } } });
      chart.setStyles({ candle: { type: footprint ? 'candle_solid' : chartType } });
      const axisKey = `${yAxisName(settings.scaleMode)}|${record.invert}`;
      if (axisKey !== yAxisKey.current) {
        yAxisKey.current = axisKey;
        chart.overrideYAxis({ paneId: CANDLE_PANE, name: yAxisName(settings.scaleMode), reverse: record.invert });
        measureAxis();
      }
      chart.setTimezone(chartZone(settings.chartTimezone));
    } catch (e) {
      console.error('chart styles failed', e);
    }
  }, [refs, chartReady, settings, record, chartType, focused, footprint, measureAxis]);

  // The candle legend (the price and volume readout) sits on the symbol header's line, right
  // of it, where it has room; in a narrow cell it goes under the header. When any of the
  // quick-trade box lies over this view it goes under the box, never beneath it. The
  // indicators' legend rows take the first place under the header or the box (under the box
  // where it publishes --tp-legend-top on the chart pane), and the readout then starts under
  // their last row, so that no text is drawn over another.
  useLayoutEffect(() => {
    const header = refs.dom.header.current;
    const stage = refs.dom.stage.current;
    if (!header || !stage) return;
    const pane = stage.closest<HTMLElement>('.chart-pane');
    let rows: HTMLElement | null = null;
    let gapKey = '';
    let legendKey = '';
    // The header's lines (a failed load's cause and its retry) hang over the top of the
    // candles: the highest price, and the label the library writes over it, go below them.
    const clearHeader = (chart: Chart, h: DOMRect) => {
      const surface = refs.dom.surface.current?.getBoundingClientRect();
      let main: { top: number; height: number } | null;
      try {
        main = chart.getSize(CANDLE_PANE, 'main');
      } catch {
        main = null;
      }
      if (!surface || !main) return;
      const top = topGapFor(Math.round(h.bottom - surface.top - main.top), main.height);
      const gap = invertRef.current ? { top: TOP_GAP, bottom: top } : { top, bottom: BOTTOM_GAP };
      const key = `${gap.top}|${gap.bottom}`;
      if (key === gapKey) return;
      gapKey = key;
      try {
        chart.overrideYAxis({ paneId: CANDLE_PANE, gap });
      } catch {
        gapKey = '';
      }
    };
    const place = () => {
      const chart = refs.chart.current;
      if (!chart) return;
      const h = header.getBoundingClientRect();
      const s = stage.getBoundingClientRect();
      clearHeader(chart, h);
      const box = pane?.querySelector<HTMLElement>('.trade-slot .trade-panel');
      const b = box?.getBoundingClientRect();
      // Any part of the box over this view counts: in a narrow grid the focused cell's box
      // reaches over its neighbour's header line.
      const boxHere =
        !!b && b.height > 0 && b.top < s.bottom && b.bottom > s.top && b.left < s.right && b.right > s.left;
      let axis: number;
      try {
        axis = chart.getSize(CANDLE_PANE, 'yAxis')?.width ?? 0;
      } catch {
        axis = 0;
      }
      const room = s.width - axis - (h.right - s.left) - 14;
      // Under the header (or the box) the legend starts at the header's left, or at the plot's
      // own left edge where that leaves too little room for its widest item before the axis.
      const below = (top: number) => {
        const left = Math.round(h.left - s.left);
        return { top, left: s.width - axis - left < LEGEND_ITEM_ROOM ? 6 : left };
      };
      const under = boxHere || room < LEGEND_ROOM;
      if (boxHere && b) {
        // The box hangs under this view's own header: the place it publishes; else just under it.
        const own = Math.abs(b.top - h.bottom) < 12;
        stage.style.setProperty('--lg-top', own ? 'var(--tp-legend-top)' : `${Math.round(b.bottom - s.top + 6)}px`);
      } else if (under) stage.style.setProperty('--lg-top', `${Math.round(h.bottom - s.top + 4)}px`);
      else stage.style.removeProperty('--lg-top');
      const found = stage.querySelector<HTMLElement>(':scope > .lg');
      if (found !== rows) {
        if (rows) ro.unobserve(rows);
        if (found) ro.observe(found);
        rows = found;
      }
      const r = rows?.getBoundingClientRect();
      const rowsEnd = r && r.height > 0 ? Math.round(r.bottom - s.top + 4) : 0;
      const at = boxHere
        ? below(Math.max(rowsEnd, Math.round((b as DOMRect).bottom - s.top + 6)))
        : !under
          ? { top: Math.round(h.top - s.top), left: Math.round(h.left - s.left + h.width + 14) }
          : below(Math.max(rowsEnd, Math.round(h.bottom - s.top + 4)));
      // A cell too narrow for the readout in two rows shows it, and the indicators' values, under
      // the pointer only: their rows would stand over the top of the plot, and push the order
      // widgets there far off their lines.
      narrowRef.current = readoutRowCount(chart, at.left, s.width - axis) > READOUT_ROWS;
      const narrow = narrowRef.current;
      // New styles redraw the whole chart: only when the legend really moves or changes its rule.
      const key = `${Math.max(4, at.top)}|${at.left}|${narrow}|${indicatorRule()}`;
      if (key === legendKey) return;
      legendKey = key;
      try {
        chart.setStyles({
          candle: {
            tooltip: {
              offsetTop: Math.max(4, at.top),
              offsetLeft: at.left,
              showRule: narrow ? 'follow_cross' : 'always',
            },
          },
          indicator: { tooltip: { showRule: indicatorRule() } },
        });
      } catch {
        legendKey = ''; // placed again on the next change
      }
    };
    const ro = new ResizeObserver(place);
    place();
    // The readout's rows depend on the bars' prices: counted again once bars come or move,
    // not at each live update of the last bar (each placing lays the page out at once).
    const chartNow = refs.chart.current;
    const onRange = whenRangeMoves(place);
    chartNow?.subscribeAction?.('onVisibleRangeChange', onRange);
    ro.observe(header);
    ro.observe(stage);
    // The quick-trade box moves in and out, and republishes where it ends; the legend rows
    // come and go with the indicators.
    const mo = new MutationObserver(place);
    if (pane) mo.observe(pane, { attributes: true, attributeFilter: ['style'], subtree: false });
    mo.observe(stage, { childList: true });
    return () => {
      ro.disconnect();
      mo.disconnect();
      chartNow?.unsubscribeAction?.('onVisibleRangeChange', onRange);
      stage.style.removeProperty('--lg-top');
    };
  }, [refs, chartReady, symbol, focused, record.invert]);

  return chartReady;
}
