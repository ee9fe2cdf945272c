// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { BatchGate } from './gate';
import { alignAsOf, alignDelta, symbolLiterals, usesDelta } from './inputs';

describe('batch inputs', () => {
  it('collects symbol literals only', () => {
    expect(
      symbolLiterals([
        `symbol('NQ'); symbol("kraken:XBT/USD"); symbol( "ES.c.0" )`,
        'symbol(x); symbol("a b")',
        "symbol('NQ')",
      ]),
    ).toEqual(['NQ', 'ES.c.0']);
  });

  it.each([
    ['plot(cvd)', true],
    ['var delta2 = 1', false],
    ['// delta', true],
    ['plot(close)', false],
  ])('usesDelta(%s) = %s', (src, want) => expect(usesDelta(src)).toBe(want));

  it('adds each delta minute to the bar holding it', () => {
    const times = [600, 1200, 1800];
    const d = [
      { time: 0, delta: 99 },
      { time: 600, delta: 1 },
      { time: 660, delta: 2 },
      { time: 1800, delta: 3 },
      { time: 9000, delta: 4 },
    ];
    expect(alignDelta(times, d)).toEqual([3, 0, 7]);
  });

  it('aligns another instrument as of each bar time, NaN before its first bar', () => {
    const nq = [
      { time: 120, open: 1, high: 2, low: 0, close: 1.5, volume: 5 },
      { time: 240, open: 2, high: 3, low: 1, close: 2.5, volume: 6 },
    ];
    const got = alignAsOf([60, 120, 180, 300], nq);
    expect(got[0].close).toBeNaN();
    expect(got[0].time).toBe(60);
    expect(got.slice(1).map((b) => [b.time, b.close])).toEqual([
      [120, 1.5],
      [180, 1.5],
      [300, 2.5],
    ]);
  });
});

describe('one batch in flight', () => {
  function rig() {
    const calls: Array<(v: number) => void> = [];
    const applied: Array<[number, boolean]> = [];
    let n = 0;
    const gate = new BatchGate<number>(
      () =>
        new Promise((ok) => {
          const k = ++n;
          calls.push(() => ok(k));
        }),
      (r, s) => applied.push([r, s]),
    );
    const finish = async (i: number) => {
      calls[i](0);
      await new Promise((r) => setTimeout(r, 0));
    };
    return { gate, calls, applied, finish };
  }

  it('draws a slow batch and runs once more for triggers fired meanwhile', async () => {
    const { gate, calls, applied, finish } = rig();
    gate.request(true);
    gate.request(false);
    gate.request(false);
    expect(calls).toHaveLength(1);
    await finish(0);
    expect(applied).toEqual([[1, true]]);
    expect(calls).toHaveLength(2);
    await finish(1);
    expect(applied).toEqual([
      [1, true],
      [2, false],
    ]);
  });

  it('drops results when a structural change came after the batch started', async () => {
    const { gate, calls, applied, finish } = rig();
    gate.request(false);
    gate.request(true);
    await finish(0);
    expect(applied).toEqual([]);
    await finish(1);
    expect(applied).toEqual([[2, true]]);
    expect(calls).toHaveLength(2);
  });
});
