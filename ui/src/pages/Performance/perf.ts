// The performance page's figures: trading days, ranges, the statistics of the tiles, the
// balance curve and daily bars in chart units, and the calendar's weeks. Everything here is
// pure; the page feeds it the ledger, the clock and the zone.
import { dateOfDay, dayInZone, futuresDay } from '../../kit/days';
import { findInstrument } from '../../market/instruments';
import { dollars, wholeDollars } from '../../trading/money';

export interface PerfTrade {
  t: number;
  symbol: string;
  qty: number;
  /** Net of `fees`. */
  pnl: number;
  fees?: number;
  balanceAfter: number;
  /** The balance right after the closed trade before this one; `balanceAfter` − `pnl` when absent. */
  balanceBefore?: number;
  avg?: number;
  exit?: number;
  side?: 'long' | 'short';
  openedAt?: number;
}

export type RangeKey = 'today' | 'week' | 'month' | 'all';
export const RANGES: readonly [RangeKey, string][] = [
  ['today', 'Today'],
  ['week', 'Week'],
  ['month', 'Month'],
  ['all', 'All'],
];
const RANGE_BACK: Record<Exclude<RangeKey, 'all'>, number> = { today: 0, week: 6, month: 29 };

/** The two day rules a trade can count by. */
export type DayRule = 'futures' | 'newYork';

/** Futures (the instrument lookup resolves the symbol to a plain future) count by the futures day; everything else by New York's date. */
export function dayRule(symbol: string): DayRule {
  const inst = findInstrument(symbol);
  return inst && !inst.dbSymbol.includes(':') ? 'futures' : 'newYork';
}

/**
 * The day number of `t` by a rule. Futures trade from 17:00 to 17:00 Chicago time and the
 * day is named by the date it ends on; New York's is the plain calendar date there.
 */
export function dayBy(rule: DayRule, t: number): number {
  return rule === 'futures' ? futuresDay(t) : dayInZone(t, 'America/New_York');
}

/** The trading day a trade counts for. */
export const tradingDay = (t: number, symbol: string): number => dayBy(dayRule(symbol), t);

/**
 * The rule "today" follows: the one of the account's newest trade (ledgers come newest
 * first), so the trade just closed always sits on today; the futures day when there is
 * none yet, futures being what the paper account mostly trades.
 */
export const todayRule = (ledger: readonly PerfTrade[]): DayRule =>
  ledger.length > 0 ? dayRule(ledger[0].symbol) : 'futures';

/** Today, for the calendar and the ranges alike: the trading day that a trade closed `now` would count for. */
export const todayDay = (now: number, ledger: readonly PerfTrade[]): number => dayBy(todayRule(ledger), now);

/**
 * Where today differs from the machine's own date (the futures day begins at 17:00 Chicago
 * time, New York's date may lag or lead the local one), what the calendar says of it:
 * "Trading day Dec 17: futures days begin at 17:00 Chicago time". Nothing where they agree.
 */
export function todayNote(now: number, ledger: readonly PerfTrade[], zone?: string): string | undefined {
  const rule = todayRule(ledger);
  const today = dayBy(rule, now);
  if (today === dayInZone(now, zone)) return undefined;
  const why = rule === 'futures' ? 'futures days begin at 17:00 Chicago time' : 'the New York date';
  return `Trading day ${dayLabel(today)}: ${why}`;
}

/** The trades of a range ending `today` (a day number from todayDay). */
export function inRange<T extends PerfTrade>(trades: readonly T[], range: RangeKey, today: number): T[] {
  if (range === 'all') return [...trades];
  const from = today - RANGE_BACK[range];
  return trades.filter((tr) => tradingDay(tr.t, tr.symbol) >= from);
}

export interface DayRecord {
  day: number;
  pnl: number;
  trades: number;
}

/** Day records sorted by day. */
export function dayRecords(trades: readonly PerfTrade[]): DayRecord[] {
  const map = new Map<number, DayRecord>();
  for (const tr of trades) {
    const day = tradingDay(tr.t, tr.symbol);
    let r = map.get(day);
    if (!r) map.set(day, (r = { day, pnl: 0, trades: 0 }));
    r.pnl += tr.pnl;
    r.trades += 1;
  }
  return [...map.values()].sort((a, b) => a.day - b.day);
}

export interface Stats {
  trades: number;
  /** Net of the fees. */
  totalPnl: number;
  fees: number;
  wins: number;
  losses: number;
  winRate?: number;
  avgWin?: number;
  avgLoss?: number;
  profitFactor?: number;
  dayWinRate?: number;
  bestTrade?: number;
  worstTrade?: number;
  avgHoldMs?: number;
}

