// The script's world: the names a script body sees, the output and input records it makes,
// and one evaluation. The evaluation takes its compiler from the caller: only the worker's
// hardened compartment compiles user text.
import * as S from './series';
import { coerceScalar, coerceSeries, truthy } from './series';
import type { BarColumns, ScriptBar, ScriptInput, ScriptOptions, ScriptPlot, ScriptResult } from './types';

export const LOOP_LIMIT_MS = 2000;
export const INTERRUPTED = `interrupted: script exceeded ${LOOP_LIMIT_MS}ms`;
export const RUN_OVER = 'the script run is over';

const opts = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {};
const text = (v: unknown, d: string): string => (typeof v === 'string' ? v : d);
const num = (v: unknown, d: number): number => (typeof v === 'number' ? v : d);
const cell = (v: unknown): string => (v === null || v === undefined ? '' : String(v));

/** Error text of a thrown value: "Name: message" for error-like objects, else its text. */
export function errorText(e: unknown): string {
  try {
    return describe(e);
  } catch {
    // a thrown value whose own getters throw
    return 'Error';
  }
}

function describe(e: unknown): string {
  if (e !== null && typeof e === 'object' && 'message' in e) {
    const o = e as { name?: unknown; message?: unknown };
    const name = typeof o.name === 'string' && o.name ? o.name : 'Error';
    return `${name}: ${String(o.message)}`.trim();
  }
  return String(e);
}

export interface Environment {
  names: string[];
  values: unknown[];
  /** The records the run has made so far (kept when the run throws), as copies. */
  collect(): ScriptResult;
  /** The script body has returned: what runs from now on is a job it left queued. */
  bodyReturned(): void;
  /** Ends the run: later calls of the output, input and naming functions throw. */
  close(): void;
  /** True once the loop tick interrupted code that ran after the body returned (a job the script left queued). */
  interruptedLate(): boolean;
}

/** A new function object per run, so nothing a script hangs on one is seen by the next run. */
const fresh =
  <A extends unknown[], R>(f: (...a: A) => R) =>
  (...a: A): R =>
    f(...a);

/**
 * Builds one run's environment. The loop tick throws once the clock is past the deadline,
 * read only on every 1024th call.
 */
