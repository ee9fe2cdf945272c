// The live path as the view wires it: alert check, the router's mark, then the coalesced
// fold (where a bad tick stops), and a fresh subscription per symbol or data epoch.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Candle, Instrument } from '../market/instruments';
import type { ChartData } from '../market/marketData';
import { setChartMarkHook } from './chartLive';
import { createChartRefs, type ChartRefs } from './chartRefs';
import { startState, type ReplayRun } from './replay/replay';
import { renderHook, settle, type MountedHook } from './hookHarness';
import type { ChartAlerts } from './useAlerts';
import { useLiveBars } from './useLiveBars';
import { resetLiveFrames } from '../settings/liveFrame';

vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0) as unknown as number);
vi.stubGlobal('cancelAnimationFrame', (h: number) => clearTimeout(h));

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
const history = Array.from({ length: 10 }, (_, i) => minute(i, 70 + i * 0.01));

function fakeData() {
  const subs: Array<(b: Candle) => void> = [];
  let stops = 0;
  const data: ChartData = {
    symbol: 'ZZ · Test Future',
    instrument: inst,
    loadHistory: async () => [],
    loadBook: async () => ({ last: 0, bids: [], asks: [] }),
    subscribe: (cb) => {
      subs.push(cb);
      return () => {
        stops++;
        subs.splice(subs.indexOf(cb), 1);
      };
    },
    lastPrice: () => undefined,
    isDemo: () => false,
    fallbackReason: () => undefined,
    dispose: () => {},
  };
  return { data, send: (b: Candle) => subs.forEach((s) => s(b)), subscribers: () => subs.length, stops: () => stops };
}

let refs: ChartRefs;
let log: string[];
let alerts: ChartAlerts;
let mounted: MountedHook<{ data: ChartData; epoch: number }, void> | null = null;
const mount = (data: ChartData) => {
  const refresh = () => log.push(`refresh ${refs.bars.current.length}`);
  const useLive = (a: { data: ChartData; epoch: number }) =>
    useLiveBars(refs, { marketData: a.data, dbSymbol: inst.dbSymbol, dataEpoch: a.epoch, refresh, alerts });
  mounted = renderHook(useLive, { data, epoch: 0 });
  return mounted;
};

beforeEach(() => {
  resetLiveFrames();
  refs = createChartRefs(inst, 1);
  refs.bars.current = history;
  refs.loaded.current = 'ZZ';
  refs.ho.current.marker = '1';
  log = [];
  refs.onPrice.current = (c) => log.push(`price ${c}`);
  alerts = { setPrice: () => {}, check: (s, c) => log.push(`alert ${s} ${c}`) };
  setChartMarkHook((s, c) => log.push(`mark ${s} ${c}`));
});
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  setChartMarkHook(null);
});

describe('live bars', () => {
  it('checks alerts, marks the router, then folds the bar on the next frame and redraws', async () => {
    const f = fakeData();
    mount(f.data);
    f.send(minute(10, 70.2));
    expect(log).toEqual(['alert ZZ 70.2', 'mark ZZ 70.2']);
    expect(refs.bars.current).toHaveLength(10);
    await settle(5);
    expect(log).toEqual(['alert ZZ 70.2', 'mark ZZ 70.2', 'price 70.2', 'refresh 11']);
    expect(refs.ho.current.marker).toBe('1');
  });

  it('folds ticks of one frame into one apply with the latest of them', async () => {
    const f = fakeData();
    mount(f.data);
    f.send({ ...minute(9, 70.1), high: 70.1 });
    f.send({ ...minute(9, 70.15), high: 70.15 });
    await settle(5);
    expect(log.filter((l) => l.startsWith('refresh'))).toEqual(['refresh 10']);
    expect(refs.bars.current[9].close).toBe(70.15);
  });

  it('keeps a bad tick out of the bars, the alerts and the router marks', async () => {
    const f = fakeData();
    mount(f.data);
    f.send(minute(10, 700));
    await settle(5);
    expect(log).toEqual([]);
    expect(refs.bars.current).toBe(history);
  });

  it('hands a backfilled older bar over in full', async () => {
    const f = fakeData();
    mount(f.data);
    f.send({ ...minute(4, 70.5), high: 70.5 });
    await settle(5);
    expect(refs.bars.current[4].close).toBe(70.5);
    expect(refs.ho.current.marker).toBe('');
  });

  it('while the view replays, holds the live bar off the chart and its alerts but still marks the router live', async () => {
    setChartMarkHook((s, c, source) => log.push(`mark ${s} ${c} ${source}`));
    const f = fakeData();
    mount(f.data);
    refs.replay.current = { state: startState(0, 10, 1) } as ReplayRun;
    f.send(minute(10, 70.2));
    await settle(5);
    expect(refs.bars.current).toBe(history);
    expect(log).toEqual(['mark ZZ 70.2 live']);
  });

  it('applies nothing while the bars belong to another symbol', async () => {
    const f = fakeData();
    mount(f.data);
    refs.loaded.current = 'OTHER';
    f.send(minute(10, 70.2));
    await settle(5);
    expect(refs.bars.current).toBe(history);
    expect(log).toEqual(['alert ZZ 70.2', 'mark ZZ 70.2']);
  });

  it('subscribes again for a new data epoch and stops when the view goes', () => {
    const f = fakeData();
    const m = mount(f.data);
    expect(f.subscribers()).toBe(1);
    m.rerender({ data: f.data, epoch: 1 });
    expect(f.stops()).toBe(1);
    expect(f.subscribers()).toBe(1);
    m.unmount();
    mounted = null;
    expect(f.stops()).toBe(2);
    expect(f.subscribers()).toBe(0);
  });
});
