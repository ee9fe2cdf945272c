// Timeframes of the chart: the interval table and menu data, the typed-interval parser,
// labels and the stored timeframe / pins / custom intervals. Turning one-minute bars into
// the chosen timeframe's bars lives in ./aggregation.
import { mergeLists, readText, sharedStored, writeText } from '../kit/persist';

import { MINUTES_PER_DAY, MINUTES_PER_MONTH, MINUTES_PER_WEEK } from './aggregation';

export * from './aggregation';

// ---- interval table --------------------------------------------------------------------

export type IntervalCategory = 'Ticks' | 'Seconds' | 'Minutes' | 'Hours' | 'Days' | 'Custom';

export const INTERVAL_CATEGORIES: readonly IntervalCategory[] = Object.freeze([
  'Ticks',
  'Seconds',
  'Minutes',
  'Hours',
  'Days',
  'Custom',
] as IntervalCategory[]);

export interface IntervalEntry {
  id: string;
  category: IntervalCategory;
  /** Short text for toolbar buttons. */
  label: string;
  /** Long text for the menu. */
  full: string;
  /** Minutes; absent for entries that need a tick feed. */
  m?: number;
  enabled: boolean;
}

type PresetRow = [string, IntervalCategory, string, string, number | undefined];

const PRESET_ROWS: PresetRow[] = [
  ['t1', 'Ticks', '1t', '1 tick', undefined],
  ['t10', 'Ticks', '10t', '10 ticks', undefined],
  ['t100', 'Ticks', '100t', '100 ticks', undefined],
  ['t1000', 'Ticks', '1000t', '1000 ticks', undefined],
  ['s1', 'Seconds', '1s', '1 second', undefined],
  ['s5', 'Seconds', '5s', '5 seconds', undefined],
  ['s10', 'Seconds', '10s', '10 seconds', undefined],
  ['s15', 'Seconds', '15s', '15 seconds', undefined],
  ['s30', 'Seconds', '30s', '30 seconds', undefined],
  ['s45', 'Seconds', '45s', '45 seconds', undefined],
  ['m1', 'Minutes', '1m', '1 minute', 1],
  ['m2', 'Minutes', '2m', '2 minutes', 2],
  ['m3', 'Minutes', '3m', '3 minutes', 3],
  ['m4', 'Minutes', '4m', '4 minutes', 4],
  ['m5', 'Minutes', '5m', '5 minutes', 5],
  ['m10', 'Minutes', '10m', '10 minutes', 10],
  ['m15', 'Minutes', '15m', '15 minutes', 15],
  ['m30', 'Minutes', '30m', '30 minutes', 30],
  ['m45', 'Minutes', '45m', '45 minutes', 45],
  ['h1', 'Hours', '1h', '1 hour', 60],
  ['h2', 'Hours', '2h', '2 hours', 120],
  ['h3', 'Hours', '3h', '3 hours', 180],
  ['h4', 'Hours', '4h', '4 hours', 240],
  ['d1', 'Days', '1D', '1 day', 1440],
  ['w1', 'Days', '1W', '1 week', 10080],
  ['mo1', 'Days', '1M', '1 month', 43200],
];

export const PRESET_INTERVALS: readonly IntervalEntry[] = Object.freeze(
  PRESET_ROWS.map(([id, category, label, full, m]) =>
    Object.freeze(
      m === undefined ? { id, category, label, full, enabled: false } : { id, category, label, full, m, enabled: true },
    ),
  ),
);

/** Title of a menu row that cannot be chosen yet. */
export const DISABLED_INTERVAL_TITLE = 'Needs a live tick feed, coming with live data';
export const CUSTOM_PLACEHOLDER = 'Custom: 7m, 2h20m, 140, 2:20';

/** Button label of m minutes: 1M, 1W, 3W, 2D, 3h, 2h20m, 7m. */
export function intervalLabel(m: number): string {
  if (m === MINUTES_PER_MONTH) return '1M';
  if (m % MINUTES_PER_WEEK === 0) return `${m / MINUTES_PER_WEEK}W`;
  if (m % MINUTES_PER_DAY === 0) return `${m / MINUTES_PER_DAY}D`;
  if (m % 60 === 0) return `${m / 60}h`;
  if (m > 60) return `${Math.floor(m / 60)}h${m % 60}m`;
  return `${m}m`;
}

const plural = (n: number, one: string): string => `${n} ${one}${n === 1 ? '' : 's'}`;

/** Menu text of a custom interval of m minutes. */
export function intervalFullText(m: number): string {
  if (m % MINUTES_PER_WEEK === 0) return plural(m / MINUTES_PER_WEEK, 'week');
  if (m % MINUTES_PER_DAY === 0) return plural(m / MINUTES_PER_DAY, 'day');
  if (m % 60 === 0) return plural(m / 60, 'hour');
  if (m > 60) return intervalLabel(m);
  return plural(m, 'minute');
}

