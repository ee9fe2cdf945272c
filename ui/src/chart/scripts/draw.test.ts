import type { Chart } from 'klinecharts';
import { describe, expect, it } from 'vitest';
import { clampIndex, drawOverlays, fitRightMargin, MAX_AHEAD, type DrawState } from './draw';
import type { ScriptPlot, ScriptResult } from './types';
import { barsOf } from './testing';

function fakeChart(width = 1000, spacing = 10, margin = 80) {
  let offset = margin;
  const calls: unknown[][] = [];
  const chart = {
    removeOverlay: () => true,
    createOverlay: (v: unknown) => {
      calls.push(Array.isArray(v) ? v : [v]);
      return Array.isArray(v) ? v.map(() => 'o') : 'o';
    },
    getDataList: () => barsOf(new Array(100).fill(1)),
    convertToPixel: (ps: Array<{ dataIndex: number }>) => ps.map((p) => ({ x: p.dataIndex * spacing })),
    getSize: () => ({ width, height: 500 }),
    getOffsetRightDistance: () => offset,
    setOffsetRightDistance: (v: number) => {
      offset = v;
    },
  };
  return { chart: chart as unknown as Chart, calls, offset: () => offset, move: (v: number) => (offset = v) };
}

const result = (plots: ScriptPlot[]): ScriptResult => ({ plots, error: null, separate: false, inputs: [] });
const label = (index: number): ScriptPlot => ({
  kind: 'label',
  index,
  y: 1,
  text: 'x',
  color: '#fff',
  position: 'above',
});

describe('drawing positions', () => {
  it.each([
    [-5, 0],
    [3.9, 3],
    [9, 9],
    [15, 15],
    [9 + MAX_AHEAD, 9 + MAX_AHEAD],
    [100_009, 9 + MAX_AHEAD],
    [Number.MAX_VALUE, 9 + MAX_AHEAD],
  ])('index %s over 10 bars is drawn at %s', (index, at) => {
    expect(clampIndex(index, 10)).toBe(at);
  });

  it('a label far past the newest bar reaches only the clamped distance', () => {
    const { chart } = fakeChart();
    const bars = barsOf(new Array(10).fill(1));
    expect(drawOverlays(chart, 0, result([label(100_000 + 10)]), bars, false)).toBe(MAX_AHEAD);
  });

  it('creates each overlay group in one call and each shape record as one overlay', () => {
    const { chart, calls } = fakeChart();
    const bars = barsOf(new Array(500).fill(1));
    const marks = bars.map((_, index) => ({ index, text: '' }));
    const shape: ScriptPlot = { kind: 'shape', marks, color: '#fff', position: 'below' };
    drawOverlays(chart, 3, result([shape, shape, label(1), label(2)]), bars, false);
    // A shape record is one overlay with a point per mark.
    expect(calls.map((c) => c.length)).toEqual([2, 2]);
    expect(calls[0].map((o) => (o as { points: unknown[] }).points.length)).toEqual([500, 500]);
  });
});

describe('the right margin', () => {
  it('widens for drawings past the newest bar, at most half the chart, and is given back', () => {
    const f = fakeChart(1000, 10, 80);
    const state: DrawState = { created: new Set(), margin: null };
    fitRightMargin(f.chart, state, 6);
    expect(f.offset()).toBe(6 * 10 + 150);
    fitRightMargin(f.chart, state, MAX_AHEAD);
    expect(f.offset()).toBe(500);
    fitRightMargin(f.chart, state, 0);
    expect(f.offset()).toBe(80);
  });

  it('a margin the user moved meanwhile is left where they put it', () => {
    const f = fakeChart(1000, 10, 80);
    const state: DrawState = { created: new Set(), margin: null };
    fitRightMargin(f.chart, state, 6);
    f.move(40);
    fitRightMargin(f.chart, state, 0);
    expect(f.offset()).toBe(40);
  });
});
