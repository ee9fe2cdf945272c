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

export interface ScriptRequest {
  id: number;
  source: string;
  candles: ScriptBar[];
  options: ScriptOptions;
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
