import { describe, expect, it } from 'vitest';
import { LiveBarPath, countdownText, freshHandOver, planHandOver, tagTextColor, toChartBars } from './chartLive';
import type { Candle } from '../market/instruments';

const bar = (time: number, close: number, extra: Partial<Candle> = {}): Candle => ({
  time,
  open: close,
  high: close,
  low: close,
  close,
  volume: 1,
  ...extra,
});

function setup(initial: Candle[], opts: { loaded?: string | null; replay?: boolean; demoEnded?: boolean } = {}) {
  let bars = initial;
  let demo = opts.demoEnded === true;
  const scheduled: Array<() => void> = [];
  const log = {
    checks: [] as Array<[string, number]>,
    marks: [] as Array<[string, number]>,
    applied: [] as number[],
    backfills: 0,
    sets: 0,
  };
  let pending = false;
  const path: LiveBarPath = new LiveBarPath({
    getBars: () => bars,
    setBars: (b, backfilled) => {
      bars = b;
      log.sets++;
      if (backfilled) log.backfills++;
    },
    loadedSymbol: () => (opts.loaded === undefined ? 'CL' : opts.loaded),
    symbol: () => 'CL',
    replaying: () => opts.replay === true,
    checkAlert: (s, c) => log.checks.push([s, c]),
    mark: (s, c) => log.marks.push([s, c]),
    // A coalesced scheduler: requests while one is pending join it.
    schedule: () => {
      if (pending) return;
      pending = true;
      scheduled.push(() => {
        pending = false;
        path.apply();
      });
    },
    applied: (c) => log.applied.push(c),
    replaceDemo: (b) => {
      if (!demo) return false;
      demo = false;
      bars = [b];
      return true;
    },
  });
  const flush = () => {
    for (const run of scheduled.splice(0)) run();
  };
  return { path, log, flush, bars: () => bars, scheduled };
}

describe('live-bar path', () => {
  it('coalesces a burst of ticks into one fold of the latest bar', () => {
    const t = setup([bar(60, 100), bar(120, 101)]);
    for (const c of [101.1, 101.2, 101.3, 101.4]) t.path.receive(bar(120, c));
    expect(t.scheduled).toHaveLength(1);
    expect(t.log.checks.map((c) => c[1])).toEqual([101.1, 101.2, 101.3, 101.4]);
    t.flush();
    expect(t.log.sets).toBe(1);
    expect(t.bars().map((b) => b.close)).toEqual([100, 101.4]);
    expect(t.log.applied).toEqual([101.4]);
  });

  it('folds the pending minute at once when the next minute arrives, so it is not lost', () => {
    const t = setup([bar(60, 100)]);
    t.path.receive(bar(120, 101));
    t.path.receive(bar(180, 102));
    expect(t.bars().map((b) => b.time)).toEqual([60, 120]);
    t.flush();
    expect(t.bars().map((b) => b.time)).toEqual([60, 120, 180]);
  });

  it("puts the real source's trade in place of the demo bars it would be a bad tick against", () => {
    const t = setup([bar(60, 1163), bar(120, 1164)], { demoEnded: true });
    t.path.receive(bar(180, 70));
    t.flush();
    expect(t.bars().map((b) => b.close)).toEqual([70]);
    expect(t.log.marks).toEqual([['CL', 70]]);
    expect(t.log.applied).toEqual([70]);
  });

  it('drops a bad tick, and bars of a symbol the view no longer holds', () => {
    const t = setup([bar(60, 100)]);
    t.path.receive(bar(120, 450));
    t.flush();
    expect(t.bars()).toHaveLength(1);
    const u = setup([bar(60, 100)], { loaded: 'ES' });
    u.path.receive(bar(120, 101));
    u.flush();
    expect(u.bars()).toHaveLength(1);
    expect(u.log.checks).toHaveLength(1);
  });

  it('inserts an older bar as a backfill and drops one older than the first bar', () => {
    const t = setup([bar(60, 100), bar(180, 102)]);
    t.path.receive(bar(120, 101));
    t.flush();
    expect(t.bars().map((b) => b.time)).toEqual([60, 120, 180]);
    expect(t.log.backfills).toBe(1);
    t.path.receive(bar(0, 99));
    t.flush();
    expect(t.bars().map((b) => b.time)).toEqual([60, 120, 180]);
  });

  it('marks the router only for bars not older than the newest seen', () => {
    const t = setup([bar(60, 100), bar(180, 102)]);
    t.path.receive(bar(180, 102.5));
    t.path.receive(bar(120, 101));
    t.path.receive(bar(180, 102.6));
    expect(t.log.marks).toEqual([
      ['CL', 102.5],
      ['CL', 102.6],
    ]);
  });

  it('holds every bar off the chart during replay, but still marks the live price for the real accounts', () => {
    const t = setup([bar(60, 100)], { replay: true });
    t.path.receive(bar(120, 98));
    t.path.receive(bar(120, 97.5));
    // A refused print moves no mark, replay or not.
    t.path.receive(bar(180, 0.5, { high: 0.5, low: 0.5 }));
    expect(t.scheduled).toHaveLength(0);
    expect(t.log.checks).toHaveLength(0);
    expect(t.log.marks).toEqual([
      ['CL', 98],
      ['CL', 97.5],
    ]);
  });
});

