import type { Chart } from 'klinecharts';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createChartRefs } from '../chartRefs';
import { renderHook, settle } from '../hookHarness';
import type { IndicatorEntry } from '../indicators/entries';
import { barsOf } from './testing';
import { useScripts, type ScriptDeps } from './useScripts';

const inst = { symbol: 'CL', name: 'Crude', dbSymbol: 'CL.v.0', group: 'Energy', tick: 0.01, pv: 1000 };
const deps: ScriptDeps = {
  chartReady: true,
  hasBars: true,
  tf: 1,
  symbol: 'CL',
  dbSymbol: 'CL.v.0',
  timezone: 'UTC',
  calcOnTick: false,
  rename: () => {},
};
const builtin = (slot: number): IndicatorEntry => ({
  id: `ind_${slot + 1}`,
  name: 'MA',
  kind: 'builtin',
  source: '',
  visible: true,
  slot,
  builtin: { native: 'MA', overlay: true },
});

afterEach(() => vi.restoreAllMocks());

describe('script batches', () => {
  it.each([
    ['built-ins only', [builtin(0), builtin(1)], 300],
    ['a hidden script', [{ ...builtin(0), kind: 'script' as const, builtin: undefined, visible: false }], 300],
    ['no bars yet', [{ ...builtin(0), kind: 'script' as const, builtin: undefined }], 0],
  ])('with %s answer a batch that draws without reading a missing result', async (_n, entries, nbars) => {
    const errors: unknown[] = [];
    const onRejection = (e: unknown) => errors.push(e);
    process.on('unhandledRejection', onRejection);
    const refs = createChartRefs(inst, 1);
    refs.bars.current = barsOf(new Array(nbars).fill(70));
    refs.chart.current = {
      getOffsetRightDistance: () => 80,
      setOffsetRightDistance: () => {},
      removeOverlay: () => true,
      removeIndicator: () => true,
    } as unknown as Chart;
    const h = renderHook((e: IndicatorEntry[]) => useScripts(refs, e, deps), entries);
    await settle(10);
    process.off('unhandledRejection', onRejection);
    expect(errors).toEqual([]);
    expect(h.result.current.version).toBe(1);
    expect(h.result.current.errors).toEqual({});
    h.unmount();
  });
});
