// Bar replay as plain data: the position (a display-bar index and how much of that bar is
// revealed), the running replay as the chart's boxes hold it, stepping, the play timer's
// pace, where a start lands, and the bars the chart shows. The hook and the bar component
// only call these.
import type { Candle } from '../../market/instruments';

export const SPEEDS: readonly number[] = Object.freeze([0.25, 0.5, 1, 2, 4, 8, 16, 32, 64]);
const STEP_CANDIDATES = [1, 2, 3, 5, 10, 15, 30, 60, 120, 240];

export interface ReplayState {
  /** Index of the current bar in the display bars. */
  idx: number;
  playing: boolean;
  speed: number;
  /** Step interval in minutes: a divisor of the timeframe, or the timeframe itself. */
  interval: number;
  /** Step intervals of the current bar revealed, 1 … steps per bar. */
  sub: number;
}

/** A running replay as the view's boxes hold it. */
export interface ReplayRun {
  state: ReplayState;
  /** Display bars of the view's timeframe (the slider's range). */
  count: number;
  /** Start time (s) of the current replay bar, followed across timeframe and symbol changes. */
  time: number | null;
  symbol: string;
  tf: number;
  /** The last replay hand-over, for the one-bar push. */
  pushed: { symbol: string; tf: number; idx: number } | null;
  /** The last replay bar given to the order router, for what the next step traded. */
  seen: ReplaySeen | null;
  /** Told when the hand-over moved the position itself (a new timeframe, fewer bars). */
  changed: () => void;
}

export const stepsPerBar = (tf: number, interval: number): number => Math.max(1, Math.round(tf / interval));

/** The step intervals offered at a timeframe of `tf` minutes, ending with `tf` itself. */
export function stepIntervals(tf: number): number[] {
  return [...STEP_CANDIDATES.filter((m) => m < tf && tf % m === 0), tf];
}

/** A fresh replay at `index` (rounded and clamped to `count` bars), paused, whole bar shown. */
export function startState(index: number, count: number, tf: number): ReplayState {
  return { idx: clampIndex(index, count), playing: false, speed: 1, interval: tf, sub: 1 };
}

export function clampIndex(index: number, count: number): number {
  if (!Number.isFinite(index)) return 0;
  return Math.min(Math.max(0, count - 1), Math.max(0, Math.round(index)));
}

/** `d` steps on (negative: back) over `count` bars; the position stays inside the bars. */
export function stepBy(s: ReplayState, d: number, count: number, tf: number): ReplayState {
  const k = stepsPerBar(tf, s.interval);
  const p = Math.min(Math.max(1, s.idx * k + Math.max(1, s.sub) + d), Math.max(1, count * k));
  const idx = Math.min(Math.max(0, count - 1), Math.floor((p - 1) / k));
  return { ...s, idx, sub: p - idx * k };
}

/** At the last bar with every step of it revealed. */
export function atEnd(s: ReplayState, count: number, tf: number): boolean {
  return s.idx >= count - 1 && s.sub >= stepsPerBar(tf, s.interval);
}

/** The play timer: its period in ms and the steps made per firing. */
export function playPace(speed: number): { ms: number; steps: number } {
  const steps = Math.max(1, Math.ceil(speed / 16));
  return { ms: Math.max(16, Math.round(1000 / (speed / steps))), steps };
}

/** The slider: that bar, whole. */
export function jumpTo(s: ReplayState, value: number, count: number, tf: number): ReplayState {
  return { ...s, idx: clampIndex(value, count), sub: stepsPerBar(tf, s.interval) };
}

/** A new step interval shows the whole current bar. */
export function withInterval(s: ReplayState, interval: number, tf: number): ReplayState {
  return { ...s, interval, sub: stepsPerBar(tf, interval) };
}

/** "Random bar": uniform over [⌊0.1 n⌋, ⌊0.85 n⌋), else the middle bar. */
export function randomIndex(n: number, random: () => number = Math.random): number {
  const lo = Math.floor(0.1 * n);
  const hi = Math.floor(0.85 * n);
  if (hi <= lo) return Math.floor(n / 2);
  return lo + Math.min(hi - lo - 1, Math.floor(random() * (hi - lo)));
}

