import { afterEach, describe, expect, it } from 'vitest';
import type { Instrument } from '../market/instruments';
import { createChartRefs, useChartRefs } from './chartRefs';
import { renderHook, type MountedHook } from './hookHarness';

const es: Instrument = { symbol: 'ES', name: 'E-mini S&P 500', dbSymbol: 'ES.v.0', group: 'Index', tick: 0.25, pv: 50 };
const nq: Instrument = {
  symbol: 'NQ',
  name: 'E-mini Nasdaq-100',
  dbSymbol: 'NQ.v.0',
  group: 'Index',
  tick: 0.25,
  pv: 20,
};

let mounted: MountedHook<never, unknown> | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

describe('chart refs', () => {
  it('start with no chart, no bars and a hand-over that will be full', () => {
    const refs = createChartRefs(es, 5);
    expect(refs.chart.current).toBeNull();
    expect(refs.bars.current).toEqual([]);
    expect(refs.loaded.current).toBeNull();
    expect(refs.ho.current).toEqual({ marker: '', lastPushed: null, symbol: null, tf: null });
    expect(refs.stats.current).toEqual({ full: 0, pushes: 0 });
    expect(refs.inst.current).toBe(es);
    expect(refs.tf.current).toBe(5);
  });

  it('are one set for the life of the view and follow the latest props', () => {
    const onPrice = () => {};
    type Args = { inst: Instrument; tf: number; onPrice?: (c: number) => void };
    const m = renderHook((a: Args) => useChartRefs(a.inst, a.onPrice, a.tf), { inst: es, tf: 1 } as Args);
    mounted = m as unknown as MountedHook<never, unknown>;
    const first = m.result.current;
    first.bars.current = [{ time: 60, open: 1, high: 1, low: 1, close: 1, volume: 1 }];
    m.rerender({ inst: nq, tf: 15, onPrice });
    expect(m.result.current).toBe(first);
    expect(first.inst.current).toBe(nq);
    expect(first.tf.current).toBe(15);
    expect(first.onPrice.current).toBe(onPrice);
    expect(first.bars.current).toHaveLength(1);
  });
});
