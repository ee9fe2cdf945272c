// The compare pane's list and lines: up to four other instruments, each drawn as its
// percentage change from its first value in the chart's range, beside the chart's own.
import { readText, writeText } from '../../kit/persist';
import type { Candle, Instrument } from '../../market/instruments';
import { aggregate, type TradingDayRule } from '../aggregation';

export const COMPARE_KEY = 'lodestone.compare:v1';
export const COMPARE_MAX = 4;
export const COMPARE_PANE = 'compareRS';
/** Line colours: the chart's own first, then one per compared instrument. */
export const COMPARE_COLORS = ['#e6e9ef', '#42a5f5', '#f0b429', '#ab47bc', '#26a69a'] as const;
/** Compared histories are fetched again at most this often. */
export const REFETCH_MS = 60_000;

const isInstrument = (x: unknown): x is Instrument =>
  !!x &&
  typeof x === 'object' &&
  typeof (x as Instrument).symbol === 'string' &&
  typeof (x as Instrument).dbSymbol === 'string' &&
  typeof (x as Instrument).name === 'string';

/** The stored list; anything but an array of instruments gives none. */
export function loadCompare(): Instrument[] {
  const text = readText(COMPARE_KEY);
  if (text === null) return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v.filter(isInstrument).slice(0, COMPARE_MAX) : [];
  } catch {
    return [];
  }
}

export function saveCompare(list: readonly Instrument[]): void {
  try {
    writeText(COMPARE_KEY, JSON.stringify(list));
  } catch {
    // the list still applies to this view
  }
}

/** The list with `pick` added, or the same list when it is full, a repeat or the chart's own. */
export function addCompared(list: readonly Instrument[], pick: Instrument, own: Instrument): readonly Instrument[] {
  if (list.length >= COMPARE_MAX) return list;
  if (pick.symbol === own.symbol || pick.dbSymbol === own.dbSymbol) return list;
  if (list.some((i) => i.dbSymbol === pick.dbSymbol)) return list;
  return [...list, pick];
}

export type CompareRow = Record<string, number | undefined> & { timestamp: number };

/** A line as percentages of its first value; no line when that is missing or 0. */
export function toPercent(values: ReadonlyArray<number | undefined>): Array<number | undefined> {
  const base = values.find((v) => v !== undefined);
  if (base === undefined || base === 0) return values.map(() => undefined);
  return values.map((v) => (v === undefined ? undefined : (v / base - 1) * 100));
}

/** For each sample time, the close of the last bar at or before it. */
function closesAt(bars: readonly Candle[], times: readonly number[]): Array<number | undefined> {
  const out: Array<number | undefined> = [];
  let i = -1;
  for (const t of times) {
    while (i + 1 < bars.length && bars[i + 1].time <= t) i++;
    out.push(i >= 0 ? bars[i].close : undefined);
  }
  return out;
}

/** The pane's rows: one per bar of the chart's timeframe, s0 its own line, s1… the compared. */
export function compareRows(
  own: readonly Candle[],
  tf: number,
  rule: TradingDayRule | null,
  compared: ReadonlyArray<readonly Candle[]>,
): CompareRow[] {
  const bars = aggregate(own, tf, rule);
  if (bars.length === 0) return [];
  const times = bars.map((b) => b.time);
  const lines = [toPercent(bars.map((b) => b.close)), ...compared.map((c) => toPercent(closesAt(c, times)))];
  return times.map((t, k) => {
    const row: CompareRow = { timestamp: t * 1000 };
    lines.forEach((line, j) => {
      row[`s${j}`] = line[k];
    });
    return row;
  });
}
