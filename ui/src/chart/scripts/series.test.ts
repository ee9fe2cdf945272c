// @vitest-environment node
import { describe, expect, it } from 'vitest';
import * as S from './series';

const N = NaN;
const near = (got: number[], want: number[]) => {
  expect(got.length).toBe(want.length);
  got.forEach((g, i) => {
    if (Number.isNaN(want[i])) expect(g, `index ${i}`).toBeNaN();
    else expect(g, `index ${i}`).toBeCloseTo(want[i], 9);
  });
};

describe('window and average functions', () => {
  it.each([
    ['sma 2', () => S.sma([1, 2, 3, 4], 2), [N, 1.5, 2.5, 3.5]],
    ['sma with a NaN', () => S.sma([1, N, 3, 4], 2), [N, N, N, 3.5]],
    ['sma fractional length floors', () => S.sma([1, 2, 3, 4], 2.5), [N, 1.5, 2.5, 3.5]],
    ['sma length 0', () => S.sma([1, 2], 0), [N, N]],
    ['sum 2', () => S.sum([1, 2, 3], 2), [N, 3, 5]],
    ['ema 2 restarts after NaN', () => S.ema([1, 2, 3, N, 5, 6, 7], 2), [N, 1.5, 2.5, N, N, 5.5, 6.5]],
    ['ema string length', () => S.ema([1, 2], '2'), [N, N]],
    ['rsi flat', () => S.rsi([5, 5, 5, 5], 2), [N, N, 100, 100]],
    ['rsi NaN early poisons', () => S.rsi([1, N, 3, 4], 2), [N, N, N, N]],
    ['rsi values', () => S.rsi([1, 2, 1, 2], 2), [N, N, 50, 75]],
    ['stdev', () => S.stdev([1, 3, 1, 3], 2), [N, 1, 1, 1]],
    ['dev', () => S.dev([1, 3, 5], 3), [N, N, 4 / 3]],
    ['highest', () => S.highest([1, 3, 2, N, 5], 2), [N, 3, 3, N, N]],
    ['lowest', () => S.lowest([4, 3, 5], 2), [N, 3, 3]],
    ['highest length 0', () => S.highest([1, 2], 0), [-Infinity, -Infinity]],
    ['lowest not a number', () => S.lowest([1, 2], 'x'), [Infinity, Infinity]],
    ['tr', () => S.tr([3, 5], [1, 4], [2, 4.5]), [2, 3]],
    ['atr 2', () => S.atr([3, 5, 6], [1, 4, 5], [2, 4.5, 5.5], 2), [N, 2.5, 2]],
  ] as Array<[string, () => number[], number[]]>)('%s', (_n, f, want) => near(f(), want));
});

describe('conditions and references', () => {
  it.each([
    ['crossover', () => S.crossover([1, 3, 3, 1, 4], [2, 2, 2, 2, N]), [0, 1, 0, 0, 0]],
    ['crossunder', () => S.crossunder([3, 1, 1], [2, 2, 2]), [0, 1, 0]],
    ['change left out = 1', () => S.change([1, 4, 9]), [N, 3, 5]],
    ['change 2', () => S.change([1, 4, 9], 2), [N, N, 8]],
    ['change numeric string', () => S.change([1, 4, 9], '1'), [N, N, N]],
    ['rising 2', () => S.rising([1, 2, 3, 3], 2), [0, 0, 1, 0]],
    ['falling length 0', () => S.falling([3, 2], 0), [0, 0]],
    ['barssince', () => S.barssince([0, 1, 0, 0, 1]), [N, 0, 1, 2, 0]],
    ['valuewhen', () => S.valuewhen([0, 1, 0, 1], [5, 6, 7, 8]), [N, 6, 6, 8]],
    ['pivothigh at the pivot bar', () => S.pivothigh([1, 3, 2, 5, 4], 1, 1), [N, 3, N, 5, N]],
    ['pivotlow', () => S.pivotlow([3, 1, 2], 1, 1), [N, 1, N]],
    ['pivot negative side', () => S.pivothigh([1, 3, 2], -1, 1), [N, N, N]],
    ['booleans become NaN', () => S.barssince([true, false]), [N, N]],
    ['tradingDay', () => S.tradingDay([86400 - 60, 86400], 0, 0), [0, 1]],
    ['tradingDay shifted', () => S.tradingDay([86400 - 60], 0, 1), [1]],
  ] as Array<[string, () => number[], number[]]>)('%s', (_n, f, want) => near(f(), want));

  it('vwap restarts on each UTC day and shows the typical price without volume', () => {
    const days = [0, 0, 1];
    near(S.vwap([3, 6, 9], [3, 6, 9], [3, 6, 9], [1, 1, 0], days), [3, 4.5, 9]);
  });

  it('coerces a non-array series to an empty result', () => {
    expect(S.sma('abc', 2)).toEqual([]);
  });
});

describe('highest and lowest in one pass', () => {
  it('match a plain window scan on random data with gaps', () => {
    let seed = 7;
    const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const src = Array.from({ length: 500 }, () => (rnd() < 0.03 ? NaN : Math.round(rnd() * 50)));
    for (const len of [1, 2, 5, 17]) {
      const want = src.map((_, i) => {
        if (i < len - 1) return NaN;
        const w = src.slice(i - len + 1, i + 1);
        return w.some(Number.isNaN) ? NaN : [Math.max(...w), Math.min(...w)];
      });
      const hi = S.highest(src, len);
      const lo = S.lowest(src, len);
      want.forEach((w, i) => {
        if (Number.isNaN(w as number)) {
          expect(hi[i]).toBeNaN();
          expect(lo[i]).toBeNaN();
        } else expect([hi[i], lo[i]]).toEqual(w);
      });
    }
  });
});