/** The held time of a trade, when its opening time is known and not after its close. */
export function heldMs(tr: PerfTrade): number | undefined {
  const o = tr.openedAt;
  return typeof o === 'number' && Number.isFinite(o) && o <= tr.t ? tr.t - o : undefined;
}

export function stats(trades: readonly PerfTrade[]): Stats {
  const s: Stats = { trades: trades.length, totalPnl: 0, fees: 0, wins: 0, losses: 0 };
  if (trades.length === 0) return s;
  let winSum = 0;
  let lossSum = 0;
  let held = 0;
  let heldN = 0;
  let best = -Infinity;
  let worst = Infinity;
  for (const tr of trades) {
    s.totalPnl += tr.pnl;
    s.fees += tr.fees ?? 0;
    if (tr.pnl > 0) {
      s.wins += 1;
      winSum += tr.pnl;
    } else if (tr.pnl < 0) {
      s.losses += 1;
      lossSum += tr.pnl;
    }
    best = Math.max(best, tr.pnl);
    worst = Math.min(worst, tr.pnl);
    const h = heldMs(tr);
    if (h !== undefined) {
      held += h;
      heldN += 1;
    }
  }
  if (s.wins + s.losses > 0) s.winRate = s.wins / (s.wins + s.losses);
  if (s.wins > 0) s.avgWin = winSum / s.wins;
  if (s.losses > 0) s.avgLoss = lossSum / s.losses;
  if (lossSum < 0) s.profitFactor = winSum / -lossSum;
  const days = dayRecords(trades);
  if (days.length > 0) s.dayWinRate = days.filter((d) => d.pnl > 0).length / days.length;
  s.bestTrade = best;
  s.worstTrade = worst;
  if (heldN > 0) s.avgHoldMs = held / heldN;
  return s;
}

