// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DEMO_BAR_COUNT,
  bookAround,
  demoBars,
  demoBook,
  demoNewsEvents,
  demoSeries,
  demoStartPrice,
  demoTicks,
  fnv1a,
  isDemoBars,
  mulberry32,
  tickDecimals,
} from './demo';
import type { Candle } from './instruments';

afterEach(() => {
  vi.useRealTimers();
});

describe('generators', () => {
  it.each([
    ['', 2166136261],
    ['a', 0xe40c292c],
    ['foobar', 0xbf9cf968],
  ])('fnv1a(%j)', (text, h) => expect(fnv1a(text)).toBe(h));

  it('mulberry32 is reproducible per seed and draws in [0, 1)', () => {
    const a = mulberry32(42);
    const b = mulberry32(42);
    const xs = Array.from({ length: 1000 }, () => a());
    expect(xs).toEqual(Array.from({ length: 1000 }, () => b()));
    expect(xs.every((x) => x >= 0 && x < 1)).toBe(true);
    expect(new Set(xs).size).toBeGreaterThan(990);
    expect(mulberry32(43)()).not.toBe(mulberry32(42)());
  });

  it('start prices stay within 20.00 .. 1999.99', () => {
    for (const s of ['ES', 'CL', 'AAPL', 'PF_XBTUSD', 'x', '']) {
      const p = demoStartPrice(s);
      expect(p).toBeGreaterThanOrEqual(20);
      expect(p).toBeLessThanOrEqual(1999.99);
      expect(Math.round(p * 100) / 100).toBe(p);
    }
  });
});

describe('demo bars', () => {
  it('are generated once per symbol, end at the current minute and are well formed', () => {
    // A fixed clock, so the minute cannot turn between generating and checking.
    vi.useFakeTimers({ now: Date.UTC(2026, 11, 14, 15, 30, 59, 900), toFake: ['Date'] });
    const a = demoBars('ZZTOP');
    expect(demoBars('ZZTOP')).toBe(a);
    expect(isDemoBars(a)).toBe(true);
    expect(isDemoBars([...a])).toBe(false);
    expect(a).toHaveLength(DEMO_BAR_COUNT);
    const nowMinute = Math.floor(Date.now() / 60000) * 60;
    expect(a[a.length - 1].time).toBe(nowMinute);
    expect(a[0].time).toBe(nowMinute - 5759 * 60);
    for (let i = 0; i < a.length; i++) {
      const b = a[i];
      if (i > 0) {
        expect(b.time - a[i - 1].time).toBe(60);
        expect(b.open).toBe(a[i - 1].close);
      }
      expect(b.high).toBeGreaterThanOrEqual(Math.max(b.open, b.close) - 1e-9);
      expect(b.low).toBeLessThanOrEqual(Math.min(b.open, b.close) + 1e-9);
      expect(b.volume).toBeGreaterThanOrEqual(800);
      expect(b.volume).toBeLessThanOrEqual(2000);
    }
    expect(a[0].open).toBe(demoStartPrice('ZZTOP'));
  });

  it('have the same prices after a restart, at later times', () => {
    const seed = fnv1a('ES');
    const before = demoSeries(seed, demoStartPrice('ES'), [], Date.UTC(2024, 0, 2, 15, 30, 12)).bars;
    const after = demoSeries(seed, demoStartPrice('ES'), [], Date.UTC(2024, 0, 3, 9, 0, 0)).bars;
    const prices = (bs: Candle[]) => bs.map((b) => [b.open, b.high, b.low, b.close, b.volume]);
    expect(prices(after)).toEqual(prices(before));
    expect(after[0].time).toBeGreaterThan(before[0].time);
    expect(demoSeries(fnv1a('NQ'), 100, [], 0).bars[5].close).not.toBe(demoSeries(seed, 100, [], 0).bars[5].close);
  });

  it('put the news script on its bars with the extra volume', () => {
    const now = Date.UTC(2024, 5, 3, 14, 0, 30);
    const ev = demoNewsEvents(now);
    const { bars } = demoSeries(42, 75, [], now);
    const scripted = demoSeries(
      42,
      75,
      [{ barsFromEnd: 12, impact: 0.55, title: 't', category: 'c', quality: 'q', source: 's' }],
      now,
    ).bars;
    expect(ev.map((e) => e.id)).toEqual(['evt-5399', 'evt-5519', 'evt-5639', 'evt-5709', 'evt-5747']);
    expect(ev[0]).toEqual({
      id: 'evt-5399',
      time: bars[5399].time,
      quality: 'exact',
      title: 'EIA reports surprise crude draw',
      category: 'energy',
      source: 'EIA Weekly Petroleum Status',
    });
    // same draws, so only the event bar's volume and the path from there on differ
    expect(scripted.slice(0, 5747)).toEqual(bars.slice(0, 5747));
    expect(scripted[5747].volume).toBe(bars[5747].volume + 4000);
    expect(scripted[5747].close).toBeCloseTo(bars[5747].close + 0.55, 6);
  });
});

