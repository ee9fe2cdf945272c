import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CHART_SETTINGS_KEY, CHART_TYPE_KEY } from './chartSettings';
import { renderHook, type MountedHook } from './hookHarness';
import { CUSTOM_KEY, FAVS_KEY, TF_KEY } from './timeframes';
import { useChartOptions, type ChartOptions } from './useChartOptions';

let mounted: MountedHook<number, ChartOptions>;
const options = () => mounted.result.current;

beforeEach(() => {
  localStorage.clear();
  mounted = renderHook((_: number) => useChartOptions(), 0);
});
afterEach(() => mounted.unmount());

describe('chart options', () => {
  it('start from what was stored', () => {
    mounted.unmount();
    localStorage.setItem(TF_KEY, '15');
    localStorage.setItem(CHART_TYPE_KEY, 'ohlc');
    localStorage.setItem(CHART_SETTINGS_KEY, JSON.stringify({ invert: true, lastPrice: false, indTip: 'hover' }));
    mounted = renderHook((_: number) => useChartOptions(), 0);
    expect(options().tfState.tf).toBe(15);
    expect(options().chartType).toBe('ohlc');
    expect(options().record).toEqual({ invert: true, lastPrice: false, indTip: 'hover' });
  });

  it('store the timeframe, pins and custom intervals as they change', () => {
    act(() => options().onTimeframe(60));
    expect(options().tfState.tf).toBe(60);
    expect(localStorage.getItem(TF_KEY)).toBe('60');

    act(() => options().onTogglePin('m5'));
    expect(options().tfState.favs).not.toContain('m5');
    expect(JSON.parse(localStorage.getItem(FAVS_KEY) ?? '[]')).not.toContain('m5');

    let ok = false;
    act(() => {
      ok = options().onTypedInterval('7m');
    });
    expect(ok).toBe(true);
    expect(options().tfState.tf).toBe(7);
    expect(options().tfState.custom).toEqual([7]);
    expect(localStorage.getItem(CUSTOM_KEY)).toBe('[7]');

    act(() => options().onRemoveCustom(7));
    expect(options().tfState.custom).toEqual([]);
    expect(options().tfState.tf).toBe(7);
  });

  it('refuse a typed interval that names none', () => {
    let ok = true;
    act(() => {
      ok = options().onTypedInterval('soon');
    });
    expect(ok).toBe(false);
    expect(options().tfState.tf).toBe(1);
    expect(localStorage.getItem(TF_KEY)).toBeNull();
  });

  it('store the chart type and the chart record', () => {
    act(() => options().onChartType('area'));
    expect(options().chartType).toBe('area');
    expect(localStorage.getItem(CHART_TYPE_KEY)).toBe('area');

    act(() => options().changeRecord({ invert: true }));
    act(() => options().changeRecord({ lastPrice: false }));
    expect(options().record).toEqual({ invert: true, lastPrice: false, indTip: 'always' });
    expect(JSON.parse(localStorage.getItem(CHART_SETTINGS_KEY) ?? 'null')).toEqual({
      invert: true,
      lastPrice: false,
      indTip: 'always',
    });
  });
});
