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
import { onDrawingsCleared } from '../drawing/cleared';
import { OUTPUT_TOO_LARGE } from './caps';
import { clearScriptSlot, drawResult, fitRightMargin, registerScriptIndicators, type DrawState } from './draw';
import { DeclaredNames, OncePerSource } from './naming';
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

/** One batch's answer: each shown script with its own result, so none is read without one. */
export interface Batch {
  runs: Array<{ entry: IndicatorEntry; result: ScriptResult }>;
  bars: Candle[];
}

export const EMPTY_BATCH: Batch = { runs: [], bars: [] };

export function useScripts(refs: ChartRefs, entries: IndicatorEntry[], deps: ScriptDeps): ScriptState {
  const [state, setState] = useState<ScriptState>({ errors: {}, inputs: {}, colors: {}, version: 0 });
  const live = useRef({ entries, deps });
  live.current = { entries, deps };
  const others = useRef(new Map<string, Candle[]>());
  const fetchedAt = useRef(0);
  const draw = useRef<DrawState>({ created: new Set(), margin: null });
  const gate = useRef<BatchGate<Batch> | null>(null);
  const names = useRef(new DeclaredNames());
  const refusals = useRef(new OncePerSource());
  /** The batch drawn last, to draw again after "Clear all drawings"; none after a structural change. */
  const last = useRef<Batch>(EMPTY_BATCH);
  const repaint = useRef<() => void>(() => {});

  useEffect(() => {
    installScriptTestHook(Object.fromEntries(SAMPLE_SCRIPTS.map((x) => [x.name, x.source])));
    const run = async (): Promise<Batch | null> => {
      const { entries: list, deps: d } = live.current;
      const scripts = list.filter((e) => e.visible && isScript(e));
      // In replay, scripts see only what the replay has revealed.
      const base = seenMinutes(refs);
      if (scripts.length === 0 || base.length === 0) return EMPTY_BATCH;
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
      return { runs: scripts.map((entry, i) => ({ entry, result: results[i] })), bars };
    };
    const apply = (batch: Batch, structural: boolean) => {
      const chart = refs.chart.current;
      if (!chart) return;
      last.current = batch;
      const errors: Record<string, string | null> = {};
      const inputs: Record<string, ScriptInput[]> = {};
      if (structural) draw.current.created.clear();
      for (const { entry: e, result: r } of batch.runs) {
        errors[e.id] = r.error;
        inputs[e.id] = r.inputs;
        const to = names.current.renameTo(e, r.name);
        if (to !== null) live.current.deps.rename(e.id, to);
        if (r.error === OUTPUT_TOO_LARGE && refusals.current.first(e.id, e.source))
          console.warn(`chart script "${e.name}" refused: ${OUTPUT_TOO_LARGE}`);
      }
      const colors = paint(chart, batch, structural);
      setState((s) => ({ errors, inputs, colors, version: s.version + 1 }));
    };
    /** Draws a batch's results on their slots; answers the first line colours by entry id. */
    const paint = (chart: NonNullable<typeof refs.chart.current>, batch: Batch, structural: boolean) => {
      const precision = decimalsOf(refs.inst.current.tick);
      const colors: Record<string, string> = {};
      if (batch.runs.length > 0) registerScriptIndicators();
      let ahead = 0;
      for (const { entry: e, result: r } of batch.runs) {
        if (r.error) {
          if (!structural) clearScriptSlot(chart, e.slot);
          continue;
        }
        const d = drawResult(chart, draw.current, e.slot, e.name, r, batch.bars, !structural, precision);
        if (d.color) colors[e.id] = d.color;
        ahead = Math.max(ahead, d.ahead);
      }
      fitRightMargin(chart, draw.current, ahead);
      return colors;
    };
    repaint.current = () => {
      const chart = refs.chart.current;
      if (chart) paint(chart, last.current, false);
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
    last.current = EMPTY_BATCH;
    gate.current?.request(true);
  }, [chartReady, hasBars, entries, tf, symbol, timezone]);

  // "Clear all drawings" took the marks, levels, boxes, labels and tables: draw them again.
  useEffect(() => {
    const chart = refs.chart.current;
    if (!chartReady || !chart) return;
    return onDrawingsCleared(chart, () => repaint.current());
  }, [refs, chartReady]);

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