export function customEntry(m: number): IntervalEntry {
  return { id: `c${m}`, category: 'Custom', label: intervalLabel(m), full: intervalFullText(m), m, enabled: true };
}

/** Presets followed by the custom entries in ascending minutes. */
export function intervalList(customMinutes: readonly number[]): IntervalEntry[] {
  const custom = [...new Set(customMinutes)].sort((a, b) => a - b).map(customEntry);
  return [...PRESET_INTERVALS, ...custom];
}

/** The menu's sections: each category that has entries, in the fixed category order. */
export function intervalSections(
  list: readonly IntervalEntry[],
): { category: IntervalCategory; entries: IntervalEntry[] }[] {
  const out: { category: IntervalCategory; entries: IntervalEntry[] }[] = [];
  for (const category of INTERVAL_CATEGORIES) {
    const entries = list.filter((e) => e.category === category);
    if (entries.length > 0) out.push({ category, entries });
  }
  return out;
}

/** The enabled preset with exactly m minutes, if any. */
export function presetFor(m: number): IntervalEntry | undefined {
  return PRESET_INTERVALS.find((e) => e.enabled && e.m === m);
}

/**
 * The view's interval label (symbol header, snapshots): a preset's label; whole days and
 * weeks as typed ("2D", "3W"); else "{m}m".
 */
export function viewIntervalLabel(m: number): string {
  const preset = presetFor(m)?.label;
  if (preset) return preset;
  return m % MINUTES_PER_DAY === 0 ? intervalLabel(m) : `${m}m`;
}

export type PeriodType = 'minute' | 'hour' | 'day' | 'week' | 'month';
export interface ChartPeriod {
  span: number;
  type: PeriodType;
}

/** The chart library's period for m minutes. */
export function libraryPeriod(m: number): ChartPeriod {
  if (m % MINUTES_PER_MONTH === 0) return { span: m / MINUTES_PER_MONTH, type: 'month' };
  if (m % MINUTES_PER_WEEK === 0) return { span: m / MINUTES_PER_WEEK, type: 'week' };
  if (m % MINUTES_PER_DAY === 0) return { span: m / MINUTES_PER_DAY, type: 'day' };
  if (m % 60 === 0) return { span: m / 60, type: 'hour' };
  return { span: m, type: 'minute' };
}

// ---- typed intervals -------------------------------------------------------------------

const UNIT_GROUP = /(\d+)(minutes|minute|mins|min|hours|hour|hrs|hr|days|day|weeks|week|wks|wk|m|h|d|w)/y;

/** Minutes of a typed interval ("2h 20m", "2:20", "140", "2hours20min", "3W"), or null. */
export function parseInterval(input: string): number | null {
  if (typeof input !== 'string') return null;
  const text = input.trim().toLowerCase();
  if (text === '') return null;
  const clock = /^(\d+):(\d{1,2})$/.exec(text);
  if (clock) {
    const mins = Number(clock[2]);
    if (mins > 59) return null;
    return wholeMinutes(Number(clock[1]) * 60 + mins);
  }
  const compact = text.replace(/\s+/g, '');
  if (/^\d+$/.test(compact)) return wholeMinutes(Number(compact));
  let total = 0;
  let at = 0;
  UNIT_GROUP.lastIndex = 0;
  while (at < compact.length) {
    UNIT_GROUP.lastIndex = at;
    const g = UNIT_GROUP.exec(compact);
    if (!g) return null;
    const unit = g[2];
    total +=
      Number(g[1]) *
      (unit.startsWith('h')
        ? 60
        : unit.startsWith('d')
          ? MINUTES_PER_DAY
          : unit.startsWith('w')
            ? MINUTES_PER_WEEK
            : 1);
    at = UNIT_GROUP.lastIndex;
  }
  return wholeMinutes(total);
}

// A run of digits can be long enough to lose precision; such a "timeframe" is no timeframe.
const wholeMinutes = (m: number): number | null => (Number.isSafeInteger(m) && m >= 1 ? m : null);

// ---- stored view state -----------------------------------------------------------------

export const TF_KEY = 'lodestone.chart.tf';
export const FAVS_KEY = 'lodestone.chart.favs';
export const CUSTOM_KEY = 'lodestone.chart.custom';
export const DEFAULT_FAVS: readonly string[] = Object.freeze(['m1', 'm5', 'm15', 'm30', 'h1', 'h4', 'd1']);

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** A stored timeframe: a finite number of at least 1, rounded; else 1. */
export function timeframeFrom(text: string | null): number {
  const n = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) && n >= 1 ? Math.round(n) : 1;
}

export const readTimeframe = (): number => timeframeFrom(readText(TF_KEY));

export function writeTimeframe(m: number): void {
  writeText(TF_KEY, String(m));
}

