// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { AbsorbMarks, AbsorptionDetector, Bubbles, notionalText, Ring } from './absorb';
import type { FlowTrade } from './feed';

const trade = (price: number, qty: number, side: 'buy' | 'sell', time = 0): FlowTrade => ({ price, qty, side, time });

describe('rings and percentiles', () => {
  it.each([
    [[], 0.95, 0],
    [[5], 0.5, 5],
    [[1, 2, 3, 4], 0.5, 2],
    [[4, 3, 2, 1], 0.95, 4],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 0.9, 9],
    [[3, 1, 2], 0, 1],
  ])('%o at %f gives %f', (items, p, want) => {
    const r = new Ring(10);
    for (const x of items) r.push(x);
    expect(r.percentile(p)).toBe(want);
  });

  it('overwrites the oldest when full', () => {
    const r = new Ring(3);
    for (const x of [100, 1, 2, 3]) r.push(x);
    expect(r.size).toBe(3);
    expect(r.percentile(1)).toBe(3);
  });
});

describe('notional text', () => {
  it.each([
    [NaN, '0'],
    [-5, '0'],
    [0, '0'],
    [999.4, '999'],
    [12_300, '12.3K'],
    [99_949, '99.9K'],
    [250_400, '250K'],
    [1_500_000, '1.5M'],
    [2_000_000_000, '2.0B'],
  ])('%f → %s', (v, s) => expect(notionalText(v)).toBe(s));
});

describe('bubbles', () => {
  const prime = (b: Bubbles, n: number) => {
    const out = [];
    for (let i = 0; i < n; i++) out.push(b.trade(trade(100, 1, 'buy', i)));
    return out;
  };

  it('the first 49 trades never bubble', () => {
    const b = new Bubbles();
    const changes = prime(b, 48);
    changes.push(b.trade(trade(100, 1000, 'buy', 49)));
    expect(changes.every((c) => c.put.length === 0)).toBe(true);
    expect(b.trade(trade(100, 1000, 'buy', 50)).put).toHaveLength(1);
  });

  it('two same-side blocks in one minute 0.1 % apart merge with the summed notional', () => {
    const b = new Bubbles();
    prime(b, 49);
    const first = b.trade(trade(100, 10, 'sell', 120_000));
    expect(first.put[0]).toMatchObject({ block: true, ring: '#ef5350', label: '1.0K' });
    const second = b.trade(trade(100.1, 20, 'sell', 130_000));
    expect(second.put[0].id).toBe(first.put[0].id);
    expect(second.put[0]).toMatchObject({ label: '3.0K', time: 2 * 60_000 + 30_000 });
    expect(second.put[0].price).toBeCloseTo((100 * 1000 + 100.1 * 2002) / 3002, 6);
    expect(b.counts()).toEqual({ plain: 0, block: 1 });
    // Another minute or the other side makes a new block.
    expect(b.trade(trade(100, 10, 'buy', 130_000)).put[0].id).not.toBe(first.put[0].id);
    expect(b.trade(trade(100, 10, 'sell', 190_000)).put[0].id).not.toBe(first.put[0].id);
  });

  it('plain bubbles are sized against the 95th percentile, fill only', () => {
    const b = new Bubbles();
    prime(b, 60);
    const c = b.trade(trade(100, 2, 'buy', 61));
    expect(c.put[0]).toMatchObject({ block: false, fill: 'rgba(38,166,154,0.45)' });
    expect(c.put[0].radius).toBeCloseTo(4 * Math.SQRT2, 6);
    expect(c.put[0].ring).toBeUndefined();
  });

  it('caps evict the oldest', () => {
    const b = new Bubbles();
    prime(b, 49);
    const firstPlain = b.trade(trade(100, 1, 'buy', 0)).put[0].id;
    let removed: number[] = [];
    for (let i = 0; i < 200; i++) removed = removed.concat(b.trade(trade(100, 1, 'buy', 0)).removed);
    expect(removed).toEqual([firstPlain]);
    expect(b.counts().plain).toBe(200);
    // Blocks one a minute, among enough small prints to keep the percentile low.
    const ids: number[] = [];
    removed = [];
    for (let m = 0; m < 61; m++) {
      for (let i = 0; i < 20; i++) removed = removed.concat(b.trade(trade(100, 1, 'buy', m * 60_000)).removed);
      const c = b.trade(trade(100, 100, 'buy', m * 60_000));
      ids.push(c.put[0].id);
      removed = removed.concat(c.removed);
    }
    expect(removed.filter((id) => ids.includes(id))).toEqual([ids[0]]);
    expect(b.counts().block).toBe(60);
  });
});

describe('absorption', () => {
  const TICK = 0.25;
  // 30 small finished bid levels (the last on the absorbing one) so the level ring is ready; answers the time reached.
  function primed(d: AbsorptionDetector, bid0: number): number {
    let t = 0;
    let bid = bid0;
    for (let i = 0; i < 30; i++) {
      d.quoteIn({ bid, ask: bid + 0.5, bidSize: 10, askSize: 10 });
      d.trade(trade(bid, 1, 'sell', (t += 100)));
      bid += i % 2 ? -0.25 : 0.25;
    }
    return t;
  }

  function absorb(d: AbsorptionDetector, bid: number, t: number, keep: number, next: number) {
    d.quoteIn({ bid, ask: bid + 0.5, bidSize: 30, askSize: 10 });
    const out = [];
    for (let k = 0; k <= 10; k++) {
      const r = d.trade(trade(bid, 10, 'sell', t + k * 500));
      if (r) out.push(r);
    }
    d.quoteIn({ bid, ask: bid + 0.5, bidSize: keep, askSize: 10 });
    d.quoteIn({ bid: next, ask: next + 0.5, bidSize: 10, askSize: 10 });
    const r = d.trade(trade(next + 0.5, 1, 'buy', t + 6000));
    if (r) out.push(r);
    return out;
  }

  it('a bid sold into for 5 s that ticks up keeping a third of its size is marked once', () => {
    const d = new AbsorptionDetector(TICK);
    const t = primed(d, 100);
    const marks = absorb(d, 100, t + 1000, 10, 100.25);
    expect(marks).toHaveLength(1);
    expect(marks[0]).toMatchObject({ price: 100, side: 'bid', volume: 110, duration: 5000 });
    // A second such level one tick away within the minute is not marked.
    expect(absorb(d, 100.25, t + 10_000, 10, 100.5)).toHaveLength(0);
  });

  it.each([
    ['the bid breaks (falls)', 10, 99.75],
    ['the level is eaten (under a quarter kept)', 5, 100.25],
  ])('%s: never marked', (_n, keep, next) => {
    const d = new AbsorptionDetector(TICK);
    const t = primed(d, 100);
    expect(absorb(d, 100, t + 1000, keep, next)).toHaveLength(0);
  });

  it('a trade before any quote is ignored', () => {
    expect(new AbsorptionDetector(TICK).trade(trade(100, 1, 'sell'))).toBeNull();
  });

  it('marks are sized against the median of earlier volumes', () => {
    const m = new AbsorbMarks();
    const a = { time: 0, price: 1, side: 'bid' as const, volume: 100, duration: 5000 };
    expect(m.mark(a)).toEqual({ radius: 4, fill: 'rgba(38,166,154,0.40)' });
    expect(m.mark({ ...a, volume: 400, side: 'ask' })).toEqual({ radius: 8, fill: 'rgba(239,83,80,0.40)' });
    expect(m.mark({ ...a, volume: 100000 }).radius).toBe(14);
  });
});
