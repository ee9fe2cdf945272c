// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createChartRefs } from '../chartRefs';
import { renderHook, settle } from '../hookHarness';
import { INDICATORS_KEY, resetIdCounterForTests, type IndicatorEntry } from '../indicators/entries';
import { useIndicators } from '../indicators/useIndicators';
import { KILLED_KEY, clearKilled, killedNow, noteKilled } from './killed';

const script = (id: string, source: string): IndicatorEntry => ({
  id,
  name: id,
  kind: 'script',
  source,
  visible: true,
  slot: 0,
});

beforeEach(() => {
  localStorage.clear();
  resetIdCounterForTests();
});
afterEach(() => localStorage.clear());

describe('scripts killed for stalling', () => {
  it('are stored, one record per entry, and count only for the source that stalled', () => {
    noteKilled('ind_1', 'while(true){}');
    noteKilled('ind_2', 'for(;;){}');
    noteKilled('ind_1', 'while(true){}');
    const stored = localStorage.getItem(KILLED_KEY);
    expect(JSON.parse(stored ?? '[]').map((r: { id: string }) => r.id)).toEqual(['ind_1', 'ind_2']);
    // What a reload reads: nothing but the stored records.
    const killed = killedNow();
    expect(
      [
        script('ind_1', 'while(true){}'),
        script('ind_2', 'for(;;){}'),
        script('ind_2', 'for(;;){} // changed elsewhere'),
        script('ind_3', 'while(true){}'),
      ].map(killed),
    ).toEqual([true, true, false, false]);
    // Another kill of the same script writes nothing.
    localStorage.setItem(KILLED_KEY, stored!.replace('[', '[ '));
    noteKilled('ind_2', 'for(;;){}');
    expect(localStorage.getItem(KILLED_KEY)).toBe(stored!.replace('[', '[ '));
    clearKilled('ind_1');
    expect([script('ind_1', 'while(true){}'), script('ind_2', 'for(;;){}')].map(killedNow())).toEqual([false, true]);
  });

  it("editing the script in the chart's list clears its record", async () => {
    const entry = script('ind_1', 'while(true){}');
    localStorage.setItem(INDICATORS_KEY, JSON.stringify([entry, { ...script('ind_2', 'for(;;){}'), slot: 1 }]));
    noteKilled('ind_1', entry.source);
    noteKilled('ind_2', 'for(;;){}');
    const refs = createChartRefs(
      { symbol: 'CL', name: 'Crude', dbSymbol: 'CL.v.0', group: 'Energy', tick: 0.01, pv: 1000 },
      1,
    );
    const deps = { chartReady: false, hasBars: false, tf: 1, symbol: 'CL', dbSymbol: 'CL.v.0', timezone: 'UTC' };
    const h = renderHook(() => useIndicators(refs, deps), undefined);
    await settle();
    act(() => h.result.current.setSource('ind_1', 'while(i++ < 10){}'));
    await settle();
    expect(h.result.current.entries.map(killedNow())).toEqual([false, true]);
    expect(JSON.parse(localStorage.getItem(KILLED_KEY) ?? '[]').map((r: { id: string }) => r.id)).toEqual(['ind_2']);
    h.unmount();
  });
});
