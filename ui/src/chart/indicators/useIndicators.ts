// The view's indicator list and the built-ins it draws. The list is read from storage when
// the view opens; each change is made to the list as stored then (another window's changes
// stay), and the view follows the stored list. A structural change (the list, the
// timeframe, the time zone or the symbol) clears slots 0–29 and draws every visible
// built-in again; the two volume profiles, while one is shown, are then redrawn at most
// once per frame while the visible range, the bars or the timeframe change. Script entries
// are left to the script runner.
import type { Chart } from 'klinecharts';
import { useCallback, useEffect, useRef, useState } from 'react';
import { onDrawingsCleared } from '../drawing/cleared';
import type { ChartRefs } from '../chartRefs';
import { tradingDayRule } from '../timeframes';
import { clearKilled } from '../scripts/killed';
import { clearSlot, drawProfile, drawStudy, isProfile } from './builtins';
import * as ops from './entries';
import { followEntries, isBuiltin, loadEntries, SLOT_COUNT, type IndicatorEntry, updateEntries } from './entries';

export interface IndicatorOps {
  entries: IndicatorEntry[];
  addBuiltin(native: string, overlay: boolean): void;
  remove(id: string): void;
  toggleVisible(id: string): void;
  rename(id: string, name: string): void;
  setPeriods(id: string, params: number[] | undefined): void;
  setColor(id: string, color: string | undefined): void;
  setLineWidth(id: string, width: number | undefined): void;
  /** Answers the new entry's id, or null when the list is full. */
  addScript(name: string, source: string): string | null;
  setSource(id: string, source: string): void;
  setInput(id: string, name: string, value: unknown): void;
  resetInputs(id: string): void;
}

export interface IndicatorDeps {
  chartReady: boolean;
  hasBars: boolean;
  tf: number;
  symbol: string;
  dbSymbol: string;
  timezone: string;
}

/** Clears every slot and draws the visible built-in studies; returns the profile slots to keep drawn. */
export function drawStructure(
  chart: Chart,
  entries: readonly IndicatorEntry[],
): Array<{ slot: number; native: string }> {
  for (let s = 0; s < SLOT_COUNT; s++) clearSlot(chart, s);
  const profiles: Array<{ slot: number; native: string }> = [];
  for (const e of entries) {
    if (!e.visible || !isBuiltin(e)) continue;
    if (isProfile(e.builtin.native)) profiles.push({ slot: e.slot, native: e.builtin.native });
    else drawStudy(chart, e.slot, e.name, e.builtin);
  }
  return profiles;
}

export function useIndicators(refs: ChartRefs, deps: IndicatorDeps): IndicatorOps {
  const [entries, setEntries] = useState<IndicatorEntry[]>(loadEntries);
  const { chartReady, hasBars, tf, symbol, dbSymbol, timezone } = deps;

  // Another view or window changed the stored list.
  useEffect(() => followEntries(() => setEntries(loadEntries())), []);

  const profiles = useRef<Array<{ slot: number; native: string }>>([]);
  const profileKey = useRef('');

  useEffect(() => {
    const chart = refs.chart.current;
    if (!chart || !hasBars) return;
    profiles.current = drawStructure(chart, entries);
    profileKey.current = '';
  }, [refs, chartReady, hasBars, entries, tf, symbol, timezone]);

  // Profiles follow the visible range and the bars: a cheap key per frame, a redraw when it
  // moves. Only while one is shown: a frame loop with nothing to draw still wakes the page
  // every frame and keeps an idle chart busy.
  const showsProfile = entries.some((e) => e.visible && isBuiltin(e) && isProfile(e.builtin.native));
  useEffect(() => {
    const chart = refs.chart.current;
    if (!chart || !hasBars || !showsProfile) return;
    let frame = 0;
    const rule = tradingDayRule(dbSymbol);
    const tick = () => {
      frame = requestAnimationFrame(tick);
      const list = profiles.current;
      if (list.length === 0) return;
      try {
        const data = chart.getDataList();
        const r = chart.getVisibleRange();
        const last = data[data.length - 1];
        const key = `${r.from}|${r.to}|${data.length}|${last?.timestamp}|${last?.volume}|${refs.tf.current}`;
        if (key === profileKey.current) return;
        profileKey.current = key;
        for (const p of list) drawProfile(chart, p.slot, p.native, rule);
      } catch {
        // tried again next frame
      }
    };
    frame = requestAnimationFrame(tick);
    // After "Clear all drawings" the profiles come back on the next frame.
    const off = onDrawingsCleared(chart, () => {
      profileKey.current = '';
    });
    return () => {
      cancelAnimationFrame(frame);
      off();
    };
  }, [refs, chartReady, hasBars, dbSymbol, showsProfile]);

  const apply = useCallback((f: (l: IndicatorEntry[]) => IndicatorEntry[]) => setEntries(updateEntries(f)), []);
  return {
    entries,
    addBuiltin: (native, overlay) => apply((l) => ops.addBuiltin(l, native, overlay)),
    remove: (id) => apply((l) => ops.removeEntry(l, id)),
    toggleVisible: (id) => apply((l) => ops.toggleVisible(l, id)),
    rename: (id, name) => apply((l) => ops.renameEntry(l, id, name)),
    setPeriods: (id, params) => apply((l) => ops.setPeriods(l, id, params)),
    setColor: (id, color) => apply((l) => ops.setColor(l, id, color)),
    setLineWidth: (id, width) => apply((l) => ops.setLineWidth(l, id, width)),
    addScript: (name, source) => {
      let added: string | null = null;
      apply((l) => {
        const next = ops.addScript(l, name, source);
        if (next.length > l.length) added = next[next.length - 1].id;
        return next;
      });
      return added;
    },
    setSource: (id, source) => {
      apply((l) => ops.setSource(l, id, source));
      // An edited script gets a fresh chance to run with the others.
      clearKilled(id);
    },
    setInput: (id, name, value) => apply((l) => ops.setInput(l, id, name, value)),
    resetInputs: (id) => apply((l) => ops.resetInputs(l, id)),
  };
}
