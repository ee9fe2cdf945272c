import type { Chart } from 'klinecharts';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createChartRefs } from '../chartRefs';
import { renderHook, settle } from '../hookHarness';
import { INDICATORS_KEY, resetIdCounterForTests } from './entries';
import { useIndicators, type IndicatorDeps } from './useIndicators';
import { onDrawingsCleared, clearAllDrawings } from '../drawing/cleared';

const inst = { symbol: 'CL', name: 'Crude', dbSymbol: 'CL.v.0', group: 'Energy', tick: 0.01, pv: 1000 };

function fakeChart() {
  const created: string[] = [];
  const removedGroups: string[] = [];
  const chart = {
    getStyles: () => ({ indicator: { lines: [{ color: '#a', size: 1 }] } }),
    createIndicator: (v: { name: string }) => (created.push(v.name), 'x'),
    removeIndicator: () => true,
    createOverlay: () => 'o',
    removeOverlay: (f?: { groupId?: string }) => (removedGroups.push(f?.groupId ?? '*'), true),
    getDataList: () => [],
    getVisibleRange: () => ({ from: 0, to: 0, realFrom: 0, realTo: 0 }),
  };
  return { chart: chart as unknown as Chart, created, removedGroups };
}

const deps = (over: Partial<IndicatorDeps> = {}): IndicatorDeps => ({
  chartReady: true,
  hasBars: true,
  tf: 1,
  symbol: 'CL',
  dbSymbol: 'CL.v.0',
  timezone: 'UTC',
  ...over,
});

beforeEach(() => {
  localStorage.clear();
  resetIdCounterForTests();
});
afterEach(() => localStorage.clear());

describe('the view indicator list', () => {
  it('draws the stored built-ins, rewrites nothing on open and writes each change whole', async () => {
    const stored = JSON.stringify([
      {
        id: 'ind_3',
        name: 'MA',
        kind: 'builtin',
        source: '',
        visible: true,
        slot: 7,
        builtin: { native: 'MA', overlay: true },
      },
    ]);
    localStorage.setItem(INDICATORS_KEY, stored);
    const refs = createChartRefs(inst, 1);
    const { chart, created } = fakeChart();
    refs.chart.current = chart;
    const h = renderHook((d: IndicatorDeps) => useIndicators(refs, d), deps());
    await settle();
    expect(created).toEqual(['MA']);
    expect(localStorage.getItem(INDICATORS_KEY)).toBe(stored);

    act(() => h.result.current.addBuiltin('RSI', false));
    await settle();
    const saved = JSON.parse(localStorage.getItem(INDICATORS_KEY) ?? '[]');
    expect(saved.map((e: { id: string; slot: number }) => [e.id, e.slot])).toEqual([
      ['ind_3', 0],
      ['ind_4', 1],
    ]);
    // A structural change draws every visible built-in again.
    expect(created).toEqual(['MA', 'MA', 'RSI']);
    h.rerender(deps({ tf: 5 }));
    await settle();
    expect(created).toEqual(['MA', 'MA', 'RSI', 'MA', 'RSI']);
    h.unmount();
  });

  it("keeps every window's changes: no window's change overwrites another's", async () => {
    const refs = createChartRefs(inst, 1);
    refs.chart.current = fakeChart().chart;
    const main = renderHook((d: IndicatorDeps) => useIndicators(refs, d), deps());
    // Another window: its own copy of the list code (its own id counter), the same storage,
    // and no storage event within one document.
    vi.resetModules();
    const other = await import('./entries');
    expect(other.loadEntries()).toEqual([]); // opened on the empty list, as the main window

    act(() => main.result.current.addBuiltin('BOLL', true));
    other.updateEntries((l) => other.addBuiltin(l, 'SAR', true));
    act(() => main.result.current.addBuiltin('EMA', true));
    const stored = JSON.parse(localStorage.getItem(INDICATORS_KEY) ?? '[]') as Array<{ id: string; name: string }>;
    expect(stored.map((e) => e.name)).toEqual(['BOLL', 'SAR', 'EMA']);
    expect(new Set(stored.map((e) => e.id)).size).toBe(3);
    expect(main.result.current.entries.map((e) => e.name)).toEqual(['BOLL', 'SAR', 'EMA']);

    // A change announced by the other window is followed at once.
    other.updateEntries((l) => other.removeEntry(l, l[0].id));
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: INDICATORS_KEY }));
    });
    expect(main.result.current.entries.map((e) => e.name)).toEqual(['SAR', 'EMA']);
    main.unmount();
  });

  it('waits for bars before drawing', async () => {
    localStorage.setItem(
      INDICATORS_KEY,
      JSON.stringify([
        {
          id: 'ind_1',
          name: 'MA',
          kind: 'builtin',
          source: '',
          visible: true,
          slot: 0,
          builtin: { native: 'MA', overlay: true },
        },
      ]),
    );
    const refs = createChartRefs(inst, 1);
    const { chart, created } = fakeChart();
    refs.chart.current = chart;
    const h = renderHook((d: IndicatorDeps) => useIndicators(refs, d), deps({ hasBars: false }));
    await settle();
    expect(created).toEqual([]);
    h.rerender(deps());
    await settle();
    expect(created).toEqual(['MA']);
    h.unmount();
  });

  it('runs its frame loop only while a volume profile is shown', async () => {
    const profile = {
      id: 'ind_1',
      name: 'VRVP',
      kind: 'builtin',
      source: '',
      visible: true,
      slot: 0,
      builtin: { native: 'VRVP', overlay: true },
    };
    const ma = { ...profile, id: 'ind_2', name: 'MA', slot: 1, builtin: { native: 'MA', overlay: true } };
    const frames = { asked: 0, live: new Set<number>() };
    const realRaf = window.requestAnimationFrame;
    const realCancel = window.cancelAnimationFrame;
    let next = 0;
    window.requestAnimationFrame = () => (frames.asked++, frames.live.add(++next), next);
    window.cancelAnimationFrame = (id: number) => void frames.live.delete(id);
    try {
      for (const [list, loops] of [
        [[ma], false],
        [[{ ...profile, visible: false }, ma], false],
        [[profile, ma], true],
      ] as const) {
        localStorage.setItem(INDICATORS_KEY, JSON.stringify(list));
        frames.asked = 0;
        frames.live.clear();
        const refs = createChartRefs(inst, 1);
        refs.chart.current = fakeChart().chart;
        const h = renderHook((d: IndicatorDeps) => useIndicators(refs, d), deps());
        await settle();
        expect(frames.live.size > 0, JSON.stringify(list.map((e) => [e.name, e.visible]))).toBe(loops);
        if (loops) {
          // Hiding the profile ends the loop.
          act(() => h.result.current.toggleVisible('ind_1'));
          await settle();
          expect(frames.live.size).toBe(0);
        }
        h.unmount();
      }
    } finally {
      window.requestAnimationFrame = realRaf;
      window.cancelAnimationFrame = realCancel;
    }
  });

  it('tells every owner after a clear of all drawings', () => {
    const { chart, removedGroups } = fakeChart();
    const seen: string[] = [];
    const off = onDrawingsCleared(chart, () => seen.push('profiles'));
    onDrawingsCleared(chart, () => seen.push('alert lines'));
    clearAllDrawings(chart);
    expect(removedGroups).toEqual(['*']);
    expect(seen).toEqual(['profiles', 'alert lines']);
    off();
    clearAllDrawings(chart);
    expect(seen).toEqual(['profiles', 'alert lines', 'alert lines']);
  });
});