export function buildEnvironment(
  candles: readonly ScriptBar[] | BarColumns,
  options: ScriptOptions,
  now: () => number,
  MakeError: ErrorConstructor = Error,
): Environment {
  const cols = Array.isArray(candles) ? null : (candles as BarColumns);
  const rows = cols ? null : (candles as readonly ScriptBar[]);
  const n = cols ? cols.time.length : (rows as readonly ScriptBar[]).length;
  const col = (k: keyof ScriptBar): number[] => (cols ? Array.from(cols[k]) : (rows as ScriptBar[]).map((b) => b[k]));
  const open = col('open');
  const high = col('high');
  const low = col('low');
  const close = col('close');
  const volume = col('volume');
  const time = col('time');
  const hl2 = high.map((h, i) => (h + low[i]) / 2);
  const hlc3 = high.map((h, i) => (h + low[i] + close[i]) / 3);
  const delta =
    Array.isArray(options.delta) && options.delta.length === n ? options.delta.slice() : new Array<number>(n).fill(0);
  let run = 0;
  const cvd = delta.map((d) => (run += Number.isFinite(d) ? d : 0));
  const days = time.map((t) => Math.floor(t / 86400));
  const stored = options.inputs ?? {};
  const symbols = options.symbols ?? {};
  const tz = typeof options.tz === 'number' ? options.tz : 0;
  const sym = typeof options.sym === 'string' ? options.sym : '';

  const plots: ScriptPlot[] = [];
  const inputs: ScriptInput[] = [];
  let name = '';
  let separate = false;

  const deadline = now() + LOOP_LIMIT_MS;
  let ticks = 0;
  let closed = false;
  let returned = false;
  let late = false;
  const tick = () => {
    ticks++;
    if ((ticks & 1023) === 0 && now() > deadline) {
      if (returned) late = true;
      throw new MakeError(INTERRUPTED);
    }
  };
  const running = () => {
    if (closed) throw new MakeError(RUN_OVER);
  };

  const env: Record<string, unknown> = {
    open,
    high,
    low,
    close,
    volume,
    hl2,
    hlc3,
    time,
    nbars: n,
    delta,
    cvd,
    tz,
    sym,
    __tick__: tick,
    Math,
    JSON,
    isNaN,
    parseInt,
    parseFloat,
    String,
    Number,
    Array,
    indicator(v: unknown) {
      running();
      const t = cell(v).trim();
      if (!name && t) name = t;
    },
    pane(kind: unknown) {
      running();
      separate = kind === 'separate' || kind === 'below' || kind === 'new';
    },
    sma: fresh(S.sma),
    ema: fresh(S.ema),
    rsi: fresh(S.rsi),
    highest: fresh(S.highest),
    lowest: fresh(S.lowest),
    tr: fresh(S.tr),
    atr: fresh(S.atr),
    vwap: (h: unknown, l: unknown, c: unknown, v: unknown) => S.vwap(h, l, c, v, days),
    crossover: fresh(S.crossover),
    crossunder: fresh(S.crossunder),
    sum: fresh(S.sum),
    stdev: fresh(S.stdev),
    dev: fresh(S.dev),
    change: (...a: unknown[]) => S.change(a[0], a[1], a.length >= 2),
    rising: fresh(S.rising),
    falling: fresh(S.falling),
    barssince: fresh(S.barssince),
    valuewhen: fresh(S.valuewhen),
    pivothigh: fresh(S.pivothigh),
    pivotlow: fresh(S.pivotlow),
    tradingDay: (m?: unknown, h?: unknown) => S.tradingDay(time, m, h),
    plot(series: unknown, o?: unknown) {
      running();
      const p = opts(o);
      plots.push({
        kind: 'line',
        data: coerceSeries(series),
        color: text(p.color, '#42a5f5'),
        width: num(p.width, 1.5),
      });
    },
    plotshape(series: unknown, o?: unknown) {
      running();
      const p = opts(o);
      const label = text(p.text, '');
      const marks: Array<{ index: number; text: string }> = [];
      coerceSeries(series).forEach((v, index) => {
        if (truthy(v)) marks.push({ index, text: label });
      });
      plots.push({
        kind: 'shape',
        marks,
        color: text(p.color, '#f0b429'),
        position: p.position === 'above' ? 'above' : 'below',
      });
    },
    hline(value: unknown, o?: unknown) {
      running();
      plots.push({ kind: 'hline', value: coerceScalar(value), color: text(opts(o).color, '#5c6b7a') });
    },
    hist(series: unknown, o?: unknown) {
      running();
      const p = opts(o);
      plots.push({ kind: 'hist', data: coerceSeries(series), color: text(p.color, '#42a5f5'), base: num(p.base, 0) });
    },
    box(from: unknown, to: unknown, top: unknown, bottom: unknown, o?: unknown) {
      running();
      const p = opts(o);
      plots.push({
        kind: 'box',
        from: coerceScalar(from),
        to: coerceScalar(to),
        top: coerceScalar(top),
        bottom: coerceScalar(bottom),
        color: text(p.color, '#42a5f5'),
        opacity: num(p.opacity, 0.12),
      });
    },
    label(index: unknown, y: unknown, t: unknown, o?: unknown) {
      running();
      const p = opts(o);
      plots.push({
        kind: 'label',
        index: coerceScalar(index),
        y: coerceScalar(y),
        text: cell(t),
        color: text(p.color, '#e8eaed'),
        position: p.position === 'below' ? 'below' : 'above',
      });
    },
    table(rows: unknown, o?: unknown) {
      running();
      const p = opts(o);
      const out: string[][] = [];
      if (Array.isArray(rows)) {
        for (const r of rows as unknown[]) {
          if (Array.isArray(r)) {
            const row = [cell(r[0]), cell(r[1])];
            if (r[2] !== null && r[2] !== undefined) row.push(String(r[2]));
            out.push(row);
          } else out.push([cell(r), '']);
        }
      }
      const corner = p.corner;
      plots.push({
        kind: 'table',
        rows: out,
        corner: corner === 'top-right' || corner === 'bottom-left' || corner === 'bottom-right' ? corner : 'top-left',
        color: text(p.color, '#9aa0aa'),
      });
    },
    input(nameIn: unknown, defIn: unknown, o?: unknown) {
      running();
      const key = cell(nameIn);
      const def = defIn === null || defIn === undefined ? 0 : defIn;
      const type: ScriptInput['type'] =
        typeof def === 'boolean' ? 'boolean' : typeof def === 'number' ? 'number' : 'string';
      const raw = Object.prototype.hasOwnProperty.call(stored, key) ? stored[key] : def;
      const value = type === 'number' ? Number(raw) : type === 'boolean' ? !!raw : String(raw);
      if (key) {
        const p = opts(o);
        // Only plain values cross to the chart: a default of another kind is kept as its text.
        const shown = type === 'string' && typeof def !== 'string' ? String(def) : def;
        const rec: ScriptInput = { name: key, value, default: shown, type };
        if (typeof p.min === 'number') rec.min = p.min;
        if (typeof p.max === 'number') rec.max = p.max;
        if (typeof p.step === 'number') rec.step = p.step;
        if (Array.isArray(p.options)) rec.options = (p.options as unknown[]).map((x) => String(x));
        if (typeof p.group === 'string') rec.group = p.group;
        inputs.push(rec);
      }
      return value;
    },
    symbol(t: unknown) {
      const key = cell(t);
      const own = (k: string) => (Object.prototype.hasOwnProperty.call(symbols, k) ? symbols[k] : undefined);
      const bars = own(key) ?? own(key.toUpperCase());
      const pick = (k: keyof ScriptBar) => (bars ? bars.map((b) => (typeof b[k] === 'number' ? b[k] : NaN)) : []);
      return {
        open: pick('open'),
        high: pick('high'),
        low: pick('low'),
        close: pick('close'),
        volume: pick('volume'),
        time: pick('time'),
      };
    },
  };
  const names = Object.keys(env);
  return {
    names,
    values: names.map((k) => env[k]),
    collect() {
      const r: ScriptResult = { plots: plots.slice(), error: null, separate, inputs: inputs.slice() };
      if (name) r.name = name;
      return r;
    },
    bodyReturned() {
      returned = true;
    },
    close() {
      returned = true;
      closed = true;
    },
    interruptedLate: () => late,
  };
}

