// Timeframes of the chart: the interval table and menu data, the typed-interval parser,
// labels, the stored timeframe / pins / custom intervals, and the turning of one-minute
// bars into the bars of the chosen timeframe. Bars of two hours and more on futures are
// cut along the CME trading day (Chicago, opening 17:00), not along UTC.
import type { Candle } from '../market/instruments';
import { readText, writeText } from '../kit/persist';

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

export const MINUTES_PER_DAY = 1440;
export const MINUTES_PER_WEEK = 10080;
export const MINUTES_PER_MONTH = 43200;

/** Button label of m minutes: 1M, 1W, 2D, 3h, 2h20m, 7m. */
export function intervalLabel(m: number): string {
  if (m === MINUTES_PER_MONTH) return '1M';
  if (m === MINUTES_PER_WEEK) return '1W';
  if (m % MINUTES_PER_DAY === 0) return `${m / MINUTES_PER_DAY}D`;
  if (m % 60 === 0) return `${m / 60}h`;
  if (m > 60) return `${Math.floor(m / 60)}h${m % 60}m`;
  return `${m}m`;
}

const plural = (n: number, one: string): string => `${n} ${one}${n === 1 ? '' : 's'}`;

/** Menu text of a custom interval of m minutes. */
export function intervalFullText(m: number): string {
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

/** The view's interval label (symbol header, snapshots): a preset's label, else "{m}m". */
export function viewIntervalLabel(m: number): string {
  return presetFor(m)?.label ?? `${m}m`;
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

const UNIT_GROUP = /(\d+)(minutes|minute|mins|min|hours|hour|hrs|hr|days|day|m|h|d)/y;

/** Minutes of a typed interval ("2h 20m", "2:20", "140", "2hours20min"), or null. */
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
    total += Number(g[1]) * (unit.startsWith('h') ? 60 : unit.startsWith('d') ? MINUTES_PER_DAY : 1);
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

function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Stored timeframe: a finite number of at least 1, rounded; else 1. */
export function readTimeframe(): number {
  const text = readText(TF_KEY);
  const n = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) && n >= 1 ? Math.round(n) : 1;
}

export function writeTimeframe(m: number): void {
  writeText(TF_KEY, String(m));
}

/** Stored pinned ids: a JSON array of texts, else the default pins. */
export function readFavs(): string[] {
  const v = readJson(FAVS_KEY);
  if (Array.isArray(v) && v.every((x) => typeof x === 'string')) return [...(v as string[])];
  return [...DEFAULT_FAVS];
}

export function writeFavs(ids: readonly string[]): void {
  writeText(FAVS_KEY, JSON.stringify(ids));
}

/** Stored custom minutes: a JSON array of numbers each at least 1, else none. */
export function readCustom(): number[] {
  const v = readJson(CUSTOM_KEY);
  if (!Array.isArray(v) || !v.every((x) => typeof x === 'number' && Number.isFinite(x) && x >= 1)) return [];
  return [...new Set((v as number[]).map((x) => Math.round(x)))].sort((a, b) => a - b);
}

export function writeCustom(minutes: readonly number[]): void {
  writeText(CUSTOM_KEY, JSON.stringify(minutes));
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
  const favs = state.favs.includes(id) ? state.favs.filter((f) => f !== id) : [...state.favs, id];
  writeFavs(favs);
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
  if (!presetFor(m) && !custom.includes(m)) {
    custom = [...custom, m].sort((a, b) => a - b);
    writeCustom(custom);
  }
  writeTimeframe(m);
  return { ...state, custom, tf: m };
}

/** Drops a custom interval and its pin; the timeframe stays. */
export function removeCustomInterval(state: TimeframeState, m: number): TimeframeState {
  const custom = state.custom.filter((c) => c !== m);
  const id = `c${m}`;
  const favs = state.favs.filter((f) => f !== id);
  if (custom.length !== state.custom.length) writeCustom(custom);
  if (favs.length !== state.favs.length) writeFavs(favs);
  return { ...state, custom, favs };
}

// ---- time zones and the trading day ----------------------------------------------------

export interface TradingDayRule {
  zone: string;
  /** Seconds after local midnight at which the trading day opens. */
  opening: number;
}

export const FUTURES_TRADING_DAY: TradingDayRule = Object.freeze({ zone: 'America/Chicago', opening: 61_200 });

/** Futures (a data symbol without ":") trade on the Chicago day opening 17:00; others have no rule. */
export function tradingDayRule(dbSymbol: string): TradingDayRule | null {
  return dbSymbol.includes(':') ? null : FUTURES_TRADING_DAY;
}

const formatters = new Map<string, Intl.DateTimeFormat>();
const offsetCache = new Map<string, Map<number, number>>();
const OFFSET_CACHE_HOURS = 200_000;

function formatter(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
    });
    formatters.set(zone, f);
  }
  return f;
}

