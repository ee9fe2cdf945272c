import { describe, expect, it } from 'vitest';
import { DEFAULT_CHART_RECORD } from './chartSettings';
import { baseTheme, legendRule, settingsStyles, yAxisName, type ChartStyleSettings } from './chartStyles';

const settings: ChartStyleSettings = {
  candleUpColor: '#00ff00',
  candleDownColor: '#ff0000',
  chartShowGrid: true,
  chartShowCrosshair: true,
  gridColor: '#111111',
  gridStyle: 'solid',
  crosshairColor: '#222222',
  axisTextColor: '#333333',
  axisTextSize: 13,
  axisLineColor: '#444444',
  scaleMode: 'normal',
};

describe('settings to styles', () => {
  it('maps colours, grid, crosshair and axes', () => {
    const s = settingsStyles(settings, DEFAULT_CHART_RECORD);
    expect(s.candle?.bar).toMatchObject({
      upColor: '#00ff00',
      upBorderColor: '#00ff00',
      upWickColor: '#00ff00',
      downColor: '#ff0000',
      downBorderColor: '#ff0000',
      downWickColor: '#ff0000',
    });
    expect(s.grid).toMatchObject({
      show: true,
      horizontal: { color: '#111111', style: 'solid' },
      vertical: { color: '#111111', style: 'solid' },
    });
    expect(s.crosshair).toMatchObject({
      show: true,
      horizontal: { line: { color: '#222222' } },
      vertical: { line: { color: '#222222' } },
    });
    for (const axis of [s.xAxis, s.yAxis]) {
      expect(axis).toMatchObject({ axisLine: { color: '#444444' }, tickText: { color: '#333333', size: 13 } });
    }
    expect(s.candle?.priceMark?.last).toMatchObject({
      show: true,
      upColor: '#333333',
      downColor: '#333333',
      noChangeColor: '#333333',
      text: { show: false },
    });
  });

  it('hides grid and crosshair, and defaults the mark colour when the axis text colour is empty', () => {
    const s = settingsStyles(
      { ...settings, chartShowGrid: false, chartShowCrosshair: false, gridStyle: 'dashed', axisTextColor: '' },
      DEFAULT_CHART_RECORD,
    );
    expect(s.grid).toMatchObject({ show: false, horizontal: { show: false, style: 'dashed' } });
    expect(s.crosshair?.show).toBe(false);
    expect(s.candle?.priceMark?.last?.upColor).toBe('#9aa0aa');
  });

  it('makes the candles transparent while the footprint draws its own', () => {
    const bar = settingsStyles(settings, DEFAULT_CHART_RECORD, true).candle?.bar;
    expect(bar).toMatchObject({ upColor: 'transparent', downWickColor: 'transparent', downBorderColor: 'transparent' });
  });

  it('maps the chart settings record', () => {
    const s = settingsStyles(settings, { invert: true, lastPrice: false, indTip: 'hover' });
    expect(s.candle?.priceMark?.last?.show).toBe(false);
    expect(s.indicator?.tooltip).toMatchObject({
      showRule: 'follow_cross',
      title: { showName: false, showParams: false },
    });
    expect(legendRule('always')).toBe('always');
    expect(legendRule('off')).toBe('none');
  });

  it.each([
    ['normal', 'normal'],
    ['percentage', 'percentage'],
    ['log', 'logarithm'],
    ['anything', 'normal'],
  ])('scale mode %s uses the %s price axis', (mode, want) => {
    expect(yAxisName(mode)).toBe(want);
  });

  it('creates the chart with the dark theme', () => {
    const t = baseTheme();
    expect(t.grid?.horizontal?.color).toBe('#171a22');
    expect(t.candle?.bar).toMatchObject({ upColor: '#26a69a', downColor: '#ef5350', noChangeColor: '#888888' });
    expect(t.candle?.tooltip).toMatchObject({ offsetTop: 30, title: { show: false } });
    expect(t.separator?.color).toBe('#1c2029');
    expect(t.crosshair?.horizontal?.text).toMatchObject({ backgroundColor: '#1a1e27', color: '#e8eaed' });
  });
});