export interface EvalDeps {
  /** Compiles the wrapper text into the script function (the sandbox's evaluator). */
  compile(text: string): unknown;
  /** The source with the loop tick inserted; throws the parser's SyntaxError. */
  instrument(source: string): string;
  now(): number;
  MakeError?: ErrorConstructor;
}

export interface Run {
  /** What the script body made. */
  result: ScriptResult;
  /**
   * Ends the run once the jobs the script left queued (promise reactions, the rest of its
   * async functions) have run: what they made is part of the result. A value thrown in one
   * of them and left unhandled (`jobError`), or a job interrupted by the loop limit, is the
   * run's error, unless the body itself failed. Called at once, the run is the body alone.
   */
  settled(jobError?: { thrown: unknown }): ScriptResult;
}

/** One evaluation; never throws: every failure is a result with `error`. */
export function evaluateRun(
  source: string,
  candles: readonly ScriptBar[] | BarColumns,
  options: ScriptOptions,
  deps: EvalDeps,
): Run {
  const count = Array.isArray(candles) ? candles.length : (candles as BarColumns).time.length;
  if (count === 0) {
    const result: ScriptResult = { plots: [], error: null, separate: false, inputs: [] };
    return { result, settled: () => result };
  }
  const env = buildEnvironment(candles, options, deps.now, deps.MakeError);
  let result: ScriptResult;
  let failed = false;
  try {
    const body = deps.instrument(source);
    const fn = deps.compile(`(function (${env.names.join(', ')}) {\n${body}\n})`);
    if (typeof fn !== 'function') throw new TypeError('script did not compile to a function');
    (fn as (...a: unknown[]) => unknown)(...env.values);
    result = env.collect();
  } catch (e) {
    failed = true;
    result = { ...env.collect(), error: errorText(e) };
  }
  env.bodyReturned();
  let final: ScriptResult | null = null;
  return {
    result,
    settled: (jobError) => {
      if (final) return final;
      env.close();
      if (failed) return (final = result);
      final = env.collect();
      if (jobError) final.error = errorText(jobError.thrown);
      else if (env.interruptedLate()) final.error = errorText(new Error(INTERRUPTED));
      return final;
    },
  };
}

export const evaluate = (
  source: string,
  candles: readonly ScriptBar[] | BarColumns,
  options: ScriptOptions,
  deps: EvalDeps,
): ScriptResult => evaluateRun(source, candles, options, deps).settled();