function computeOffset(zone: string, t: number): number {
  const parts = formatter(zone).formatToParts(new Date(t * 1000));
  const get = (type: string): number => Number(parts.find((p) => p.type === type)?.value ?? 0);
  const hour = get('hour') % 24;
  const wall = Date.UTC(get('year'), get('month') - 1, get('day'), hour, get('minute'), get('second')) / 1000;
  return wall - Math.floor(t);
}

/**
 * The zone's offset from UTC at Unix second t, in seconds, cached per zone and hour (zone
 * changes fall on whole hours). Calendar look-ups are slow, so a UTC day whose two ends
 * share one offset is filled in from those two look-ups; only a day holding a change is
 * looked up hour by hour.
 */
export function zoneOffset(zone: string, t: number): number {
  let byHour = offsetCache.get(zone);
  if (!byHour) {
    byHour = new Map();
    offsetCache.set(zone, byHour);
  }
  const hour = Math.floor(t / 3600);
  const o = byHour.get(hour);
  if (o !== undefined) return o;
  if (byHour.size >= OFFSET_CACHE_HOURS) byHour.clear();
  const firstHour = Math.floor(hour / 24) * 24;
  const atStart = computeOffset(zone, firstHour * 3600);
  const atEnd = computeOffset(zone, (firstHour + 24) * 3600);
  for (let h = firstHour; h < firstHour + 24; h++) {
    byHour.set(h, atStart === atEnd ? atStart : h === firstHour ? atStart : computeOffset(zone, h * 3600));
  }
  return byHour.get(hour) as number;
}

// ---- bucketing and aggregation ---------------------------------------------------------

const DAY = 86_400;
const TRADING_DAY_MIN_BUCKET = 7_200;

const mod = (a: number, b: number): number => ((a % b) + b) % b;

/** Start (Unix seconds) of the bucket of s seconds that holds t. */
export function bucketStart(t: number, s: number, rule: TradingDayRule | null): number {
  if (!rule || s < TRADING_DAY_MIN_BUCKET) return Math.floor(t / s) * s;
  const o = zoneOffset(rule.zone, t);
  const w = t + o;
  let local: number;
  if (s % DAY === 0) {
    const k = s / DAY;
    // From the opening on, the time belongs to the next trading date.
    const day = Math.floor(w / DAY) + (mod(w, DAY) >= rule.opening ? 1 : 0);
    local = Math.floor(day / k) * k * DAY;
  } else {
    local = Math.floor((w - rule.opening) / s) * s + rule.opening;
  }
  const r = local - o;
  // A daylight-saving change between t and the bucket start: use the offset of the start.
  const o2 = zoneOffset(rule.zone, r);
  return o2 === o ? r : local - o2;
}

/** One-minute bars (ascending) aggregated to m-minute bars; m ≤ 1 gives the bars unchanged. */
export function aggregate(bars: readonly Candle[], m: number, rule: TradingDayRule | null): Candle[] {
  if (m <= 1 || bars.length === 0) return bars as Candle[];
  const s = m * 60;
  const out: Candle[] = [];
  let cur: Candle | null = null;
  // Trading-day buckets of whole hours on a zone of whole-hour offsets never split a UTC
  // hour, so one bucket computation serves every bar of the hour.
  const hourly = rule !== null && s >= TRADING_DAY_MIN_BUCKET && s % 3600 === 0 && rule.opening % 3600 === 0;
  let memoHour = NaN;
  let memoStart = 0;
  let memoValid = false;
  for (const b of bars) {
    let start: number;
    if (hourly) {
      const h = Math.floor(b.time / 3600);
      if (h !== memoHour) {
        memoHour = h;
        memoValid = zoneOffset(rule.zone, h * 3600) % 3600 === 0;
        memoStart = bucketStart(h * 3600, s, rule);
      }
      start = memoValid ? memoStart : bucketStart(b.time, s, rule);
    } else {
      start = bucketStart(b.time, s, rule);
    }
    if (cur !== null && cur.time === start) {
      if (b.high > cur.high) cur.high = b.high;
      if (b.low < cur.low) cur.low = b.low;
      cur.close = b.close;
      cur.volume += b.volume;
    } else {
      cur = { time: start, open: b.open, high: b.high, low: b.low, close: b.close, volume: b.volume };
      out.push(cur);
    }
  }
  return out;
}

