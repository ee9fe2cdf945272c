// Turning one-minute bars into the bars of the chosen timeframe. Bars of two hours and
// more on futures are cut along the CME trading day (Chicago, opening 17:00), not along
// UTC; day, week and month bars come from deep daily history merged with intraday days.
import { assetClass, type Candle } from '../market/instruments';

export const MINUTES_PER_DAY = 1440;
export const MINUTES_PER_WEEK = 10080;
export const MINUTES_PER_MONTH = 43200;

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

/** A date-time format of every field in `zone`, one per zone. */
export function zoneFormatter(zone: string): Intl.DateTimeFormat {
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
  const parts = zoneFormatter(zone).formatToParts(new Date(t * 1000));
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

/**
 * Fills a single missing bar between neighbours with a flat bar of zero volume; longer gaps
 * stay. A history without such a gap (the usual case) comes back as it is, not copied: a
 * full hand-over runs this over the whole history, and finding the first gap is one cheap
 * pass over the times.
 */
export function fillGaps(bars: readonly Candle[], step: number): Candle[] {
  let first = 1;
  let prevTime = bars.length > 0 ? bars[0].time : 0;
  for (; first < bars.length; first++) {
    const time = bars[first].time;
    const d = time - prevTime;
    if (d > step && d <= 2 * step) break;
    prevTime = time;
  }
  if (first >= bars.length) return bars as Candle[];
  const out: Candle[] = bars.slice(0, first);
  for (let i = first; i < bars.length; i++) {
    const b = bars[i];
    const prev = bars[i - 1];
    const d = b.time - prev.time;
    if (d > step && d <= 2 * step) {
      const c = prev.close;
      out.push({ time: prev.time + step, open: c, high: c, low: c, close: c, volume: 0 });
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

/** How the bars of a timeframe of a day or more are grouped: a month, N weeks or N trading days. */
export interface LongGrouping {
  unit: CalendarUnit;
  count: number;
}

export function longGrouping(m: number): LongGrouping {
  if (m === MINUTES_PER_MONTH) return { unit: 'month', count: 1 };
  if (m % MINUTES_PER_WEEK === 0) return { unit: 'week', count: m / MINUTES_PER_WEEK };
  return { unit: 'day', count: Math.max(1, Math.floor(m / MINUTES_PER_DAY)) };
}

/** Unit of a timeframe of a day or more. */
export function calendarUnit(m: number): CalendarUnit {
  return longGrouping(m).unit;
}

// 1970-01-05, the first Monday after the epoch (days since the epoch): weeks and trading
// days are counted from it, so a group of several never depends on where the history starts.
const EPOCH_MONDAY = 4;

/**
 * The number of a trading date among trading days: every date for instruments that trade
 * every day; otherwise weekdays only, a Saturday or Sunday date (a spot pair's Sunday
 * evening) counting with the Monday after it.
 */
function sessionNumber(date: number, everyDay: boolean): number {
  if (everyDay) return date;
  const d = date - EPOCH_MONDAY;
  return Math.floor(d / 7) * 5 + Math.min(mod(d, 7), 5);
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

/**
 * Daily bars sorted (last of equal times kept) and grouped by UTC calendar month, by `count`
 * UTC weeks (counted from a fixed Monday, stamped at the first one's Monday) or by `count`
 * trading days (counted from a fixed Monday, stamped at the first day's bar). `everyDay`:
 * the instrument trades on weekends too, so every date counts as a trading day.
 */
export function groupByCalendar(daily: readonly Candle[], unit: CalendarUnit, count = 1, everyDay = false): Candle[] {
  const sorted = [...daily].sort((a, b) => a.time - b.time);
  const unique: Candle[] = [];
  for (const b of sorted) {
    if (unique.length > 0 && unique[unique.length - 1].time === b.time) unique[unique.length - 1] = b;
    else unique.push(b);
  }
  const n = Number.isSafeInteger(count) && count > 1 ? count : 1;
  if (unit === 'day' && n === 1) return unique;
  const out: Candle[] = [];
  let cur: Candle | null = null;
  let curKey = NaN;
  for (const b of unique) {
    let key: number;
    let start: number;
    if (unit === 'day') {
      key = Math.floor(sessionNumber(tradingDate(b.time), everyDay) / n);
      start = b.time;
    } else if (unit === 'week') {
      key = Math.floor(Math.floor((groupStart(b.time, 'week') / DAY - EPOCH_MONDAY) / 7) / n);
      start = (EPOCH_MONDAY + key * n * 7) * DAY;
    } else {
      start = groupStart(b.time, unit);
      key = start;
    }
    if (cur !== null && curKey === key) {
      if (b.high > cur.high) cur.high = b.high;
      if (b.low < cur.low) cur.low = b.low;
      cur.close = b.close;
      cur.volume += b.volume;
    } else {
      cur = { time: start, open: b.open, high: b.high, low: b.low, close: b.close, volume: b.volume };
      curKey = key;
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
  everyDay = false,
): Candle[] {
  const { unit, count } = longGrouping(m);
  const group = (list: readonly Candle[]) => groupByCalendar(list, unit, count, everyDay);
  const intradayDays = aggregate(bars, MINUTES_PER_DAY, rule);
  if (!deep || deep.length === 0) return group(intradayDays);
  const deepSorted = [...deep].sort((a, b) => a.time - b.time);
  const grouped = group(deepSorted);
  const lastDeepDate = tradingDate(deepSorted[deepSorted.length - 1].time);
  const later = intradayDays.filter((d) => tradingDate(d.time) > lastDeepDate);
  if (later.length === 0) return grouped;
  const lastGroupStart = grouped[grouped.length - 1].time;
  const tail = [...deepSorted.filter((b) => b.time >= lastGroupStart), ...later];
  return [...grouped.slice(0, -1), ...group(tail)];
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
  // Whole days and weeks are grouped from days; anything else (a typed "25h") is cut like
  // an intraday timeframe.
  if (args.m < MINUTES_PER_DAY || args.m % MINUTES_PER_DAY !== 0) {
    const cache = intradayDisplayBars(args.cache, args.symbol, args.m, args.bars, rule, args.fullPending);
    return { bars: cache.bars, cache };
  }
  const deep = args.deep && args.deep.symbol === args.symbol ? args.deep.bars : null;
  const everyDay = assetClass(args.dbSymbol) === 'crypto';
  return { bars: longDisplayBars(args.m, args.bars, rule, deep, everyDay), cache: args.cache };
}

/** Forgets cached zone offsets; for tests. */
export function resetTimeframesForTests(): void {
  offsetCache.clear();
}
