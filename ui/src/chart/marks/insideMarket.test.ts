import { describe, expect, it } from 'vitest';
import type { Chart } from 'klinecharts';
import { INSIDE_GROUP, InsideMarketLines, quoteFor } from './useInsideMarket';

describe('quoteFor', () => {
  it.each([
    [
      { symbol: 'CL.v.0', bid: 71.2, ask: 71.25, bidSize: 3, askSize: 4 },
      { bid: 71.2, ask: 71.25 },
    ],
    [{ symbol: 'ES.v.0', bid: 71.2, ask: 71.25 }, null],
    [{ symbol: 'CL.v.0', bid: 0, ask: 71.25 }, null],
    [{ symbol: 'CL.v.0', bid: 71.25, ask: 71.25 }, null],
    [{ symbol: 'CL.v.0', bid: '71.2', ask: 71.25 }, null],
    [{ symbol: 'CL.v.0', bid: 71.2, ask: Infinity }, null],
    [null, null],
    ['CL.v.0', null],
  ])('%j → %j', (payload, want) => {
    expect(quoteFor(payload, 'CL.v.0')).toEqual(want);
  });
});

function fakeChart() {
  const overlays = new Map<string, { groupId: string; value: number }>();
  let n = 0;
  const chart = {
    createOverlay: (o: { groupId: string; points: Array<{ value: number }> }) => {
      const id = `o${++n}`;
      overlays.set(id, { groupId: o.groupId, value: o.points[0].value });
      return id;
    },
    overrideOverlay: (o: { id: string; points: Array<{ value: number }> }) => {
      const cur = overlays.get(o.id);
      if (cur) cur.value = o.points[0].value;
    },
    removeOverlay: (f: { groupId: string }) => {
      for (const [id, o] of overlays) if (o.groupId === f.groupId) overlays.delete(id);
    },
  } as unknown as Chart;
  return { chart, values: () => [...overlays.values()].map((o) => o.value), created: () => n };
}

describe('InsideMarketLines', () => {
  it('shows both lines only above 1.5 ticks, moves them in place and brings them back', () => {
    const { chart, values, created } = fakeChart();
    const lines = new InsideMarketLines();
    const steps: Array<[number, number, number[]]> = [
      [100, 100.5, [100, 100.5]],
      [100.25, 100.75, [100.25, 100.75]],
      [100.25, 100.625, []],
      [100.25, 100.5, []],
      [100, 101, [100, 101]],
    ];
    for (const [bid, ask, want] of steps) {
      lines.update(chart, { bid, ask }, 0.25, 60_000);
      expect(values()).toEqual(want);
    }
    // Created twice: once at first, once after the tight spread removed them.
    expect(created()).toBe(4);
    lines.clear(chart);
    expect(values()).toEqual([]);
    expect(INSIDE_GROUP).toBe('insideMarket');
  });
});