/** Pinned ids in a stored text: a JSON array of texts, else the default pins. */
function favsFrom(text: string | null): string[] {
  const v = parseJson(text);
  if (Array.isArray(v) && v.every((x) => typeof x === 'string')) return [...(v as string[])];
  return [...DEFAULT_FAVS];
}

export const readFavs = (): string[] => favsFrom(readText(FAVS_KEY));

export function writeFavs(ids: readonly string[]): boolean {
  return writeText(FAVS_KEY, JSON.stringify(ids));
}

/** Custom minutes in a stored text: a JSON array of numbers each at least 1, else none. */
function customFrom(text: string | null): number[] {
  const v = parseJson(text);
  if (!Array.isArray(v) || !v.every((x) => typeof x === 'number' && Number.isFinite(x) && x >= 1)) return [];
  return ascending((v as number[]).map((x) => Math.round(x)));
}

const ascending = (minutes: readonly number[]): number[] => [...new Set(minutes)].sort((a, b) => a - b);

export const readCustom = (): number[] => customFrom(readText(CUSTOM_KEY));

export function writeCustom(minutes: readonly number[]): boolean {
  return writeText(CUSTOM_KEY, JSON.stringify(minutes));
}

// Pins and custom intervals are one list each for every chart of every window: each change
// is made to the list as stored at that moment, and a change another window made in the
// same moment is merged in.
const sharedFavs = sharedStored<string[]>(FAVS_KEY, {
  load: readFavs,
  save: writeFavs,
  parse: favsFrom,
  merge: (base, mine, theirs) => mergeLists(base, mine, theirs, (id) => id),
});

const sharedCustom = sharedStored<number[]>(CUSTOM_KEY, {
  load: readCustom,
  save: writeCustom,
  parse: customFrom,
  merge: (base, mine, theirs) => ascending(mergeLists(base, mine, theirs, String)),
});

/** Calls `onChange` whenever the stored pins or custom intervals change, here or in another window. */
export function followIntervals(onChange: () => void): () => void {
  const offFavs = sharedFavs.follow(onChange);
  const offCustom = sharedCustom.follow(onChange);
  return () => {
    offFavs();
    offCustom();
  };
}

/** The persisted part of a chart view's interval state. */
export interface TimeframeState {
  tf: number;
  favs: string[];
  custom: number[];
}

export function readTimeframeState(): TimeframeState {
  return { tf: readTimeframe(), favs: readFavs(), custom: readCustom() };
}

/** Toolbar buttons: the enabled pinned entries, in interval-list order. */
export function pinnedEntries(state: Pick<TimeframeState, 'favs' | 'custom'>): IntervalEntry[] {
  const pinned = new Set(state.favs);
  return intervalList(state.custom).filter((e) => e.enabled && pinned.has(e.id));
}

/** Text of the "All intervals" button: "▾" when a pinned button is lit, else "{label} ▾". */
export function allIntervalsText(state: TimeframeState): string {
  if (pinnedEntries(state).some((e) => e.m === state.tf)) return '▾';
  return `${intervalLabel(state.tf)} ▾`;
}

/** Sets the timeframe (stored at once). */
export function setTimeframe(state: TimeframeState, m: number): TimeframeState {
  if (!Number.isFinite(m) || m < 1) return state;
  const tf = Math.round(m);
  writeTimeframe(tf);
  return { ...state, tf };
}

/** Pins or unpins an entry; entries that cannot be chosen cannot be pinned either. */
export function togglePin(state: TimeframeState, id: string): TimeframeState {
  const entry = intervalList(state.custom).find((e) => e.id === id);
  if (!entry || !entry.enabled) return state;
  // Pinned or unpinned as this view shows it, in the stored pins.
  const pin = !state.favs.includes(id);
  const favs = sharedFavs.update((f) => (pin ? (f.includes(id) ? f : [...f, id]) : f.filter((x) => x !== id)));
  return { ...state, favs };
}

/**
 * Applies a typed interval: a text that does not parse changes nothing (null); otherwise
 * minutes no enabled preset has become a custom interval and the timeframe is set to them.
 * The caller then empties the text box and closes the menu.
 */
export function applyTypedInterval(state: TimeframeState, text: string): TimeframeState | null {
  const m = parseInterval(text);
  if (m === null) return null;
  let custom = state.custom;
  if (!presetFor(m)) custom = sharedCustom.update((c) => (c.includes(m) ? c : ascending([...c, m])));
  writeTimeframe(m);
  return { ...state, custom, tf: m };
}

/** Drops a custom interval and its pin; the timeframe stays. */
export function removeCustomInterval(state: TimeframeState, m: number): TimeframeState {
  const id = `c${m}`;
  const custom = sharedCustom.update((c) => c.filter((x) => x !== m));
  const favs = sharedFavs.update((f) => f.filter((x) => x !== id));
  return { ...state, custom, favs };
}