describe('hand-over planning', () => {
  const list = (times: number[]) => times.map((t) => bar(t, 100 + t / 60));

  it('hands over in full first, then pushes only the changed bars', () => {
    const st = freshHandOver();
    expect(planHandOver(st, [], 'CL', 1, false)).toEqual({ kind: 'none' });
    expect(planHandOver(st, list([60, 120]), 'CL', 1, false)).toEqual({
      kind: 'full',
      setSymbol: true,
      setPeriod: true,
      keepViewport: false,
    });
    // The library's bar subscription is not there yet: it reloads the list.
    expect(planHandOver(st, list([60, 120]), 'CL', 1, false)).toEqual({ kind: 'reset' });
    const same = planHandOver(st, list([60, 120]), 'CL', 1, true);
    expect(same.kind === 'push' && same.bars.map((b) => b.time)).toEqual([120]);
    const grown = planHandOver(st, list([60, 120, 180, 240]), 'CL', 1, true);
    expect(grown.kind === 'push' && grown.bars.map((b) => b.time)).toEqual([120, 180, 240]);
  });

  it('keeps the viewport on a full hand-over of the same symbol and timeframe', () => {
    const st = freshHandOver();
    planHandOver(st, list([60]), 'CL', 5, true);
    st.marker = '';
    expect(planHandOver(st, list([60, 120]), 'CL', 5, true)).toEqual({
      kind: 'full',
      setSymbol: false,
      setPeriod: false,
      keepViewport: true,
    });
    // A timeframe change differs from the marker by itself.
    expect(planHandOver(st, list([60, 120]), 'CL', 60, true)).toMatchObject({
      kind: 'full',
      setSymbol: false,
      setPeriod: true,
      keepViewport: false,
    });
    // A new symbol always empties the marker first (its history load).
    st.marker = '';
    expect(planHandOver(st, list([60, 120]), 'ES', 60, true)).toMatchObject({
      kind: 'full',
      setSymbol: true,
      setPeriod: false,
    });
  });

  it('gives the library fresh lists in milliseconds', () => {
    const src = [bar(60, 100)];
    const a = toChartBars(src);
    expect(a).toEqual([{ timestamp: 60_000, open: 100, high: 100, low: 100, close: 100, volume: 1, turnover: 100 }]);
    expect(toChartBars(src)).not.toBe(a);
  });

  it('gives every bar a turnover of volume times the typical price', () => {
    const [b] = toChartBars([{ time: 60, open: 10, high: 12, low: 9, close: 11, volume: 30 }]);
    expect(b.turnover).toBeCloseTo((30 * (12 + 9 + 11)) / 3);
  });
});

describe('price tag', () => {
  it.each([
    [0, '00:00'],
    [100, '01:40'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [10800, '3:00:00'],
    [-5, '00:00'],
  ])('countdown of %i s reads %s', (s, want) => {
    expect(countdownText(s)).toBe(want);
  });

  it('writes dark text on light backgrounds', () => {
    expect(tagTextColor('#26a69a')).toBe('#ffffff');
    expect(tagTextColor('#ffeb3b')).toBe('#0b0d11');
    expect(tagTextColor('red')).toBe('#ffffff');
  });
});
