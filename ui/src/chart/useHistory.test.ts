// History loading with the memory cache and the quick two-day and daily loaders stood in.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Candle, Instrument } from '../market/instruments';
import type { ChartData } from '../market/marketData';
import { createChartRefs, type ChartRefs } from './chartRefs';
import { renderHook, settle, type MountedHook } from './hookHarness';
import { MINUTES_PER_DAY } from './timeframes';
import type { ChartAlerts } from './useAlerts';
import type { HistoryView } from './useHistory';

const loaders = vi.hoisted(() => ({
  cached: new Map<string, Candle[]>(),
  twoDay: vi.fn<(db: string) => Promise<Candle[]>>(async () => []),
  daily: vi.fn<(db: string) => Promise<Candle[]>>(async () => []),
}));
vi.mock('../market/marketData', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../market/marketData')>()),
  cachedHistory: (db: string) => loaders.cached.get(db),
  loadTwoDayHistory: (db: string) => loaders.twoDay(db),
  loadDailyBars: (db: string) => loaders.daily(db),
}));

const { fallbackNotice, useHistory, useTimeframeHistory } = await import('./useHistory');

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
const bars = (from: number, to: number, base: number) =>
  Array.from({ length: to - from }, (_, i) => minute(from + i, base + i * 0.01));

/** A promise settled from the test. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function fakeData(history: Promise<Candle[]>, demo = false, reason?: string) {
  const data: ChartData & { disposed: number } = {
    disposed: 0,
    symbol: 'ZZ · Test Future',
    instrument: inst,
    loadHistory: () => history,
    loadBook: async () => ({ last: 0, bids: [], asks: [] }),
    subscribe: () => () => {},
    lastPrice: () => undefined,
    isDemo: () => demo,
    fallbackReason: () => reason,
    dispose: () => {
      data.disposed++;
    },
  };
  return data;
}

let refs: ChartRefs;
let log: string[];
let refresh: () => void;
let alerts: ChartAlerts;
let mounted: MountedHook<{ data: ChartData; epoch: number }, HistoryView & { retryNow: () => void }> | null = null;
/** What the view tells, without its retry action. */
const m = () => {
  if (!mounted) throw new Error('not mounted');
  return mounted;
};
const view = (): HistoryView | undefined => {
  if (!mounted) return undefined;
  const { demo, notice, retry } = mounted.result.current;
  return { demo, notice, retry };
};

const mount = (data: ChartData, epoch = 0) => {
  mounted = renderHook(
    (a: { data: ChartData; epoch: number }) =>
      useHistory(refs, { marketData: a.data, dbSymbol: inst.dbSymbol, dataEpoch: a.epoch, refresh, alerts }),
    { data, epoch },
  );
  return mounted;
};

beforeEach(() => {
  loaders.cached.clear();
  loaders.twoDay.mockReset().mockResolvedValue([]);
  loaders.daily.mockReset().mockResolvedValue([]);
  vi.spyOn(console, 'info').mockImplementation(() => {});
  refs = createChartRefs(inst, 1);
  log = [];
  refs.onPrice.current = (c) => log.push(`price ${c}`);
  refresh = () => log.push(`refresh ${refs.bars.current.length}`);
  alerts = { setPrice: (s, c) => log.push(`alert ${s} ${c}`), check: () => {} };
});
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.restoreAllMocks();
});

