// What a batch hands each script besides its bars: other instruments named by literal,
// the order-flow delta, both aligned to the script's bar times.
import type { DeltaBar } from '../../market/instruments';
import type { ScriptBar } from './types';

const LITERAL = /\bsymbol\s*\(\s*(?:'([A-Za-z0-9:._-]+)'|"([A-Za-z0-9:._-]+)")\s*\)/g;

/** Texts written as a string literal directly in a `symbol` call, once each. */
export function symbolLiterals(sources: readonly string[]): string[] {
  const out = new Set<string>();
  for (const s of sources) for (const m of s.matchAll(LITERAL)) out.add(m[1] ?? m[2]);
  return [...out];
}

export const usesDelta = (source: string): boolean => /\b(delta|cvd)\b/.test(source);

/** Each delta minute added to the last bar starting at or before it; earlier ones skipped. */
export function alignDelta(times: readonly number[], delta: readonly DeltaBar[]): number[] {
  const out = new Array<number>(times.length).fill(0);
  if (times.length === 0) return out;
  const sorted = [...delta].sort((a, b) => a.time - b.time);
  let j = 0;
  for (const d of sorted) {
    if (d.time < times[0] || !Number.isFinite(d.delta)) continue;
    while (j + 1 < times.length && times[j + 1] <= d.time) j++;
    out[j] += d.delta;
  }
  return out;
}

const MISSING = (time: number): ScriptBar => ({ time, open: NaN, high: NaN, low: NaN, close: NaN, volume: NaN });

/** The other instrument as of each bar time: its latest bar at or before it, or all NaN. */
export function alignAsOf(times: readonly number[], other: readonly ScriptBar[]): ScriptBar[] {
  let j = -1;
  return times.map((t) => {
    while (j + 1 < other.length && other[j + 1].time <= t) j++;
    return j < 0 ? MISSING(t) : { ...other[j], time: t };
  });
}
