import { afterEach, describe, expect, it } from 'vitest';
import type { Candle } from '../../market/instruments';
import {
  Accumulator,
  cellGeometry,
  drawnBar,
  foldInto,
  FOOTPRINT_ROWS,
  MAX_MINUTES,
  PROFILE_ROWS,
  resetAccumulatorsForTests,
  rowSize,
  sharedAccumulator,
  valueArea,
  volumeText,
  type BarCells,
} from './accumulator';

afterEach(() => resetAccumulatorsForTests());

const bar = (range: number, i = 0): Candle => ({
  time: i * 300,
  open: 100,
  high: 100 + range,
  low: 100,
  close: 100,
  volume: 1,
});

describe('row size', () => {
  it.each([
    ['flat bars, footprint: 10 ticks', Array.from({ length: 30 }, (_, i) => bar(0, i)), 0.25, FOOTPRINT_ROWS, 2.5],
    ['flat bars, profile: 1 tick', Array.from({ length: 30 }, (_, i) => bar(0, i)), 0.25, PROFILE_ROWS, 0.25],
    ['tick 0.25, median 6.0: 3 ticks', [bar(5), bar(6), bar(7)], 0.25, FOOTPRINT_ROWS, 0.75],
    ['never below one tick', [bar(0.1)], 0.25, FOOTPRINT_ROWS, 0.25],
    ['no tick counts as 0.01', [], 0, FOOTPRINT_ROWS, 0.1],
    [
      'only the last 30 bars',
      [...Array.from({ length: 40 }, () => bar(80)), ...Array.from({ length: 30 }, () => bar(8))],
      1,
      FOOTPRINT_ROWS,
      1,
    ],
  ])('%s', (_n, bars, tick, n, want) => {
    expect(rowSize(bars, tick, n)).toBeCloseTo(want, 10);
  });
});

describe('accumulator', () => {
  const t = (price: number, qty: number, side: 'buy' | 'sell', minute: number) => ({
    price,
    qty,
    side,
    time: minute * 60_000 + 1234,
  });

  it('folds trades into minutes and rows and drops non-positive ones', () => {
    const a = new Accumulator(0.5);
    a.add(t(100.2, 2, 'buy', 10));
    a.add(t(100.1, 3, 'sell', 10));
    a.add(t(100, 0, 'sell', 10));
    a.add(t(-1, 5, 'sell', 10));
    a.add(t(NaN, 5, 'sell', 10));
    expect([...a.minutes.keys()]).toEqual([600]);
    expect(a.minutes.get(600)!.get(200)).toEqual({ buy: 2, sell: 3 });
    expect(a.profileRows()).toEqual([{ price: 100, volume: 5 }]);
    expect(a.drain()).toEqual([600]);
    expect(a.drain()).toEqual([]);
  });

  it('the 1,441st minute evicts the oldest and moves the value area', () => {
    const a = new Accumulator(1);
    a.add(t(200, 1000, 'buy', 0));
    for (let m = 1; m < MAX_MINUTES; m++) a.add(t(100 + (m % 3), 1, 'sell', m));
    expect(valueArea(a.profileRows())!.poc).toBe(200);
    a.add(t(101, 1, 'buy', MAX_MINUTES));
    expect(a.minutes.size).toBe(MAX_MINUTES);
    expect(a.minutes.has(0)).toBe(false);
    expect(a.profile.has(200)).toBe(false);
    const va = valueArea(a.profileRows())!;
    expect(va.poc).toBe(101);
    expect([va.low, va.high]).toEqual([100, 102]);
  });

  it('folds dirty minutes into bars; all dirty rebuilds every bar', () => {
    const a = new Accumulator(1);
    a.add(t(100, 1, 'buy', 0));
    a.add(t(100, 2, 'sell', 4));
    a.add(t(101, 4, 'buy', 5));
    const cells: BarCells = new Map();
    foldInto(cells, a, 5, null);
    expect([...cells.keys()]).toEqual([0, 300]);
    expect(cells.get(0)!.get(100)).toEqual({ buy: 1, sell: 2 });
    cells.clear();
    a.markAllDirty();
    foldInto(cells, a, 5, null);
    expect(cells.size).toBe(2);
    const d = drawnBar(300, cells.get(300)!);
    expect(d).toEqual({ barTime: 300, levels: [{ price: 101, buy: 4, sell: 0, total: 4 }], peak: 4, poc: 101 });
  });

  it('is shared per key with the row size first computed', () => {
    let opened = 0;
    const open = () => {
      opened++;
      return () => {};
    };
    const a = sharedAccumulator('ES.v.0', () => 0.75, open);
    const b = sharedAccumulator('ES.v.0', () => 2, open);
    expect(b).toBe(a);
    expect(b.bucket).toBe(0.75);
    expect(sharedAccumulator('ES.v.0#vp', () => 0.25, open).bucket).toBe(0.25);
    expect(opened).toBe(2);
  });
});

describe('value area', () => {
  it.each([
    [
      'the point of control tie goes low',
      [
        [1, 5],
        [2, 9],
        [3, 9],
        [4, 1],
      ],
      { poc: 2, low: 2, high: 3 },
    ],
    [
      'above wins when equal',
      [
        [1, 2],
        [2, 5],
        [3, 2],
      ],
      { poc: 2, low: 2, high: 3 },
    ],
    [
      'stops once 70 % is in',
      [
        [1, 2],
        [2, 10],
        [3, 2],
      ],
      { poc: 2, low: 2, high: 2 },
    ],
    ['single row', [[7, 1]], { poc: 7, low: 7, high: 7 }],
  ])('%s', (_n, rows, want) => {
    expect(valueArea(rows.map(([price, volume]) => ({ price, volume })))).toEqual(want);
  });
  it('nothing for an empty profile', () => expect(valueArea([])).toBeNull());
});

describe('texts and geometry', () => {
  it.each([
    [0, '0'],
    [1250, '1.3k'],
    [1000, '1.0k'],
    [250.4, '250'],
    [12.34, '12.3'],
    [1, '1.0'],
    [0.123, '0.12'],
    [0.0456, '0.046'],
  ])('volume %f → %s', (v, s) => expect(volumeText(v)).toBe(s));

  it.each([
    [60, 24, true],
    [59, 23.55, false],
    [20, 8, false],
    [500, 64, true],
  ])('bar space %i gives cells %f wide, numbers %s', (w, cell, numbers) => {
    const g = cellGeometry(w);
    expect(g.cell).toBeCloseTo(cell, 6);
    expect(g.numbers).toBe(numbers);
  });
});
