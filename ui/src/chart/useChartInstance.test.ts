// The chart's life against a stand-in for the library: creation with a data loader fed
// from the derived bars, the page-test hook, styles that follow the settings, disposal.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Instrument } from '../market/instruments';
import { currentSettings, type Settings } from '../settings/store';
import { createChartRefs, type ChartRefs } from './chartRefs';
import { DEFAULT_CHART_RECORD, type ChartRecord, type ChartTypeId } from './chartSettings';
import { renderHook, type MountedHook } from './hookHarness';

const lib = vi.hoisted(() => ({
  created: [] as Array<Record<string, unknown>>,
  disposed: [] as unknown[],
  calls: [] as unknown[][],
  failInit: false,
}));
vi.mock('klinecharts', () => ({
  init: (_el: unknown, options: unknown) => {
    if (lib.failInit) throw new Error('no canvas');
    let loader: unknown = null;
    const chart = {
      options,
      setDataLoader: (l: unknown) => {
        loader = l;
      },
      loader: () => loader,
      setStyles: (s: unknown) => lib.calls.push(['setStyles', s]),
      overrideYAxis: (a: unknown) => lib.calls.push(['overrideYAxis', a]),
      setTimezone: (z: unknown) => lib.calls.push(['setTimezone', z]),
      getSize: () => ({ width: 58 }),
      getDataList: () => [{ timestamp: 1, close: 2 }],
      getVisibleRange: () => ({ from: 0, to: 1, realFrom: 0, realTo: 1 }),
      scrollByDistance: (d: number) => lib.calls.push(['scrollByDistance', d]),
      resize: () => {},
      actions: new Map<string, (data?: unknown) => void>(),
      subscribeAction(type: string, fn: (data?: unknown) => void) {
        this.actions.set(type, fn);
      },
      unsubscribeAction(type: string) {
        this.actions.delete(type);
      },
    };
    lib.created.push(chart);
    return chart;
  },
  dispose: (c: unknown) => lib.disposed.push(c),
}));

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const { useChartInstance, topGapFor } = await import('./useChartInstance');

const inst: Instrument = {
  symbol: 'ZZ',
  name: 'Test Future',
  dbSymbol: 'ZZ.v.0',
  group: 'Energy',
  tick: 0.01,
  pv: 1000,
};

/** The data loader the view gives the library. */
interface Loader {
  getBars: (p: { type: string; callback: (d: unknown[]) => void }) => void;
  subscribeBar: (p: { callback: (b: unknown) => void }) => void;
  unsubscribeBar: (p: unknown) => void;
}

interface Args {
  settings: Settings;
  record: ChartRecord;
  chartType: ChartTypeId;
  focused?: boolean;
}

let refs: ChartRefs;
let mounted: MountedHook<Args, boolean> | null = null;
const base = (): Args => ({
  settings: currentSettings(),
  record: { ...DEFAULT_CHART_RECORD },
  chartType: 'candle_solid',
});
// Stable, as the view's is: a new one would create the chart again.
const measureAxis = () => void lib.calls.push(['measure']);
const mount = (args: Args = base()) => {
  mounted = renderHook(
    (a: Args) => useChartInstance(refs, measureAxis, { ...a, focused: a.focused, symbol: inst.symbol }),
    args,
  );
  return mounted;
};

beforeEach(() => {
  lib.created.length = 0;
  lib.disposed.length = 0;
  lib.calls.length = 0;
  lib.failInit = false;
  refs = createChartRefs(inst, 1);
  refs.dom.root.current = document.createElement('div');
  refs.dom.stage.current = document.createElement('div');
  refs.dom.surface.current = document.createElement('div');
  refs.dom.header.current = document.createElement('div');
});
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

