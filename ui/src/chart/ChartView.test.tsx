// The view's data path against a stand-in for the chart library: full hand-overs only
// when the view must redraw everything, live bars pushed one by one, and the demo marker.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Candle, Instrument } from '../market/instruments';
import type { ChartData } from '../market/marketData';

vi.mock('klinecharts', () => {
  type Bar = { timestamp: number; close: number };
  type Loader = {
    getBars: (p: { type: string; callback: (d: Bar[]) => void }) => void;
    subscribeBar?: (p: { callback: (b: Bar) => void }) => void;
    unsubscribeBar?: (p: unknown) => void;
  };
  const make = () => {
    let loader: Loader | null = null;
    let symbol: unknown = null;
    let period: unknown = null;
    let data: Bar[] = [];
    const calls: string[] = [];
    const load = () => {
      if (!loader || !symbol || !period) return;
      loader.unsubscribeBar?.({});
      loader.getBars({
        type: 'init',
        callback: (d) => {
          data = d;
          loader?.subscribeBar?.({
            callback: (b) => {
              calls.push('push');
              const last = data[data.length - 1];
              if (!last || b.timestamp > last.timestamp) data.push(b);
              else if (b.timestamp === last.timestamp) data[data.length - 1] = b;
            },
          });
        },
      });
    };
    return {
      calls,
      setDataLoader: (l: Loader) => {
        loader = l;
        load();
      },
      setSymbol: (s: unknown) => {
        calls.push('setSymbol');
        symbol = s;
        load();
      },
      setPeriod: (p: unknown) => {
        calls.push('setPeriod');
        period = p;
        load();
      },
      resetData: () => {
        calls.push('resetData');
        load();
      },
      getDataList: () => data,
      getVisibleRange: () => ({ from: 0, to: data.length, realFrom: 0, realTo: data.length }),
      getOffsetRightDistance: () => 40,
      setOffsetRightDistance: () => calls.push('keepOffset'),
      scrollToTimestamp: () => calls.push('scrollTo'),
      scrollByDistance: () => {},
      setStyles: () => {},
      overrideYAxis: () => {},
      overrideXAxis: () => {},
      setTimezone: () => {},
      getSize: () => ({ width: 62 }),
      resize: () => {},
      convertToPixel: () => ({ y: 10 }),
    };
  };
  return {
    init: () => {
      const c = make();
      (globalThis as { __mockChart?: unknown }).__mockChart = c;
      return c;
    },
    dispose: () => {},
  };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0) as unknown as number);
vi.stubGlobal('cancelAnimationFrame', (h: number) => clearTimeout(h));

const { default: ChartView } = await import('./ChartView');
const { alertEngine } = await import('../alerts/alerts');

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

function fakeData(history: Candle[], demo: boolean, reason?: string) {
  let live: ((b: Candle) => void) | null = null;
  const data: ChartData = {
    symbol: 'ZZ · Test Future',
    instrument: inst,
    loadHistory: async () => history,
    loadBook: async () => ({ last: 0, bids: [], asks: [] }),
    subscribe: (cb) => {
      live = cb;
      return () => {
        live = null;
      };
    },
    lastPrice: () => undefined,
    isDemo: () => demo,
    fallbackReason: () => reason,
    dispose: () => {},
  };
  return { data, send: (b: Candle) => live?.(b) };
}

let host: HTMLDivElement;
let root: Root;
const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));
/** Settles until `ok` holds; 60 s is a ceiling for a stuck test, not a speed goal. */
const until = async (ok: () => boolean) => {
  const end = performance.now() + 60_000;
  while (!ok()) {
    if (performance.now() > end) throw new Error(`never came: ${ok.toString()}`);
    await settle();
  }
};
const hook = () => window.__lodeCharts?.[0];
const chart = () =>
  (
    globalThis as unknown as {
      __mockChart: { calls: string[]; getDataList: () => Array<{ timestamp: number; close: number }> };
    }
  ).__mockChart;

