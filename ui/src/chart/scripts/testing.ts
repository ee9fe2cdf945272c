// Test helpers: evaluation through the language with the test process's own evaluator,
// standing in for the worker's compartment (which needs a hardened realm of its own).
import { InstrumentCache } from './instrument';
import { evaluate } from './language';
import type { ScriptBar, ScriptOptions, ScriptResult } from './types';

const cache = new InstrumentCache();
const indirect = eval;

export function runPlain(source: string, bars: readonly ScriptBar[], options: ScriptOptions = {}): ScriptResult {
  return evaluate(source, bars, options, {
    compile: (text) => indirect(text) as unknown,
    instrument: (s) => cache.get(s),
    now: () => Date.now(),
  });
}

export function barsOf(closes: readonly number[], start = 1_700_000_000, step = 60): ScriptBar[] {
  return closes.map((c, i) => ({ time: start + i * step, open: c, high: c + 1, low: c - 1, close: c, volume: 10 }));
}