describe('chart instance', () => {
  it('creates the chart, feeds it the derived bars and registers the page-test hook', () => {
    const m = mount();
    expect(m.result.current).toBe(true);
    expect(refs.chart.current).toBe(lib.created[0]);
    const chart = lib.created[0] as unknown as { loader: () => Loader };
    refs.display.current = [{ time: 60, open: 1, high: 2, low: 0.5, close: 1.5, volume: 3 }];
    let got: unknown[] = [];
    chart.loader().getBars({ type: 'init', callback: (d) => (got = d) });
    expect(got).toEqual([{ timestamp: 60_000, open: 1, high: 2, low: 0.5, close: 1.5, volume: 3, turnover: 4 }]);
    chart.loader().getBars({ type: 'forward', callback: (d) => (got = d) });
    expect(got).toEqual([]);
    const push = () => {};
    chart.loader().subscribeBar({ callback: push });
    expect(refs.push.current).toBe(push);
    chart.loader().unsubscribeBar({});
    expect(refs.push.current).toBeNull();

    const hook = window.__lodeCharts?.at(-1);
    refs.stats.current.full = 3;
    expect(hook?.symbol()).toBe('ZZ');
    expect(hook?.fullHandOvers()).toBe(3);
    expect(hook?.dataList()).toHaveLength(1);
    expect(hook?.visibleRange()).toEqual({ from: 0, to: 1, realFrom: 0, realTo: 1 });
    hook?.scrollBy(25);
    expect(lib.calls).toContainEqual(['scrollByDistance', 25]);
  });

  it('places the legend again only when it moves: a restyled chart pane alone redraws nothing', async () => {
    const pane = document.createElement('div');
    pane.className = 'chart-pane';
    pane.append(refs.dom.stage.current as HTMLElement);
    mount();
    const placements = () => lib.calls.filter((c) => c[0] === 'setStyles' && JSON.stringify(c[1]).includes('tooltip'));
    const before = placements().length;
    expect(before).toBeGreaterThan(0);
    // The quick-trade box republishes where it ends, on every price it shows.
    for (let i = 0; i < 3; i++) {
      pane.style.setProperty('--tp-legend-top', `${40 + i}px`);
      await Promise.resolve();
    }
    expect(placements()).toHaveLength(before);
  });

  it('places the legend again when the visible range moves, not at each update of the last bar', () => {
    mount();
    const chart = lib.created[0] as unknown as { actions: Map<string, (data?: unknown) => void> };
    const reads = vi.spyOn(refs.dom.header.current as HTMLElement, 'getBoundingClientRect');
    const report = (to: number) =>
      chart.actions.get('onVisibleRangeChange')?.({ from: 0, to, realFrom: 0, realTo: to });
    report(10);
    const placed = reads.mock.calls.length;
    expect(placed).toBeGreaterThan(0);
    for (let i = 0; i < 3; i++) report(10);
    expect(reads.mock.calls.length).toBe(placed);
    report(11);
    expect(reads.mock.calls.length).toBeGreaterThan(placed);
  });

  it('styles the chart from the settings, and overrides the price axis only when scale or inversion change', () => {
    // The scale and inversion overrides (the room kept over the highest price is another).
    const scaleCalls = () =>
      lib.calls.filter((c) => c[0] === 'overrideYAxis' && 'name' in (c[1] as Record<string, unknown>));
    const m = mount();
    expect(scaleCalls()).toHaveLength(1);
    expect(lib.calls).toContainEqual(['setStyles', { candle: { type: 'candle_solid' } }]);
    lib.calls.length = 0;
    m.rerender({ ...base(), chartType: 'area' });
    expect(lib.calls).toContainEqual(['setStyles', { candle: { type: 'area' } }]);
    expect(scaleCalls()).toHaveLength(0);
    m.rerender({ ...base(), chartType: 'area', record: { ...DEFAULT_CHART_RECORD, invert: true } });
    expect(scaleCalls()).toEqual([['overrideYAxis', { paneId: 'candle_pane', name: 'normal', reverse: true }]]);
    // Focus alone restyles too.
    lib.calls.length = 0;
    m.rerender({ ...base(), chartType: 'area', record: { ...DEFAULT_CHART_RECORD, invert: true }, focused: true });
    expect(lib.calls).toContainEqual(['setStyles', { candle: { type: 'area' } }]);
  });

  it('unregisters, resets the hand-over and disposes the chart when the view goes', () => {
    const before = window.__lodeCharts?.length ?? 0;
    const m = mount();
    expect(window.__lodeCharts?.length).toBe(before + 1);
    refs.ho.current.marker = '1';
    refs.dom.root.current?.style.setProperty('--chart-yaxis-w', '58px');
    m.unmount();
    mounted = null;
    expect(window.__lodeCharts?.length).toBe(before);
    expect(lib.disposed).toEqual([lib.created[0]]);
    expect(refs.chart.current).toBeNull();
    expect(refs.ho.current.marker).toBe('');
    expect(refs.dom.root.current?.style.getPropertyValue('--chart-yaxis-w')).toBe('');
  });

  it('stays without a chart when the library cannot create one', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    lib.failInit = true;
    const m = mount();
    expect(m.result.current).toBe(false);
    expect(refs.chart.current).toBeNull();
    expect(error).toHaveBeenCalledWith('chart could not be created', expect.any(Error));
    error.mockRestore();
  });
});

describe('room over the highest price', () => {
  it.each([
    ['no header line over the candles: the usual fifth', 0, 550, 0.2],
    ['a short header: still the usual fifth', 60, 550, 0.2],
    // 98 px from the top: 98 × 1.1 ÷ (550 − 98).
    ['a cause and retry line 82 px deep', 82, 550, 0.2385],
    ['a header over most of the pane: capped', 300, 550, 0.9],
  ])('%s', (_, clear, height, gap) => {
    expect(topGapFor(clear, height)).toBeCloseTo(gap, 3);
  });
});