beforeEach(() => {
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('chart view', () => {
  const history = Array.from({ length: 30 }, (_, i) => minute(i, 70 + i * 0.01));

  it('paints the history in one full hand-over and pushes live bars one by one', async () => {
    const f = fakeData(history, false);
    act(() =>
      root.render(
        <ChartView
          marketData={f.data}
          events={[]}
          instrument={inst}
          qty={1}
          forecastOn={false}
          onForecastToggle={() => {}}
        />,
      ),
    );
    await until(() => (hook()?.fullHandOvers() ?? 0) > 0 && host.querySelector('.cv-loading') === null);
    // Kept for the checks that nothing more came (a second hand-over, a demo marker): a slow
    // machine only makes them prove less, never fails them.
    await settle();
    expect(hook()?.fullHandOvers()).toBe(1);
    expect(chart().getDataList()).toHaveLength(30);
    expect(host.querySelector('.cv-loading')).toBeNull();
    expect(host.querySelector('[data-demo-marker]')).toBeNull();
    expect(host.querySelector('.cv-header')?.textContent).toContain('Test Future · 1m · NYMEX');

    // A tick inside the last minute: only that bar goes to the library.
    f.send({ ...minute(29, 70.5), high: 70.5 });
    await until(() => (hook()?.pushes() ?? 0) > 0);
    expect(hook()?.fullHandOvers()).toBe(1);
    expect(hook()?.pushes()).toBe(1);
    expect(chart().getDataList()[29].close).toBe(70.5);
    // The next minute is appended the same way.
    f.send(minute(30, 70.6));
    await until(() => chart().getDataList().length === 31);
    expect(hook()?.fullHandOvers()).toBe(1);
    expect(chart().getDataList()).toHaveLength(31);
  });

  it('hands over in full once for a backfilled older bar and keeps the viewport', async () => {
    const f = fakeData(history, false);
    act(() =>
      root.render(
        <ChartView
          marketData={f.data}
          events={[]}
          instrument={inst}
          qty={1}
          forecastOn={false}
          onForecastToggle={() => {}}
        />,
      ),
    );
    await until(() => (hook()?.fullHandOvers() ?? 0) > 0);
    const before = chart().calls.length;
    f.send({ ...minute(10, 71), high: 71 });
    await until(() => (hook()?.fullHandOvers() ?? 0) > 1);
    expect(hook()?.fullHandOvers()).toBe(2);
    expect(chart().calls.slice(before)).toEqual(['resetData', 'keepOffset']);
    expect(chart().getDataList()[10].close).toBe(71);
  });

  it('feeds the price alerts from live bars', async () => {
    const f = fakeData(history, false);
    act(() =>
      root.render(
        <ChartView
          marketData={f.data}
          events={[]}
          instrument={inst}
          qty={1}
          forecastOn={false}
          onForecastToggle={() => {}}
        />,
      ),
    );
    await until(() => alertEngine.priceFor('ZZ') !== undefined);
    expect(alertEngine.priceFor('ZZ')).toBeCloseTo(70.29);
    const a = alertEngine.add('ZZ', 70.4);
    const fired: string[] = [];
    const stop = alertEngine.onFire((x) => fired.push(x.id));
    f.send(minute(30, 70.45));
    stop();
    expect(fired).toEqual([a?.id]);
  });

  it('marks demo bars as demo', async () => {
    const f = fakeData(history, true);
    act(() =>
      root.render(
        <ChartView
          marketData={f.data}
          events={[]}
          instrument={inst}
          qty={1}
          forecastOn={false}
          onForecastToggle={() => {}}
        />,
      ),
    );
    await until(() => host.querySelector('[data-demo-marker]') !== null);
    const marker = host.querySelector('[data-demo-marker]');
    expect(marker?.textContent).toBe('DEMO DATA');
    expect(host.querySelector('.cv')?.getAttribute('data-demo')).toBe('1');
  });

  it('says why the history fell back and when it tries again: over the drawn bars, or in place of the loading notice', async () => {
    const cause = 'no history for ZZ.v.0 (Databento did not answer in 60 s)';
    const f = fakeData(history, true, cause);
    let loads = 0;
    const load = f.data.loadHistory;
    f.data.loadHistory = () => {
      loads++;
      return load();
    };
    const view = (data: ChartData) => (
      <ChartView
        marketData={data}
        events={[]}
        instrument={inst}
        qty={1}
        forecastOn={false}
        onForecastToggle={() => {}}
      />
    );
    act(() => root.render(view(f.data)));
    await until(() => host.querySelector('[data-history-fallback]') !== null);
    const notice = host.querySelector('[data-history-fallback]');
    expect(notice?.textContent).toBe(cause);
    expect(notice?.getAttribute('title')).toBe(cause);
    expect(host.querySelector('.cv-header')?.contains(notice ?? null)).toBe(true);
    // What comes next, under it: a try in 15 s, or one now.
    const retry = host.querySelector('.cv-header [data-history-retry]');
    expect(retry?.querySelector('.cv-retry-when')?.textContent).toMatch(/^Trying again in \d+ s$/);
    expect(loads).toBe(1);
    act(() => (retry?.querySelector('button.cv-retry-btn') as HTMLButtonElement).click());
    expect(loads).toBe(2);
    await until(() => /^Trying again in 3\d s$/.test(host.querySelector('.cv-retry-when')?.textContent ?? ''));

    act(() => root.unmount());
    root = createRoot(host);
    act(() => root.render(view(fakeData([], false, cause).data)));
    await until(() => host.querySelector('.cv-loading')?.textContent !== 'Loading Test Future…');
    expect(host.querySelector('.cv-loading [data-history-fallback]')?.textContent).toBe(
      `No bars for Test Future — ${cause}`,
    );
    expect(host.querySelector('.cv-loading [data-history-retry] .cv-retry-when')?.textContent).toMatch(
      /^Trying again in \d+ s$/,
    );
    expect(host.querySelector('.cv-loading button.cv-retry-btn')?.textContent).toBe('Retry');
    expect(host.querySelector('.cv-header [data-history-fallback]')).toBeNull();
  });

  it('shows the loading notice while it holds no bars', async () => {
    const f = fakeData([], false);
    act(() =>
      root.render(
        <ChartView
          marketData={f.data}
          events={[]}
          instrument={inst}
          qty={1}
          forecastOn={false}
          onForecastToggle={() => {}}
        />,
      ),
    );
    await until(() => host.querySelector('.cv-loading') !== null);
    expect(host.querySelector('.cv-loading')?.textContent).toBe('Loading Test Future…');
  });
});