/**
 * The aggregated list with only its last bar rebuilt, for a tick inside the current bar;
 * null when that shortcut does not apply (the last one-minute bar opened a new bucket).
 */
export function updateLastBar(
  aggregated: readonly Candle[],
  bars: readonly Candle[],
  m: number,
  rule: TradingDayRule | null,
): Candle[] | null {
  if (m <= 1 || aggregated.length === 0 || bars.length === 0) return null;
  const s = m * 60;
  const start = bucketStart(bars[bars.length - 1].time, s, rule);
  if (aggregated[aggregated.length - 1].time !== start) return null;
  let i = bars.length - 1;
  while (i > 0 && bucketStart(bars[i - 1].time, s, rule) === start) i--;
  const rebuilt = aggregate(bars.slice(i), m, rule)[0];
  const out = aggregated.slice();
  out[out.length - 1] = rebuilt;
  return out;
}

/** Fills a single missing bar between neighbours with a flat bar of zero volume; longer gaps stay. */
export function fillGaps(bars: readonly Candle[], step: number): Candle[] {
  const out: Candle[] = [];
  for (let i = 0; i < bars.length; i++) {
    const b = bars[i];
    if (i > 0) {
      const prev = bars[i - 1];
      const d = b.time - prev.time;
      if (d > step && d <= 2 * step) {
        const c = prev.close;
        out.push({ time: prev.time + step, open: c, high: c, low: c, close: c, volume: 0 });
      }
    }
    out.push(b);
  }
  return out;
}

// ---- display bars of intraday timeframes -----------------------------------------------

/** What a chart view keeps between rebuilds of its intraday display bars. */
export interface IntradayCache {
  key: string;
  count: number;
  lastTime: number;
  bars: Candle[];
}

/**
 * The display bars of an intraday timeframe (below one day). While the symbol, timeframe,
 * one-minute count and last one-minute time are unchanged and no full hand-over is pending,
 * only the last bar is rebuilt; otherwise the whole list is aggregated and gap-filled.
 */
export function intradayDisplayBars(
  cache: IntradayCache | null,
  symbol: string,
  m: number,
  bars: readonly Candle[],
  rule: TradingDayRule | null,
  fullPending: boolean,
): IntradayCache {
  const key = `${symbol}|${m}`;
  const count = bars.length;
  const lastTime = count > 0 ? bars[count - 1].time : NaN;
  if (cache && !fullPending && cache.key === key && cache.count === count && cache.lastTime === lastTime && count > 0) {
    if (m <= 1) {
      // One-minute bars are their own buckets: the changed bar simply replaces the last one.
      const list = cache.bars;
      if (list.length > 0 && list[list.length - 1].time === lastTime) {
        const out = list.slice();
        out[out.length - 1] = bars[count - 1];
        return { key, count, lastTime, bars: out };
      }
    } else {
      const updated = updateLastBar(cache.bars, bars, m, rule);
      if (updated) return { key, count, lastTime, bars: updated };
    }
  }
  const built = fillGaps(aggregate(bars, m, rule), m * 60);
  return { key, count, lastTime, bars: built };
}

// ---- day, week and month bars ----------------------------------------------------------

export type CalendarUnit = 'day' | 'week' | 'month';

/** Unit of a timeframe of a day or more. */
export function calendarUnit(m: number): CalendarUnit {
  if (m >= MINUTES_PER_MONTH) return 'month';
  if (m >= MINUTES_PER_WEEK) return 'week';
  return 'day';
}