describe('books', () => {
  it.each([
    [0.25, 2],
    [0.01, 2],
    [1, 0],
    [5, 0],
    [0.0000005, 7],
    [0.00005, 5],
    [0.015625, 6],
  ])('tick %s has %s decimals', (tick, d) => expect(tickDecimals(tick)).toBe(d));

  it('bookAround(100, 0.25) ladders 12 levels a side, reproducibly', () => {
    const b = bookAround(100, 0.25);
    expect(b.last).toBe(100);
    expect(b.asks.map((l) => l.price)).toEqual(Array.from({ length: 12 }, (_, k) => 100 + 0.25 * (k + 1)));
    expect(b.bids.map((l) => l.price)).toEqual(Array.from({ length: 12 }, (_, k) => 100 - 0.25 * (k + 1)));
    expect(b.asks[11].price).toBe(103);
    expect(b.bids[11].price).toBe(97);
    for (const l of [...b.asks, ...b.bids]) {
      expect(Number.isInteger(l.size)).toBe(true);
      expect(l.size).toBeGreaterThanOrEqual(20);
      expect(l.size).toBeLessThanOrEqual(220);
    }
    expect(bookAround(100, 0.25)).toEqual(b);
    expect(bookAround(1.23456789, 0.0001).asks[0].price).toBe(1.2347);
  });

  it('the demo book sits around the last demo close', () => {
    const bars = demoBars('GC');
    expect(demoBook('GC').last).toBe(bars[bars.length - 1].close);
  });
});

describe('demo ticks', () => {
  it('move a copy of the last demo bar once a second, never its time', () => {
    vi.useFakeTimers();
    const last = { ...demoBars('TICKY')[DEMO_BAR_COUNT - 1] };
    const seen: Candle[] = [];
    const stop = demoTicks('TICKY', (b) => seen.push(b));
    vi.advanceTimersByTime(999);
    expect(seen).toHaveLength(0);
    vi.advanceTimersByTime(4001);
    expect(seen).toHaveLength(5);
    for (const b of seen) {
      expect(b.time).toBe(last.time);
      expect(b.high).toBeGreaterThanOrEqual(b.close);
      expect(b.low).toBeLessThanOrEqual(b.close);
      expect(Math.abs(b.close - last.close)).toBeLessThan(5 * Math.max(0.02, last.close * 0.0004) + 0.05);
    }
    expect(new Set(seen).size).toBe(5);
    expect(demoBars('TICKY')[DEMO_BAR_COUNT - 1]).toEqual(last);
    stop();
    vi.advanceTimersByTime(5000);
    expect(seen).toHaveLength(5);

    // the same symbol ticks the same way every time
    const again: Candle[] = [];
    const stop2 = demoTicks('TICKY', (b) => again.push(b));
    vi.advanceTimersByTime(5000);
    stop2();
    expect(again).toEqual(seen);
  });
});
