// The chart's look: the fixed theme it is created with, and the styles that follow the
// user's settings (colours, grid, crosshair, axes, scale) and the chart settings record.
// Pure functions, so the mapping can be checked without a canvas.
import type { DeepPartial, Styles, TooltipShowRule } from 'klinecharts';
import type { ChartRecord, IndicatorTipRule } from './chartSettings';
import type { Settings } from '../settings/store';

export const CHART_FONT = 'Inter, system-ui, -apple-system, sans-serif';

/** The settings the chart's styles follow (fields of the window's settings object). */
export type ChartStyleSettings = Pick<
  Settings,
  | 'candleUpColor'
  | 'candleDownColor'
  | 'chartShowGrid'
  | 'chartShowCrosshair'
  | 'gridColor'
  | 'gridStyle'
  | 'crosshairColor'
  | 'axisTextColor'
  | 'axisTextSize'
  | 'axisLineColor'
  | 'scaleMode'
>;

const TEXT = '#9aa0aa';
const AXIS = '#262b36';

/** The theme the chart is created with. */
export function baseTheme(): DeepPartial<Styles> {
  const line = (color: string) => ({ color, size: 1 });
  const axis = {
    axisLine: line(AXIS),
    tickLine: line(AXIS),
    tickText: { color: TEXT, family: CHART_FONT },
  };
  return {
    grid: { horizontal: { color: '#171a22' }, vertical: { color: '#171a22' } },
    candle: {
      bar: {
        upColor: '#26a69a',
        upBorderColor: '#26a69a',
        upWickColor: '#26a69a',
        downColor: '#ef5350',
        downBorderColor: '#ef5350',
        downWickColor: '#ef5350',
        noChangeColor: '#888888',
        noChangeBorderColor: '#888888',
        noChangeWickColor: '#888888',
      },
      priceMark: {
        high: { color: TEXT, textFamily: CHART_FONT },
        low: { color: TEXT, textFamily: CHART_FONT },
      },
      tooltip: {
        offsetTop: 30,
        title: { show: false },
        legend: { color: TEXT, family: CHART_FONT },
      },
    },
    indicator: {
      tooltip: {
        title: { color: TEXT, family: CHART_FONT },
        legend: { color: TEXT, family: CHART_FONT },
      },
    },
    xAxis: axis,
    yAxis: axis,
    separator: { color: '#1c2029' },
    crosshair: {
      horizontal: {
        line: { color: '#4b515c' },
        text: { backgroundColor: '#1a1e27', borderColor: '#1a1e27', color: '#e8eaed', family: CHART_FONT },
      },
      vertical: {
        line: { color: '#4b515c' },
        text: { backgroundColor: '#1a1e27', borderColor: '#1a1e27', color: '#e8eaed', family: CHART_FONT },
      },
    },
  };
}

/** Indicator legend rule of the record's `indTip`. */
export function legendRule(rule: IndicatorTipRule): TooltipShowRule {
  return rule === 'hover' ? 'follow_cross' : rule === 'off' ? 'none' : 'always';
}

/** The library's price-axis name of a scale mode: "normal", "percentage" or "logarithm". */
export function yAxisName(scaleMode: string): 'normal' | 'percentage' | 'logarithm' {
  return scaleMode === 'percentage' ? 'percentage' : scaleMode === 'log' ? 'logarithm' : 'normal';
}

/**
 * Styles of the settings and the chart settings record. While the footprint is on, the
 * library's candles are transparent: the footprint draws its own.
 */
export function settingsStyles(s: ChartStyleSettings, rec: ChartRecord, footprint = false): DeepPartial<Styles> {
  const up = footprint ? 'transparent' : s.candleUpColor;
  const down = footprint ? 'transparent' : s.candleDownColor;
  const axisText = s.axisTextColor || TEXT;
  const gridLine = {
    show: s.chartShowGrid,
    color: s.gridColor,
    style: s.gridStyle === 'solid' ? 'solid' : 'dashed',
  } as const;
  const cross = (color: string) => ({ line: { color } });
  const axis = {
    axisLine: { color: s.axisLineColor },
    tickLine: { color: s.axisLineColor },
    tickText: { color: axisText, size: s.axisTextSize },
  };
  return {
    grid: { show: s.chartShowGrid, horizontal: gridLine, vertical: gridLine },
    candle: {
      bar: {
        upColor: up,
        upBorderColor: up,
        upWickColor: up,
        downColor: down,
        downBorderColor: down,
        downWickColor: down,
      },
      priceMark: {
        last: {
          show: rec.lastPrice,
          upColor: axisText,
          downColor: axisText,
          noChangeColor: axisText,
          // The view's own price tag takes the place of the library's label.
          text: { show: false },
        },
      },
    },
    indicator: { tooltip: { showRule: legendRule(rec.indTip), title: { showName: false, showParams: false } } },
    crosshair: { show: s.chartShowCrosshair, horizontal: cross(s.crosshairColor), vertical: cross(s.crosshairColor) },
    xAxis: axis,
    yAxis: axis,
  };
}