/** "2h 5m", "4m 30s", "12s". */
export function durationText(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s >= 3600) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  if (s >= 60) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${s}s`;
}

export const pct1 = (v: number): string => `${(v * 100).toFixed(1)}%`;
const orDash = <T>(v: T | undefined, f: (v: T) => string): string => (v === undefined ? '—' : f(v));

export interface Tile {
  label: string;
  value: string;
  /** The figure whose sign colours the value, when the tile is coloured. */
  tone?: number;
  sub?: string;
}

export function tiles(s: Stats): Tile[] {
  const avg =
    s.avgWin === undefined && s.avgLoss === undefined
      ? '—'
      : `${orDash(s.avgWin, dollars)} / ${orDash(s.avgLoss, dollars)}`;
  return [
    {
      label: 'Total P&L',
      value: dollars(s.totalPnl),
      tone: s.totalPnl,
      sub: s.fees > 0 ? `after ${dollars(s.fees)} fees` : undefined,
    },
    {
      label: 'Trade win %',
      value: orDash(s.winRate, pct1),
      sub: s.trades > 0 ? `${s.wins}W · ${s.losses}L of ${s.trades}` : undefined,
    },
    { label: 'Avg win / avg loss', value: avg },
    { label: 'Profit factor', value: orDash(s.profitFactor, (v) => v.toFixed(2)) },
    { label: 'Day win %', value: orDash(s.dayWinRate, pct1) },
    { label: 'Best trade', value: orDash(s.bestTrade, dollars), tone: s.bestTrade ?? 0 },
    { label: 'Worst trade', value: orDash(s.worstTrade, dollars), tone: s.worstTrade ?? 0 },
    { label: 'Avg duration', value: orDash(s.avgHoldMs, durationText) },
  ];
}

// ---- charts, in their own units ----------------------------------------------------------------

export const MARGIN = { left: 10, right: 64, top: 12, bottom: 22 };
export const CHART_W = 960;
export const CURVE_H = 180;
export const BARS_H = 150;
const PLOT_W = CHART_W - MARGIN.left - MARGIN.right;

export interface Curve {
  points: { x: number; y: number; t: number; balance: number }[];
  hi: number;
  lo: number;
  first: number;
  last: number;
  /** y of a balance. */
  y: (b: number) => number;
}

/** The balance curve of the range's trades; undefined when it has fewer than two points. */
export function balanceCurve(trades: readonly PerfTrade[]): Curve | undefined {
  if (trades.length === 0) return undefined;
  // Trades come newest first: trades closed in the same millisecond keep that order, reversed.
  const sorted = trades
    .map((tr, i) => ({ tr, i }))
    .sort((a, b) => a.tr.t - b.tr.t || b.i - a.i)
    .map(({ tr }) => tr);
  const head = sorted[0];
  const raw = [{ t: head.t, balance: head.balanceBefore ?? head.balanceAfter - head.pnl }];
  for (const tr of sorted) raw.push({ t: tr.t, balance: tr.balanceAfter });
  let hi = Math.max(...raw.map((p) => p.balance));
  let lo = Math.min(...raw.map((p) => p.balance));
  if (hi === lo) {
    hi += 1;
    lo -= 1;
  }
  const span = CURVE_H - MARGIN.top - MARGIN.bottom;
  const y = (b: number) => MARGIN.top + ((hi - b) / (hi - lo)) * span;
  const n = raw.length;
  return {
    points: raw.map((p, i) => ({ ...p, x: MARGIN.left + (i / (n - 1)) * PLOT_W, y: y(p.balance) })),
    hi,
    lo,
    first: raw[0].balance,
    last: raw[n - 1].balance,
    y,
  };
}

export interface Bars {
  y0: number;
  m: number;
  bars: { x: number; y: number; w: number; h: number; up: boolean; day: number }[];
}

export function dailyBars(days: readonly DayRecord[]): Bars | undefined {
  if (days.length === 0) return undefined;
  const slot = PLOT_W / days.length;
  const w = Math.min(36, slot * 0.7);
  const half = (BARS_H - MARGIN.top - MARGIN.bottom) / 2;
  const y0 = MARGIN.top + half;
  const m = Math.max(...days.map((d) => Math.abs(d.pnl))) || 1;
  const scale = half / m;
  return {
    y0,
    m,
    bars: days.map((d, i) => {
      const h = Math.max(1, Math.abs(d.pnl) * scale);
      const up = d.pnl >= 0;
      const x = MARGIN.left + slot * (i + 0.5);
      return { x: x - w / 2, y: up ? y0 - h : y0, w, h, up, day: d.day };
    }),
  };
}

/** "Mar 5" of a day number (UTC date). */
export const dayLabel = (day: number): string =>
  dateOfDay(day).toLocaleDateString('en-US', { month: 'short', day: 'numeric', timeZone: 'UTC' });

/** "Mar 5" of an instant, in the local zone (or `zone`). */
export const instantLabel = (t: number, zone?: string): string =>
  new Date(t).toLocaleDateString('en-US', { month: 'short', day: 'numeric', timeZone: zone });

export { wholeDollars };

// ---- calendar -----------------------------------------------------------------------------------

export interface CalCell {
  day: number;
  date: number;
  inMonth: boolean;
  rec?: DayRecord;
}
export interface CalWeek {
  cells: CalCell[];
  pnl: number;
  trades: number;
}

/** Monday-first weeks of month `month` (0-11) of `year`, from the day records of the whole ledger. */
export function calendarWeeks(
  year: number,
  month: number,
  records: ReadonlyMap<number, DayRecord>,
): { weeks: CalWeek[]; total: number } {
  const first = Math.round(Date.UTC(year, month, 1) / 86_400_000);
  const length = new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
  const start = first - ((dateOfDay(first).getUTCDay() + 6) % 7);
  const weeks: CalWeek[] = [];
  for (let w = 0; ; w++) {
    const cells: CalCell[] = [];
    let pnl = 0;
    let trades = 0;
    let anyIn = false;
    for (let k = 0; k < 7; k++) {
      const day = start + 7 * w + k;
      const d = dateOfDay(day);
      const inMonth = d.getUTCFullYear() === year && d.getUTCMonth() === month;
      const rec = records.get(day);
      if (inMonth) {
        anyIn = true;
        if (rec) {
          pnl += rec.pnl;
          trades += rec.trades;
        }
      }
      cells.push({ day, date: d.getUTCDate(), inMonth, rec });
    }
    if (w > 0 && !anyIn) break;
    weeks.push({ cells, pnl, trades });
    if (start + 7 * (w + 1) >= first + length) break;
  }
  return { weeks, total: weeks.reduce((a, w) => a + w.pnl, 0) };
}

/** "Mar 2026" */
export const monthLabel = (year: number, month: number): string =>
  new Date(Date.UTC(year, month, 1)).toLocaleDateString('en-US', { month: 'short', year: 'numeric', timeZone: 'UTC' });

/** Close time of a trades-table row: "Mar 5, 09:07" or "Mar 5, 9:07 AM". */
export function tradeTime(t: number, clock12h: boolean, zone?: string): string {
  return new Date(t).toLocaleString('en-US', {
    month: 'short',
    day: 'numeric',
    hour: clock12h ? 'numeric' : '2-digit',
    minute: '2-digit',
    hourCycle: clock12h ? 'h12' : 'h23',
    timeZone: zone,
  });
}

/** The tags field after a suggestion is picked. */
export function appendTag(field: string, tag: string): string {
  if (field.trim() === '') return tag;
  return `${field.replace(/,\s*$/, '')}, ${tag}`;
}

export const TABLE_CAP = 200;
export const SUGGESTION_CAP = 8;
