// The hand-over against a stand-in chart that records its calls.
import type { Chart, KLineData } from 'klinecharts';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Candle, Instrument } from '../market/instruments';
import { createChartRefs, type ChartRefs } from './chartRefs';
import { renderHook, type MountedHook } from './hookHarness';
import { useHandOver, type HandOver } from './useHandOver';

const inst: Instrument = {
  symbol: 'ZZ',
  name: 'Test Future',
  dbSymbol: 'ZZ.v.0',
  group: 'Energy',
  tick: 0.01,
  pv: 1000,
};
const minute = (i: number, close: number): Candle => ({
  time: 1_700_000_040 + i * 60,
  open: close,
  high: close,
  low: close,
  close,
  volume: 10,
});

interface FakeChart {
  calls: unknown[][];
  data: KLineData[];
  /** Visible range end; past the data's end when the view sits at the right edge. */
  to: number;
  /** Pixel shift the next reload applies to every bar. */
  shift: number;
  failOn: string | null;
}

function fakeChart(refs: ChartRefs): FakeChart {
  const f: FakeChart = { calls: [], data: [], to: Infinity, shift: 0, failOn: null };
  const record = (name: string, ...args: unknown[]) => {
    if (f.failOn === name) throw new Error(`${name} failed`);
    f.calls.push([name, ...args]);
  };
  const reload = () => {
    f.data = refs.display.current.map((b) => ({
      timestamp: b.time * 1000,
      open: b.open,
      high: b.high,
      low: b.low,
      close: b.close,
    }));
  };
  let offset = 0;
  const chart = {
    getDataList: () => f.data,
    getVisibleRange: () => ({ from: 0, to: Math.min(f.to, f.data.length + 1), realFrom: 0, realTo: f.data.length }),
    getOffsetRightDistance: () => 37,
    setOffsetRightDistance: (d: number) => record('setOffsetRightDistance', d),
    convertToPixel: (p: { timestamp: number }) => ({ x: p.timestamp / 60_000 - offset }),
    setSymbol: (s: { ticker: string; pricePrecision: number }) => {
      record('setSymbol', s.ticker, s.pricePrecision);
      reload();
    },
    setPeriod: (p: unknown) => {
      record('setPeriod', p);
      reload();
    },
    resetData: () => {
      record('resetData');
      reload();
      offset += f.shift;
    },
    scrollByDistance: (d: number) => record('scrollByDistance', d),
    scrollToTimestamp: (t: number) => record('scrollToTimestamp', t),
    getSize: () => ({ width: 61.6 }),
  };
  refs.chart.current = chart as unknown as Chart;
  return f;
}

let refs: ChartRefs;
let mounted: MountedHook<ChartRefs, HandOver> | null = null;
/** Hands over inside act: the hand-over also sets the view's loading state. */
const draw = (m: MountedHook<ChartRefs, HandOver>) => act(() => m.result.current.refresh());
const mount = () => {
  mounted = renderHook((r: ChartRefs) => useHandOver(r), refs);
  return mounted;
};

beforeEach(() => {
  refs = createChartRefs(inst, 1);
  refs.dom.root.current = document.createElement('div');
  refs.dom.stage.current = document.createElement('div');
  refs.dom.surface.current = document.createElement('div');
  vi.spyOn(performance, 'now').mockReturnValue(10_000);
});
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.restoreAllMocks();
});

const history = Array.from({ length: 20 }, (_, i) => minute(i, 50 + i * 0.01));

