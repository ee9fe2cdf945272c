// The chart side of user scripts: decides when a chart's scripts run (one batch in flight),
// gathers their bars and other inputs, runs them in the worker and draws the results on
// their slots. Built-ins and slot clearing on structural changes are the indicator hook's.
import { useEffect, useRef, useState } from 'react';
import { chartData } from '../../market/marketData';
import { loadDeltaBars } from '../../market/marketData';
import { findInstrument, type Candle } from '../../market/instruments';
import type { ChartRefs } from '../chartRefs';
import { aggregate, tradingDayRule, zoneOffset } from '../aggregation';
import { decimalsOf } from '../orderLines';
import type { IndicatorEntry } from '../indicators/entries';
import { isBuiltin } from '../indicators/entries';
import { clearScriptSlot, drawResult, registerScriptIndicators, type DrawState } from './draw';
import { BatchGate } from './gate';
import { alignAsOf, alignDelta, symbolLiterals, usesDelta } from './inputs';
import { installScriptTestHook, scriptRunner } from './runner';
import { SAMPLE_SCRIPTS } from '../editor/samples';
import type { ScriptInput, ScriptResult } from './types';
import { seenMinutes } from '../replay/handOver';

export const REFETCH_MS = 60_000;
const POLL_MS = 500;

export interface ScriptState {
  errors: Record<string, string | null>;
  inputs: Record<string, ScriptInput[]>;
  colors: Record<string, string>;
  /** Goes up after each applied batch. */
  version: number;
}

export interface ScriptDeps {
  chartReady: boolean;
  hasBars: boolean;
  tf: number;
  symbol: string;
  dbSymbol: string;
  timezone: string;
  calcOnTick: boolean;
  rename(id: string, name: string): void;
}

const isScript = (e: IndicatorEntry) => !isBuiltin(e);

/** The chart zone's offset from UTC in hours now ("" is the machine's zone). */
export function zoneHours(zone: string, nowMs = Date.now()): number {
  if (zone === '') return -new Date(nowMs).getTimezoneOffset() / 60;
  try {
    return zoneOffset(zone, Math.floor(nowMs / 1000)) / 3600;
  } catch {
    return 0;
  }
}

interface Batch {
  list: IndicatorEntry[];
  results: ScriptResult[];
  bars: Candle[];
}

export function useScripts(refs: ChartRefs, entries: IndicatorEntry[], deps: ScriptDeps): ScriptState {
  const [state, setState] = useState<ScriptState>({ errors: {}, inputs: {}, colors: {}, version: 0 });
  const live = useRef({ entries, deps });
  live.current = { entries, deps };
  const others = useRef(new Map<string, Candle[]>());
  const fetchedAt = useRef(0);
  const draw = useRef<DrawState>({ created: new Set() });
  const gate = useRef<BatchGate<Batch> | null>(null);

  useEffect(() => {
    installScriptTestHook(Object.fromEntries(SAMPLE_SCRIPTS.map((x) => [x.name, x.source])));
    const run = async (): Promise<Batch | null> => {
      const { entries: list, deps: d } = live.current;
      const scripts = list.filter((e) => e.visible && isScript(e));
      // In replay, scripts see only what the replay has revealed.
      const base = seenMinutes(refs);
      if (scripts.length === 0 || base.length === 0) return { list, results: [], bars: [] };
      const bars = aggregate(base, d.tf, tradingDayRule(d.dbSymbol));
      const times = bars.map((b) => b.time);
      const sources = scripts.map((e) => e.source);
      // Other instruments: all again once a minute, otherwise only new ones.
      const wanted = symbolLiterals(sources);
      const stale = Date.now() - fetchedAt.current > REFETCH_MS;
      const toFetch = wanted.filter((s) => stale || !others.current.has(s));
      if (stale && toFetch.length > 0) fetchedAt.current = Date.now();
      await Promise.all(
        toFetch.map(async (s) => {
          const inst = findInstrument(s);
          if (!inst) return void others.current.set(s, []);
          const data = chartData(inst);
          try {
            others.current.set(s, await data.loadHistory());
          } catch {
            if (!others.current.has(s)) others.current.set(s, []);
          } finally {
            data.dispose();
          }
        }),
      );
      const delta = sources.some(usesDelta)
        ? alignDelta(times, await loadDeltaBars(d.dbSymbol).catch(() => []))
        : undefined;
      const symbols: Record<string, Candle[]> = {};
      for (const s of wanted) {
        const inst = findInstrument(s);
        const own = aggregate(others.current.get(s) ?? [], d.tf, inst ? tradingDayRule(inst.dbSymbol) : null);
        symbols[s] = alignAsOf(times, own);
      }
      const tz = zoneHours(d.timezone);
      const runner = scriptRunner();
      const results = await Promise.all(
        scripts.map((e) => runner.run(e.source, bars, { symbols, delta, inputs: e.inputs ?? {}, tz, sym: d.symbol })),
      );
      return { list: scripts, results, bars };
    };
    const apply = (batch: Batch, structural: boolean) => {
      const chart = refs.chart.current;
      if (!chart) return;
      const precision = decimalsOf(refs.inst.current.tick);
      const errors: Record<string, string | null> = {};
      const inputs: Record<string, ScriptInput[]> = {};
      const colors: Record<string, string> = {};
      if (structural) draw.current.created.clear();
      if (batch.list.length > 0) registerScriptIndicators();
      batch.list.forEach((e, i) => {
        const r = batch.results[i];
        errors[e.id] = r.error;
        inputs[e.id] = r.inputs;
        if (r.name && r.name !== e.name) live.current.deps.rename(e.id, r.name);
        if (r.error) {
          if (!structural) clearScriptSlot(chart, e.slot);
          return;
        }
        const c = drawResult(chart, draw.current, e.slot, e.name, r, batch.bars, !structural, precision);
        if (c) colors[e.id] = c;
      });
      setState((s) => ({ errors, inputs, colors, version: s.version + 1 }));
    };
    const g = new BatchGate<Batch>(run, apply);
    gate.current = g;
    return () => {
      g.dispose();
      gate.current = null;
    };
  }, [refs]);

  const { chartReady, hasBars, tf, symbol, timezone, calcOnTick } = deps;
  // Structural: the list, the timeframe, the zone or the symbol changed (the indicator hook
  // has just cleared every slot and redrawn the built-ins).
  useEffect(() => {
    if (!chartReady || !hasBars) return;
    gate.current?.request(true);
  }, [chartReady, hasBars, entries, tf, symbol, timezone]);

  // New bars (and, with calcOnTick, every tick) re-run without clearing.
  useEffect(() => {
    if (!chartReady || !hasBars) return;
    let key = '';
    const check = () => {
      if (!live.current.entries.some((e) => e.visible && isScript(e))) return;
      const bars = seenMinutes(refs);
      const last = bars[bars.length - 1];
      const k = `${bars.length}|${last?.time}${calcOnTick ? `|${last?.close}|${last?.volume}` : ''}`;
      if (key && k !== key) gate.current?.request(false);
      key = k;
    };
    check();
    const timer = setInterval(check, POLL_MS);
    return () => clearInterval(timer);
  }, [refs, chartReady, hasBars, calcOnTick]);

  return state;
}
