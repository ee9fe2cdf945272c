// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  columnFromHistory,
  historyColumns,
  guideDecimals,
  heatColor,
  heatLut,
  LUT_STEPS,
  liveSnapshot,
  makeColumn,
  MAX_COLUMNS,
  newHeatView,
  panColumns,
  prependHistory,
  pushColumn,
  seededRandom,
  SyntheticBook,
  visibleRange,
  zoomBy,
  type Column,
} from './heatmap';

describe('colour scale', () => {
  it.each([
    [0, 'rgb(10,24,50)'],
    [-3, 'rgb(10,24,50)'],
    [1, 'rgb(225,45,35)'],
    [5, 'rgb(225,45,35)'],
    [Math.pow(0.34, 1 / 0.6), 'rgb(28,85,170)'],
    [Math.pow(0.72, 1 / 0.6), 'rgb(235,245,245)'],
    [Math.pow(0.17, 1 / 0.6), 'rgb(19,54,110)'],
  ])('%f → %s', (x, c) => expect(heatColor(x)).toBe(c));
});

describe('the packed scale', () => {
  it.each([0, 348, 737, 1023])('step %i packs the colour of its t', (i) => {
    const t = i / (LUT_STEPS - 1);
    const px = heatLut()[i];
    const rgb = `rgb(${px & 255},${(px >>> 8) & 255},${(px >>> 16) & 255})`;
    expect(rgb).toBe(heatColor(Math.pow(t, 1 / 0.6)));
    expect(px >>> 24).toBe(255);
  });
});

describe('columns', () => {
  it('a history row splits at the mid, bids high to low, asks low to high', () => {
    const c = columnFromHistory({
      mid: 100,
      levels: [
        [99, 1],
        [101, 2],
        [100, 3],
        [98, 4],
        [102, 5],
        [97, -1],
      ],
    });
    expect([...c.bids]).toEqual([100, 3, 99, 1, 98, 4]);
    expect([...c.asks]).toEqual([101, 2, 102, 5]);
  });

  const col = (last: number): Column => makeColumn(last, new Float32Array(), new Float32Array());

  it('keeps at most 6,000 columns; a view in history stays on its columns', () => {
    const v = newHeatView(1);
    v.visible = 100;
    for (let i = 0; i < MAX_COLUMNS; i++) pushColumn(v, col(i));
    panColumns(v, 30 * 3);
    const before = visibleRange(v).map((i) => v.columns[i].last);
    for (let i = 0; i < 10; i++) pushColumn(v, col(MAX_COLUMNS + i));
    expect(v.columns).toHaveLength(MAX_COLUMNS);
    expect(visibleRange(v).map((i) => v.columns[i].last)).toEqual(before);
    panColumns(v, -1000);
    expect(v.viewEnd).toBeNull();
  });

  it('a recorded column is as wide as the time it stands for', () => {
    const row = (mid: number, w: number) => ({ mid, w, levels: [[mid - 1, 1] as [number, number]] });
    const cols = historyColumns([row(100, 60000), row(101, 5000), row(102, 5000), row(103, 1000)]);
    expect(cols.map((c) => c.last)).toEqual([...Array<number>(12).fill(100), 101, 102, 103]);
    expect(cols[0]).toBe(cols[11]); // one column, drawn twelve places wide
  });

  it('history goes in front, the newest rows that fit', () => {
    const v = newHeatView(1);
    for (let i = 0; i < MAX_COLUMNS - 2; i++) pushColumn(v, col(1000 + i));
    prependHistory(v, [col(1), col(2), col(3)]);
    expect(v.columns.slice(0, 3).map((c) => c.last)).toEqual([2, 3, 1000]);
  });

  it('live snapshots set the row step from the farthest levels and decay the maximum', () => {
    const v = newHeatView(0.25);
    const bids = Array.from({ length: 10 }, (_, i) => ({ price: 100 - i, size: 10 + i }));
    const asks = Array.from({ length: 10 }, (_, i) => ({ price: 101 + i, size: 50 }));
    liveSnapshot(v, { last: 100.5, bids, asks }, 0.5);
    expect(v.rowStep).toBe(0.5);
    expect(v.decayMax).toBe(50);
    expect(v.fullSize).toBe(30);
    liveSnapshot(v, { last: 100.5, bids: [{ price: 0, size: 3 }], asks: [{ price: 101, size: 1 }] }, 0.5);
    expect(v.decayMax).toBeCloseTo(50 * 0.997, 10);
    expect(v.columns[1].bids.length).toBe(0);
    const wide = Array.from({ length: 2 }, (_, i) => ({ price: 1000 + i * 1000, size: 1 }));
    liveSnapshot(v, { last: 2000, bids: [{ price: 500, size: 1 }, ...wide.slice(0, 0)], asks: wide }, 0.5);
  });

  it.each([
    [false, 1 / 1.15],
    [true, 1.15],
  ])('wheel down %s zooms to %f', (down, z) => {
    const v = newHeatView(1);
    zoomBy(v, down);
    expect(v.zoom).toBeCloseTo(z, 10);
    for (let i = 0; i < 100; i++) zoomBy(v, down);
    expect(v.zoom).toBe(down ? 10 : 0.05);
  });

  it.each([
    [0.0005, 6],
    [0.05, 4],
    [0.5, 2],
    [5, 0],
  ])('guide decimals of row step %f: %i', (s, d) => expect(guideDecimals(s)).toBe(d));
});

describe('synthetic book', () => {
  it('a fixed seed gives the same columns', () => {
    const run = () => {
      const b = new SyntheticBook(4500.25, 0.25, seededRandom(42));
      return Array.from({ length: 300 }, () => b.step());
    };
    const a = run();
    const b = run();
    expect(a.map((c) => [c.last, [...c.bids], [...c.asks]])).toEqual(b.map((c) => [c.last, [...c.bids], [...c.asks]]));
    const c = a[0];
    expect(c.bids.length).toBe(128);
    expect(c.asks[0]).toBeCloseTo(c.last + 0.25, 8);
    expect(c.bids[2]).toBeCloseTo(c.last - 0.5, 8);
    // Walls show up as sizes far above the ambient level.
    const biggest = Math.max(...a.flatMap((col) => [...col.bids].filter((_, i) => i % 2 === 1)));
    expect(biggest).toBeGreaterThan(400);
  });

  it('without a price the mid starts at 100', () => {
    const b = new SyntheticBook(0, 0, seededRandom(1));
    expect(b.tick).toBe(0.25);
    expect(Math.abs(b.step().last - 100)).toBeLessThan(1);
  });
});