/** "Start at date" ("YYYY-MM-DD"): the first bar at or after its 00:00 UTC, else the last; null for no date. */
export function dateIndex(bars: readonly Candle[], date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (!Number.isFinite(ms) || new Date(ms).getUTCDate() !== Number(m[3])) return null;
  const at = bars.findIndex((b) => b.time * 1000 >= ms);
  return at >= 0 ? at : Math.max(0, bars.length - 1);
}

/** The last bar starting at or before `time` (seconds), for a timeframe or symbol change. */
export function indexAtOrBefore(bars: readonly Candle[], time: number): number {
  let lo = 0;
  let hi = bars.length - 1;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (bars[mid].time <= time) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/**
 * What the chart shows: the display bars through `idx`, the last of them rebuilt from the
 * one-minute bars of its revealed part when only some of its steps are shown.
 */
export function replayBars(
  display: readonly Candle[],
  minutes: readonly Candle[],
  s: ReplayState,
  tf: number,
): Candle[] {
  const out = display.slice(0, Math.min(display.length, s.idx + 1));
  const k = stepsPerBar(tf, s.interval);
  if (k <= 1 || s.sub >= k || out.length === 0) return out;
  const bar = out[out.length - 1];
  const end = bar.time + s.sub * (tf / k) * 60;
  let i = lowerBound(minutes, bar.time);
  let part: Candle | null = null;
  for (; i < minutes.length && minutes[i].time < end; i++) {
    const m = minutes[i];
    if (!part) part = { time: bar.time, open: m.open, high: m.high, low: m.low, close: m.close, volume: m.volume };
    else {
      part.high = Math.max(part.high, m.high);
      part.low = Math.min(part.low, m.low);
      part.close = m.close;
      part.volume += m.volume;
    }
  }
  if (part) out[out.length - 1] = part;
  return out;
}

/** The last replayed bar the paper broker was given, with the series it belongs to. */
export interface ReplaySeen {
  symbol: string;
  tf: number;
  bar: Candle;
}

/** What a replay step traded: the bars in order, the first continuing `continued` when set. */
export interface ReplayTraded {
  bars: Candle[];
  continued?: Candle;
}

/**
 * What the replay bars `shown` traded since `before` was last given: every bar after it
 * (a slider jump trades each bar it passes), and more of that bar itself when a step
 * revealed more of it. Nothing forward (a first hand-over, a step back, less of a bar,
 * another symbol or timeframe) answers null: only the close is a price then.
 */
export function tradedSince(
  before: ReplaySeen | null,
  shown: readonly Candle[],
  symbol: string,
  tf: number,
): ReplayTraded | null {
  const last = shown.at(-1);
  if (!before || !last || before.symbol !== symbol || before.tf !== tf) return null;
  const was = before.bar;
  if (last.time < was.time) return null;
  const start = lowerBound(shown, was.time);
  const now = shown[start];
  if (now?.time !== was.time) return { bars: shown.slice(start) };
  if (now.open === was.open && now.high === was.high && now.low === was.low && now.close === was.close)
    return { bars: shown.slice(start + 1) };
  if (now.open !== was.open || now.high < was.high || now.low > was.low) return null;
  return { bars: shown.slice(start), continued: was };
}

function lowerBound(bars: readonly Candle[], time: number): number {
  let lo = 0;
  let hi = bars.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bars[mid].time < time) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Dec 12 3:05 PM", or "Dec 12 15:05" on a 24-hour clock, in local time. */
export function barDateText(time: number, clock12h: boolean): string {
  const d = new Date(time * 1000);
  const mm = String(d.getMinutes()).padStart(2, '0');
  const h = d.getHours();
  const clock = clock12h ? `${h % 12 === 0 ? 12 : h % 12}:${mm} ${h < 12 ? 'AM' : 'PM'}` : `${h}:${mm}`;
  return `${MONTHS[d.getMonth()]} ${d.getDate()} ${clock}`;
}