describe('history', () => {
  it('paints cached bars at once, then merges the loaded history keeping newer cached bars', async () => {
    loaders.cached.set(inst.dbSymbol, bars(0, 12, 70));
    const h = deferred<Candle[]>();
    mount(fakeData(h.promise));
    expect(refs.bars.current).toHaveLength(12);
    expect(refs.loaded.current).toBe('ZZ');
    expect(log).toEqual(['price 70.11', 'refresh 12']);
    expect(loaders.twoDay).not.toHaveBeenCalled();

    refs.ho.current.marker = '1';
    h.resolve(bars(0, 10, 69));
    await settle();
    // Bars 10 and 11 of the cache are newer than the history's last one.
    expect(refs.bars.current.map((b) => b.close)).toEqual(
      [...bars(0, 10, 69), ...bars(10, 12, 70.1)].map((b) => b.close),
    );
    expect(refs.ho.current.marker).toBe('');
    expect(log.slice(2)).toEqual(['alert ZZ 69.09', 'price 69.09', 'refresh 12']);
    expect(view()).toEqual({ demo: false, notice: undefined, retry: undefined });
  });

  it('paints two recent days while the full history is on its way', async () => {
    const recent = deferred<Candle[]>();
    loaders.twoDay.mockReturnValue(recent.promise);
    const h = deferred<Candle[]>();
    mount(fakeData(h.promise, true));
    expect(loaders.twoDay).toHaveBeenCalledWith(inst.dbSymbol);
    expect(refs.bars.current).toEqual([]);
    expect(log).toEqual(['refresh 0']);

    recent.resolve(bars(28, 30, 71));
    await settle();
    expect(log).toEqual(['refresh 0', 'price 71.01', 'refresh 2']);

    h.resolve(bars(0, 29, 70));
    await settle();
    expect(refs.bars.current).toHaveLength(30);
    expect(refs.bars.current[29].close).toBe(71.01);
    expect(view()).toEqual({ demo: true, notice: undefined, retry: undefined });
  });

  it('says why the load fell back once it settles', async () => {
    const cause = 'no history for ZZ.v.0 (Databento did not answer in 60 s)';
    const h = deferred<Candle[]>();
    mount(fakeData(h.promise, true, cause));
    expect(view()).toEqual({ demo: false, notice: undefined, retry: undefined });
    h.resolve(bars(0, 5, 70));
    await settle();
    expect(view()).toEqual({ demo: true, notice: cause, retry: { kind: 'waiting', at: expect.any(Number) } });
  });

  it.each([
    ['demo bars (the badge says so)', true, 5, 'why'],
    ['cached bars', false, 5, 'Cached bars shown — why'],
    ['no bars', false, 0, 'No bars for Test Future — why'],
  ])('words the notice for %s', (_, demo, n, want) => {
    expect(fallbackNotice({ demo, bars: n, name: 'Test Future', reason: 'why' })).toBe(want);
    expect(fallbackNotice({ demo, bars: n, name: 'Test Future', reason: undefined })).toBeUndefined();
  });

  it('drops two recent days that come after the full history', async () => {
    const recent = deferred<Candle[]>();
    loaders.twoDay.mockReturnValue(recent.promise);
    mount(fakeData(Promise.resolve(bars(0, 5, 70))));
    await settle();
    recent.resolve(bars(5, 7, 71));
    await settle();
    expect(refs.bars.current).toHaveLength(5);
    expect(log.filter((l) => l.startsWith('refresh'))).toEqual(['refresh 0', 'refresh 5']);
  });

  // The answer held no bars, but the quick paint of two days stays on the chart: "No bars
  // for …" was said over them.
  it('says the bars it goes on showing are cached, not that there are none, when the load fails after the quick paint', async () => {
    const cause = 'no history for ZZ.v.0 (Databento did not answer in 60 s)';
    const recent = deferred<Candle[]>();
    loaders.twoDay.mockReturnValue(recent.promise);
    const h = deferred<Candle[]>();
    mount(fakeData(h.promise, false, cause));
    recent.resolve(bars(28, 30, 71));
    await settle();
    h.resolve([]);
    await settle();
    expect(refs.bars.current).toHaveLength(2);
    expect(view()?.notice).toBe(`Cached bars shown — ${cause}`);
  });

  it('ignores a history load overtaken by a new data epoch', async () => {
    const first = deferred<Candle[]>();
    const data = fakeData(first.promise);
    const m = mount(data);
    const second = deferred<Candle[]>();
    data.loadHistory = () => second.promise;
    m.rerender({ data, epoch: 1 });
    first.resolve(bars(0, 3, 50));
    await settle();
    expect(refs.bars.current).toEqual([]);
    second.resolve(bars(0, 4, 60));
    await settle();
    expect(refs.bars.current).toHaveLength(4);
    expect(refs.bars.current[0].close).toBe(60);
  });

  it('disposes the chart data when it is replaced or the view goes', () => {
    const a = fakeData(new Promise(() => {}));
    const m = mount(a);
    const b = fakeData(new Promise(() => {}));
    m.rerender({ data: b, epoch: 0 });
    expect(a.disposed).toBe(1);
    expect(b.disposed).toBe(0);
    m.unmount();
    mounted = null;
    expect(b.disposed).toBe(1);
  });
});