describe('hand-over', () => {
  it("shows the loading notice while the bars are not the symbol's and touches no chart", () => {
    const f = fakeChart(refs);
    const m = mount();
    refs.bars.current = history;
    refs.loaded.current = 'OTHER';
    draw(m);
    expect(m.result.current.hasBars).toBe(false);
    expect(f.calls).toEqual([]);
  });

  it('hands the first bars over in full with symbol and period, and measures the price axis', () => {
    const f = fakeChart(refs);
    const m = mount();
    refs.bars.current = history;
    refs.loaded.current = 'ZZ';
    draw(m);
    expect(f.calls.map((c) => c[0])).toEqual(['setSymbol', 'setPeriod']);
    expect(f.calls[0]).toEqual(['setSymbol', 'ZZ', 2]);
    expect(refs.stats.current.full).toBe(1);
    expect(refs.display.current).toHaveLength(20);
    expect(f.data).toHaveLength(20);
    expect(refs.dom.root.current?.style.getPropertyValue('--chart-yaxis-w')).toBe('62px');
  });

  it('pushes only the changed bars once the library has subscribed, and nudges the surface, never the stage', () => {
    const f = fakeChart(refs);
    const m = mount();
    refs.bars.current = history;
    refs.loaded.current = 'ZZ';
    draw(m);
    const pushed: KLineData[] = [];
    refs.push.current = (b) => pushed.push(b);
    // A tick inside the last minute: that bar alone.
    refs.bars.current = [...history.slice(0, -1), { ...history[19], close: 50.3, high: 50.3 }];
    draw(m);
    expect(pushed.map((b) => [b.timestamp / 1000, b.close])).toEqual([[history[19].time, 50.3]]);
    expect(refs.dom.surface.current?.style.transform).toBe('translateZ(0)');
    // A transform would make the stage a stacking context, capping its menus under the trade box.
    expect(refs.dom.stage.current?.style.transform).toBe('');
    // A new minute: the one before it (now complete) and the new one.
    refs.bars.current = [...refs.bars.current, minute(20, 50.5)];
    draw(m);
    expect(pushed.map((b) => [b.timestamp / 1000, b.close])).toEqual([
      [history[19].time, 50.3],
      [history[19].time, 50.3],
      [minute(20, 0).time, 50.5],
    ]);
    expect(pushed[2]).toEqual({
      timestamp: minute(20, 0).time * 1000,
      open: 50.5,
      high: 50.5,
      low: 50.5,
      close: 50.5,
      volume: 10,
      turnover: 505,
    });
    expect(refs.stats.current).toEqual({ full: 1, pushes: 3 });
    expect(f.calls.map((c) => c[0])).toEqual(['setSymbol', 'setPeriod']);
  });

  it('keeps the surface on its layer through a run of live pushes, never switching it off', () => {
    vi.useFakeTimers({ toFake: ['performance', 'Date', 'setTimeout', 'requestAnimationFrame'] });
    fakeChart(refs);
    const m = mount();
    refs.bars.current = history;
    refs.loaded.current = 'ZZ';
    draw(m);
    refs.push.current = () => {};
    const seen = new Set<string>();
    for (let i = 0; i < 6; i++) {
      vi.advanceTimersByTime(150);
      refs.bars.current = [...history.slice(0, -1), { ...history[19], close: 50 + i / 10, high: 51 }];
      draw(m);
      seen.add(refs.dom.surface.current?.style.transform ?? '');
    }
    expect([...seen]).toEqual(['translateZ(0)']);
    vi.useRealTimers();
  });

  it('reloads the whole list while the library has no push callback', () => {
    const f = fakeChart(refs);
    const m = mount();
    refs.bars.current = history;
    refs.loaded.current = 'ZZ';
    draw(m);
    refs.bars.current = [...history, minute(20, 50.5)];
    draw(m);
    expect(f.calls.map((c) => c[0])).toEqual(['setSymbol', 'setPeriod', 'resetData']);
    expect(refs.stats.current.full).toBe(1);
  });

  it('keeps the bar under the right edge at its pixel through a full hand-over of the same view', () => {
    const f = fakeChart(refs);
    const m = mount();
    refs.bars.current = history;
    refs.loaded.current = 'ZZ';
    draw(m);
    // Scrolled back: the right edge shows bar 12; the reload moves every bar 7 px left.
    f.to = 13;
    f.shift = 7;
    f.calls.length = 0;
    refs.ho.current.marker = '';
    draw(m);
    expect(f.calls).toEqual([['resetData'], ['scrollByDistance', 7]]);
    expect(refs.stats.current.full).toBe(2);
  });

  it('keeps the right offset through a full hand-over at the right edge', () => {
    const f = fakeChart(refs);
    const m = mount();
    refs.bars.current = history;
    refs.loaded.current = 'ZZ';
    draw(m);
    f.calls.length = 0;
    refs.ho.current.marker = '';
    draw(m);
    expect(f.calls).toEqual([['resetData'], ['setOffsetRightDistance', 37]]);
  });

  it('logs a failing draw step and draws again on the next change', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const f = fakeChart(refs);
    const m = mount();
    refs.bars.current = history;
    refs.loaded.current = 'ZZ';
    f.failOn = 'setSymbol';
    expect(() => draw(m)).not.toThrow();
    expect(error).toHaveBeenCalledWith('chart hand-over failed', expect.any(Error));
    f.failOn = null;
    draw(m);
    expect(f.calls.map((c) => c[0])).toEqual(['resetData']);
  });
});
