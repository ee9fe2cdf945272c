// What a script run takes and gives back. Everything here crosses the worker boundary by
// structured clone, so it holds plain data only.

export interface ScriptBar {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export interface ScriptOptions {
  /** Other instruments' bars, already aligned bar for bar with the chart's bars. */
  symbols?: Record<string, ScriptBar[]>;
  delta?: number[];
  inputs?: Record<string, unknown>;
  tz?: number;
  sym?: string;
}

export type ScriptPlot =
  | { kind: 'line'; data: number[]; color: string; width: number }
  | { kind: 'shape'; marks: Array<{ index: number; text: string }>; color: string; position: 'above' | 'below' }
  | { kind: 'hline'; value: number; color: string }
  | { kind: 'hist'; data: number[]; color: string; base: number }
  | { kind: 'box'; from: number; to: number; top: number; bottom: number; color: string; opacity: number }
  | { kind: 'label'; index: number; y: number; text: string; color: string; position: 'above' | 'below' }
  | { kind: 'table'; rows: string[][]; corner: string; color: string };

export interface ScriptInput {
  name: string;
  value: unknown;
  default: unknown;
  type: 'number' | 'boolean' | 'string';
  min?: number;
  max?: number;
  step?: number;
  options?: string[];
  group?: string;
}

export interface ScriptResult {
  plots: ScriptPlot[];
  error: string | null;
  separate: boolean;
  inputs: ScriptInput[];
  name?: string;
}

/** Bars as columns: typed arrays cross to the worker as one copy each, not 6 fields a bar. */
export interface BarColumns {
  time: Float64Array;
  open: Float64Array;
  high: Float64Array;
  low: Float64Array;
  close: Float64Array;
  volume: Float64Array;
}

export interface ScriptRequest {
  id: number;
  source: string;
  columns: BarColumns;
  options: ScriptOptions;
}

export const COLUMN_KEYS = ['time', 'open', 'high', 'low', 'close', 'volume'] as const;

export function toColumns(bars: readonly ScriptBar[]): BarColumns {
  const n = bars.length;
  const c = Object.fromEntries(COLUMN_KEYS.map((k) => [k, new Float64Array(n)])) as unknown as BarColumns;
  for (let i = 0; i < n; i++) {
    const b = bars[i];
    c.time[i] = b.time;
    c.open[i] = b.open;
    c.high[i] = b.high;
    c.low[i] = b.low;
    c.close[i] = b.close;
    c.volume[i] = b.volume;
  }
  return c;
}

export function fromColumns(c: BarColumns): ScriptBar[] {
  const out = new Array<ScriptBar>(c.time.length);
  for (let i = 0; i < out.length; i++)
    out[i] = {
      time: c.time[i],
      open: c.open[i],
      high: c.high[i],
      low: c.low[i],
      close: c.close[i],
      volume: c.volume[i],
    };
  return out;
}

/** Series travel as typed arrays and are plain arrays again on arrival. */
export function packResult(r: ScriptResult): ScriptResult {
  return {
    ...r,
    plots: r.plots.map((p) =>
      p.kind === 'line' || p.kind === 'hist' ? { ...p, data: Float64Array.from(p.data) as unknown as number[] } : p,
    ),
  };
}

export function unpackResult(r: ScriptResult): ScriptResult {
  return {
    ...r,
    plots: r.plots.map((p) =>
      (p.kind === 'line' || p.kind === 'hist') && !Array.isArray(p.data) ? { ...p, data: toArray(p.data) } : p,
    ),
  };
}

/** An indexed copy: Array.from walks a typed array through its iterator, many times slower. */
function toArray(a: ArrayLike<number>): number[] {
  const out = new Array<number>(a.length);
  for (let i = 0; i < a.length; i++) out[i] = a[i];
  return out;
}

export interface ScriptReply {
  id: number;
  result: ScriptResult;
  /** The worker could not harden itself and evaluates nothing. */
  fatal?: boolean;
}

export const emptyResult = (error: string | null = null): ScriptResult => ({
  plots: [],
  error,
  separate: false,
  inputs: [],
});