/** Unix second of the start of the UTC week (Monday 00:00) or month holding t. */
function groupStart(t: number, unit: CalendarUnit): number {
  if (unit === 'day') return t;
  const d = new Date(t * 1000);
  if (unit === 'month') return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000;
  const midnight = Math.floor(t / DAY) * DAY;
  const sinceMonday = (d.getUTCDay() + 6) % 7;
  return midnight - sinceMonday * DAY;
}

/** Daily bars sorted (last of equal times kept) and grouped by UTC calendar week or month. */
export function groupByCalendar(daily: readonly Candle[], unit: CalendarUnit): Candle[] {
  const sorted = [...daily].sort((a, b) => a.time - b.time);
  const unique: Candle[] = [];
  for (const b of sorted) {
    if (unique.length > 0 && unique[unique.length - 1].time === b.time) unique[unique.length - 1] = b;
    else unique.push(b);
  }
  if (unit === 'day') return unique;
  const out: Candle[] = [];
  let cur: Candle | null = null;
  for (const b of unique) {
    const start = groupStart(b.time, unit);
    if (cur !== null && cur.time === start) {
      if (b.high > cur.high) cur.high = b.high;
      if (b.low < cur.low) cur.low = b.low;
      cur.close = b.close;
      cur.volume += b.volume;
    } else {
      cur = { time: start, open: b.open, high: b.high, low: b.low, close: b.close, volume: b.volume };
      out.push(cur);
    }
  }
  return out;
}

/**
 * The trading date of a daily bar, as days since 1970-01-01. Deep daily bars are stamped at
 * or after 00:00 UTC of their date and intraday days at the Chicago midnight of theirs
 * (05:00 or 06:00 UTC) or at 00:00 UTC: both read as the UTC date of the stamp.
 */
export function tradingDate(dailyBarTime: number): number {
  return Math.floor(dailyBarTime / DAY);
}

/**
 * Display bars of a timeframe of a day or more: deep daily history when there is some,
 * continued by the days built from one-minute bars. The two sources stamp the same trading
 * date at different times of day, so they are joined by trading date: an intraday day is
 * used only for a date the deep history does not hold, and no day is counted twice.
 */
export function longDisplayBars(
  m: number,
  bars: readonly Candle[],
  rule: TradingDayRule | null,
  deep: readonly Candle[] | null,
): Candle[] {
  const unit = calendarUnit(m);
  const intradayDays = aggregate(bars, MINUTES_PER_DAY, rule);
  if (!deep || deep.length === 0) return groupByCalendar(intradayDays, unit);
  const deepSorted = [...deep].sort((a, b) => a.time - b.time);
  const grouped = groupByCalendar(deepSorted, unit);
  const lastDeepDate = tradingDate(deepSorted[deepSorted.length - 1].time);
  const later = intradayDays.filter((d) => tradingDate(d.time) > lastDeepDate);
  if (later.length === 0) return grouped;
  const lastGroupStart = grouped[grouped.length - 1].time;
  const tail = [...deepSorted.filter((b) => b.time >= lastGroupStart), ...later];
  return [...grouped.slice(0, -1), ...groupByCalendar(tail, unit)];
}

/**
 * The bars a chart view shows for timeframe m: intraday timeframes through the cache,
 * longer ones from deep daily history (only when it belongs to this symbol) and the
 * intraday days. Returns the cache to keep (unchanged for timeframes of a day or more).
 */
export function displayBars(args: {
  symbol: string;
  dbSymbol: string;
  m: number;
  bars: readonly Candle[];
  fullPending: boolean;
  cache: IntradayCache | null;
  deep?: { symbol: string; bars: readonly Candle[] } | null;
}): { bars: Candle[]; cache: IntradayCache | null } {
  const rule = tradingDayRule(args.dbSymbol);
  if (args.m < MINUTES_PER_DAY) {
    const cache = intradayDisplayBars(args.cache, args.symbol, args.m, args.bars, rule, args.fullPending);
    return { bars: cache.bars, cache };
  }
  const deep = args.deep && args.deep.symbol === args.symbol ? args.deep.bars : null;
  return { bars: longDisplayBars(args.m, args.bars, rule, deep), cache: args.cache };
}

/** Forgets cached zone offsets; for tests. */
export function resetTimeframesForTests(): void {
  offsetCache.clear();
}