describe('a failed load tried again', () => {
  const T0 = Date.UTC(2026, 11, 17, 4, 15);
  const cause = 'no history for ZZ.v.0 (Databento did not answer in 60 s)';
  const demoBars = () => bars(0, 50, 500);
  const realBars = () => bars(10, 40, 70);

  /**
   * Chart data whose loads the test answers one by one: each answer sets what the data
   * then tells (demo bars or not, and why it fell back).
   */
  function scriptedData() {
    const pending: { resolve: (v: Candle[]) => void }[] = [];
    let demo = false;
    let reason: string | undefined;
    const data = fakeData(new Promise(() => {}));
    data.loadHistory = () =>
      new Promise<Candle[]>((resolve) => {
        pending.push({ resolve });
      });
    data.isDemo = () => demo;
    data.fallbackReason = () => reason;
    return {
      data,
      loads: () => pending.length,
      async answer(i: number, a: { bars: Candle[]; demo?: boolean; reason?: string }) {
        demo = a.demo ?? false;
        reason = a.reason;
        pending[i].resolve(a.bars);
        await tick(0);
      },
    };
  }
  const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(T0);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('waits longer after each failure in a row, then takes the answer in place of the demo bars', async () => {
    const s = scriptedData();
    mount(s.data);
    await tick(0);
    expect(s.loads()).toBe(1);
    await s.answer(0, { bars: demoBars(), demo: true, reason: cause });
    expect(view()).toEqual({ demo: true, notice: cause, retry: { kind: 'waiting', at: T0 + 15_000 } });
    expect(refs.bars.current).toHaveLength(50);

    // Nothing is asked before its time.
    await tick(14_999);
    expect(s.loads()).toBe(1);
    await tick(1);
    expect(s.loads()).toBe(2);
    expect(view()?.retry).toEqual({ kind: 'running' });
    expect(view()?.notice).toBe(cause);

    // While the second try is on its way no third starts, however long it takes.
    await tick(600_000);
    expect(s.loads()).toBe(2);
    await s.answer(1, { bars: demoBars(), demo: true, reason: cause });
    const second = Date.now();
    expect(view()?.retry).toEqual({ kind: 'waiting', at: second + 30_000 });
    await tick(29_999);
    expect(s.loads()).toBe(2);
    await tick(1);
    expect(s.loads()).toBe(3);

    // The source answers: its bars replace the demo bars whole, the notice goes, no more tries.
    refs.ho.current.marker = '1';
    await s.answer(2, { bars: realBars() });
    expect(view()).toEqual({ demo: false, notice: undefined, retry: undefined });
    expect(refs.bars.current.map((b) => b.close)).toEqual(realBars().map((b) => b.close));
    expect(refs.ho.current.marker).toBe('');
    expect(log.slice(-3)).toEqual(['alert ZZ 70.29', 'price 70.29', 'refresh 30']);
    await tick(3_600_000);
    expect(s.loads()).toBe(3);
  });

  it('keeps newer cached bars when a try brings the history, and counts failures again from the first', async () => {
    loaders.cached.set(inst.dbSymbol, bars(0, 45, 70));
    const s = scriptedData();
    mount(s.data);
    await tick(0);
    await s.answer(0, { bars: bars(0, 45, 70), reason: cause });
    expect(view()?.notice).toBe(`Cached bars shown — ${cause}`);
    await tick(15_000);
    await s.answer(1, { bars: bars(0, 40, 70) });
    // Cached bars 40 to 44 are newer than the history's last one.
    expect(refs.bars.current).toHaveLength(45);
    expect(view()).toEqual({ demo: false, notice: undefined, retry: undefined });
    // A later failure waits the first wait again.
    m().rerender({ data: s.data, epoch: 1 });
    await tick(0);
    await s.answer(2, { bars: bars(0, 45, 70), reason: cause });
    expect(view()?.retry).toEqual({ kind: 'waiting', at: Date.now() + 15_000 });
  });

  it('tries at once on Retry, never beside a load on its way', async () => {
    const s = scriptedData();
    mount(s.data);
    await tick(0);
    await s.answer(0, { bars: demoBars(), demo: true, reason: cause });
    await tick(5_000);
    act(() => m().result.current.retryNow());
    expect(s.loads()).toBe(2);
    expect(view()?.retry).toEqual({ kind: 'running' });
    act(() => m().result.current.retryNow());
    await tick(15_000);
    expect(s.loads()).toBe(2);
    await s.answer(1, { bars: realBars() });
    act(() => m().result.current.retryNow());
    expect(s.loads()).toBe(2);
    expect(view()).toEqual({ demo: false, notice: undefined, retry: undefined });
  });

  it("waits for a held source's own next try, asks it at once on Retry, and never retries a missing key", async () => {
    const held =
      'no history for ZZ.v.0 (databento entitlement lapsed (requests paused; probing every 10m); next try in 540 s)';
    const s = scriptedData();
    const asked: unknown[] = [];
    const load = s.data.loadHistory;
    s.data.loadHistory = (opts) => (asked.push(opts), load(opts));
    mount(s.data);
    await tick(0);
    await s.answer(0, { bars: demoBars(), demo: true, reason: held });
    // One schedule, the source's: no "15 s" beside a ten-minute pause.
    expect(view()).toEqual({
      demo: true,
      notice: 'no history for ZZ.v.0 (databento entitlement lapsed (requests paused; probing every 10m))',
      retry: { kind: 'waiting', at: T0 + 540_000, held: true },
    });
    await tick(539_999);
    expect(s.loads()).toBe(1);
    // Retry asks the source now, past its pause.
    act(() => m().result.current.retryNow());
    expect(asked).toEqual([undefined, { now: true }]);

    const noKey = 'no history for ZZ.v.0 (no Databento key: add yours in Settings \u2192 Market data)';
    await s.answer(1, { bars: demoBars(), demo: true, reason: noKey });
    expect(view()).toEqual({ demo: true, notice: noKey, retry: undefined });
    await tick(3_600_000);
    expect(s.loads()).toBe(2);
  });

  it('drops the waiting try when the symbol or the data epoch changes, or the view goes', async () => {
    const s = scriptedData();
    mount(s.data);
    await tick(0);
    await s.answer(0, { bars: demoBars(), demo: true, reason: cause });
    m().rerender({ data: s.data, epoch: 1 });
    await tick(0);
    expect(s.loads()).toBe(2);
    // The new run starts with nothing to tell until its own load answers.
    expect(view()).toEqual({ demo: false, notice: undefined, retry: undefined });
    await tick(60_000);
    expect(s.loads()).toBe(2);
    await s.answer(1, { bars: demoBars(), demo: true, reason: cause });
    m().unmount();
    mounted = null;
    await tick(60_000);
    expect(s.loads()).toBe(2);
  });
});

