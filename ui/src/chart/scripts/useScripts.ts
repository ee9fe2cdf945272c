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
import { allotMarks, drawnCount, LEFT_OUT, MAX_CHART_DRAWN, OUTPUT_TOO_LARGE } from './caps';
import { clearScriptSlot, drawResult, fitRightMargin, registerScriptIndicators, type DrawState } from './draw';
import { DeclaredNames, OncePerSource } from './naming';
import { BatchGate } from './gate';
import { alignAsOf, alignDelta, symbolLiterals, usesDelta } from './inputs';
import { killedNow, noteKilled } from './killed';
import { installScriptTestHook, scriptRunner, TIMED_OUT } from './runner';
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
  /** The first line colour of each script drawn, by entry id. */
  colors?: Record<string, string>;
  /** How far the drawn results reach past the newest bar. */
  ahead?: number;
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
  /** The farthest a result drawn in the running batch reaches past the newest bar. */
  const reach = useRef(0);
  /** The names left out by the chart's mark bound at the last batch, to warn once per change. */
  const leftOut = useRef('');

  useEffect(() => {
    installScriptTestHook(Object.fromEntries(SAMPLE_SCRIPTS.map((x) => [x.name, x.source])));
    const run = async (structural: boolean, current: () => boolean): Promise<Batch | null> => {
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
      const killed = killedNow();
      const answers = scriptRunner().runAll(
        scripts.map((e) => ({
          source: e.source,
          options: { symbols, delta, inputs: e.inputs ?? {}, tz, sym: d.symbol },
          stalled: killed(e),
        })),
        bars,
      );
      // Each result is drawn as it arrives: a script held until its kill holds up no other.
      const arriving = new Arrivals(scripts, bars, structural);
      answers.forEach((answer, i) =>
        answer.then((r) => {
          // Remembered across reloads, so that it waits behind the others from then on.
          if (r.error === TIMED_OUT) noteKilled(scripts[i].id, scripts[i].source);
          const chart = refs.chart.current;
          if (chart && current()) arriving.arrive(chart, i, r, paintOne);
        }),
      );
      const results = await Promise.all(answers);
      const runs = scripts.map((entry, i) => ({ entry, result: arriving.final(i, results[i]) }));
      return { runs, bars, colors: arriving.colors(), ahead: arriving.ahead() };
    };
    /** Draws one result on its slot (or clears the slot of a failed one); answers its first line colour and reach. */
    const paintOne = (
      chart: NonNullable<typeof refs.chart.current>,
      e: IndicatorEntry,
      r: ScriptResult,
      bars: Candle[],
      structural: boolean,
    ): { color?: string; ahead: number } => {
      if (r.error) {
        if (!structural) clearScriptSlot(chart, e.slot);
        return { ahead: 0 };
      }
      registerScriptIndicators();
      const precision = decimalsOf(refs.inst.current.tick);
      const d = drawResult(chart, draw.current, e.slot, e.name, r, bars, !structural, precision);
      fitRightMargin(chart, draw.current, Math.max(d.ahead, reach.current));
      reach.current = Math.max(reach.current, d.ahead);
      return { color: d.color, ahead: d.ahead };
    };
    const apply = (batch: Batch) => {
      const chart = refs.chart.current;
      if (!chart) return;
      last.current = batch;
      const errors: Record<string, string | null> = {};
      const inputs: Record<string, ScriptInput[]> = {};
      const colors: Record<string, string> = {};
      const left: string[] = [];
      for (const { entry: e, result: r } of batch.runs) {
        errors[e.id] = r.error;
        inputs[e.id] = r.inputs;
        const to = names.current.renameTo(e, r.name);
        if (to !== null) live.current.deps.rename(e.id, to);
        if (r.error === OUTPUT_TOO_LARGE && refusals.current.first(e.id, e.source))
          console.warn(`chart script "${e.name}" refused: ${OUTPUT_TOO_LARGE}`);
        if (r.error === LEFT_OUT) left.push(e.name);
      }
      for (const e of batch.runs)
        if (!e.result.error && batch.colors?.[e.entry.id]) colors[e.entry.id] = batch.colors[e.entry.id];
      if (left.length > 0 && leftOut.current !== left.join('\n'))
        console.warn(`chart scripts left out, more than ${MAX_CHART_DRAWN} marks together: ${left.join(', ')}`);
      leftOut.current = left.join('\n');
      // Drawn as they arrived; what the drawn ones reach past the newest bar sets the margin.
      reach.current = 0;
      fitRightMargin(chart, draw.current, batch.ahead ?? 0);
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
    const g = new BatchGate<Batch>(async (structural, current) => {
      if (structural) draw.current.created.clear();
      reach.current = 0;
      return run(structural, current);
    }, apply);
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

type PaintOne = (
  chart: NonNullable<ChartRefs['chart']['current']>,
  e: IndicatorEntry,
  r: ScriptResult,
  bars: Candle[],
  structural: boolean,
) => { color?: string; ahead: number };

/**
 * One batch's results as they arrive, drawn at once within the chart's mark bound: the
 * scripts draw in list order while their marks together stay within it, so a result that
 * arrives before one listed ahead of it may have to make room for it again.
 */
export class Arrivals {
  private readonly results: Array<ScriptResult | undefined>;
  private readonly drawn: boolean[];
  private readonly painted: Array<{ color?: string; ahead: number } | null>;

  constructor(
    private readonly scripts: readonly IndicatorEntry[],
    private readonly bars: Candle[],
    private readonly structural: boolean,
  ) {
    this.results = scripts.map(() => undefined);
    this.drawn = scripts.map(() => false);
    this.painted = scripts.map(() => null);
  }

  private allowed(): boolean[] {
    return allotMarks(this.results.map((r) => (r === undefined ? undefined : r.error ? 0 : drawnCount(r.plots))));
  }

  arrive(chart: NonNullable<ChartRefs['chart']['current']>, i: number, r: ScriptResult, paint: PaintOne): void {
    this.results[i] = r;
    const allowed = this.allowed();
    this.scripts.forEach((e, k) => {
      const known = this.results[k];
      if (!known) return;
      if (allowed[k] && (k === i || !this.drawn[k])) {
        this.painted[k] = paint(chart, e, known, this.bars, this.structural);
        this.drawn[k] = !known.error;
      } else if (!allowed[k] && (this.drawn[k] || k === i)) {
        clearScriptSlot(chart, e.slot);
        this.drawn[k] = false;
        this.painted[k] = null;
      }
    });
  }

  /** The first line colour of each script drawn, by entry id. */
  colors(): Record<string, string> {
    const out: Record<string, string> = {};
    this.scripts.forEach((e, k) => {
      const c = this.drawn[k] ? this.painted[k]?.color : undefined;
      if (c) out[e.id] = c;
    });
    return out;
  }

  /** How far the drawn results reach past the newest bar. */
  ahead(): number {
    return this.painted.reduce((m, p, k) => (this.drawn[k] && p ? Math.max(m, p.ahead) : m), 0);
  }

  /** The result as the batch keeps it: left out by the chart's bound, it draws nothing and says so. */
  final(i: number, r: ScriptResult): ScriptResult {
    this.results[i] = r;
    return this.allowed()[i] ? r : { ...r, plots: [], error: LEFT_OUT };
  }
}