describe('timeframe history', () => {
  let tfMounted: MountedHook<number, void> | null = null;
  const mountTf = (tf: number) => {
    tfMounted = renderHook(
      (m: number) =>
        useTimeframeHistory(refs, { tf: m, chartReady: true, symbol: inst.symbol, dbSymbol: inst.dbSymbol, refresh }),
      tf,
    );
    return tfMounted;
  };
  afterEach(() => {
    tfMounted?.unmount();
    tfMounted = null;
  });

  it('redraws on a timeframe change and loads no daily bars for intraday timeframes', async () => {
    const m = mountTf(1);
    m.rerender(15);
    await settle();
    expect(log).toEqual(['refresh 0', 'refresh 0']);
    expect(loaders.daily).not.toHaveBeenCalled();
  });

  it('brings the deep daily bars once per symbol for day bars and redraws in full', async () => {
    const daily = Array.from({ length: 3 }, (_, i) => ({ ...minute(0, 60 + i), time: 1_600_000_000 + i * 86_400 }));
    loaders.daily.mockResolvedValue(daily);
    refs.ho.current.marker = '1440';
    const m = mountTf(MINUTES_PER_DAY);
    await settle();
    expect(loaders.daily).toHaveBeenCalledWith(inst.dbSymbol);
    expect(refs.deep.current).toEqual({ symbol: 'ZZ', bars: daily });
    expect(refs.ho.current.marker).toBe('');
    expect(log).toEqual(['refresh 0', 'refresh 0']);
    m.rerender(MINUTES_PER_DAY * 7);
    await settle();
    expect(loaders.daily).toHaveBeenCalledTimes(1);
  });
});
