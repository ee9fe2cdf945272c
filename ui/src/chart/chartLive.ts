// The chart view's data path without the chart: how live bars join the view's one-minute
// bars (a pending bar, folded at most once per repaint), and how the bars of the timeframe
// are handed to the chart library (a full hand-over only when something structural changed,
// otherwise only the changed bars). Kept apart from the view so it can be tested directly.
import type { KLineData } from 'klinecharts';
import type { Candle } from '../market/instruments';
import { acceptLiveBar, mergeLiveBar } from '../market/instruments';

// ---- live bars -------------------------------------------------------------------------

export interface LivePathHooks {
  /** The view's one-minute bars now. */
  getBars(): Candle[];
  /** Takes the folded bars; `backfilled` when an older bar was inserted or replaced. */
  setBars(bars: Candle[], backfilled: boolean): void;
  /** The symbol the view's bars belong to, and the instrument's symbol: a bar applies only while equal. */
  loadedSymbol(): string | null;
  symbol(): string;
  replaying(): boolean;
  /** Price alerts of the symbol (check on every delivered bar). */
  checkAlert(symbol: string, close: number): void;
  /** The order router's mark: the newest price of the symbol. */
  mark(symbol: string, close: number): void;
  /** Asks for one coalesced apply (requests while one is scheduled join it). */
  schedule(): void;
  /** The close of each applied bar. */
  applied(close: number): void;
  /**
   * When the view holds demo bars standing in for a real source that has since traded, it
   * replaces them with `bar`, that source's trade, and answers true: a real price is never
   * judged against, nor drawn on, made-up bars.
   */
  replaceDemo?(bar: Candle): boolean;
}

/**
 * One view's live-bar path. `receive` takes each bar the market-data loader delivers;
 * `apply`, run by the coalesced scheduler, folds the pending bar into the view's bars.
 */
export class LiveBarPath {
  private pending: Candle | null = null;
  private newest = -Infinity;

  constructor(private readonly hooks: LivePathHooks) {}

  /** Forgets the pending bar and the newest time seen (new symbol or data epoch). */
  reset(): void {
    this.pending = null;
    this.newest = -Infinity;
  }

  receive(bar: Candle): void {
    const h = this.hooks;
    if (h.loadedSymbol() === h.symbol() && !h.replaying() && h.replaceDemo?.(bar)) h.applied(bar.close);
    // A print the chart refuses must not fire an alert or move the router's marks either.
    if (h.loadedSymbol() === h.symbol() && !acceptLiveBar(h.getBars(), bar)) return;
    if (h.replaying()) {
      // The chart holds live bars off while it replays, but the market goes on: the real
      // paper accounts' stops and limits must still see it (the router keeps live prices
      // away from the replay account).
      this.markNewest(bar);
      return;
    }
    // A bar of a later minute: the minute before is complete, fold it now so it is not lost.
    if (this.pending && bar.time > this.pending.time) this.fold(this.pending);
    this.pending = bar;
    h.checkAlert(h.symbol(), bar.close);
    this.markNewest(bar);
    h.schedule();
  }

  /** Marks the close of a bar no older than the newest seen: a late backfill is not the price now. */
  private markNewest(bar: Candle): void {
    if (bar.time < this.newest) return;
    this.newest = bar.time;
    this.hooks.mark(this.hooks.symbol(), bar.close);
  }

  apply(): void {
    const bar = this.pending;
    this.pending = null;
    if (bar) this.fold(bar);
  }

  private fold(bar: Candle): void {
    const h = this.hooks;
    if (this.pending === bar) this.pending = null;
    if (h.loadedSymbol() !== h.symbol()) return;
    const before = h.getBars();
    const { bars, backfilled } = mergeLiveBar(before, bar);
    if (bars === before) return;
    h.setBars(bars, backfilled);
    h.applied(bar.close);
  }
}

// ---- hand-over to the chart library ----------------------------------------------------

/** One bar as the chart library takes it. */
export interface ChartBar extends KLineData {
  volume: number;
}

// Bars carry no traded value, so each gets volume × typical price: the library's average
// price (AVP) divides summed turnover by summed volume and would otherwise draw at 0.
export const toChartBar = (b: Candle): ChartBar => ({
  timestamp: b.time * 1000,
  open: b.open,
  high: b.high,
  low: b.low,
  close: b.close,
  volume: b.volume,
  turnover: (b.volume * (b.high + b.low + b.close)) / 3,
});

/**
 * A fresh list each time: the library keeps and extends the list it is given. One plain
 * loop into a list of the final length, each bar written in place rather than through
 * `toChartBar`: this runs once per full hand-over over the whole history, usually before
 * the engine has optimised anything, where a call per bar costs more than the bar itself.
 */
export function toChartBars(bars: readonly Candle[]): ChartBar[] {
  const n = bars.length;
  const out = new Array<ChartBar>(n);
  for (let i = 0; i < n; i++) {
    const b = bars[i];
    const { high, low, close, volume } = b;
    out[i] = {
      timestamp: b.time * 1000,
      open: b.open,
      high,
      low,
      close,
      volume,
      turnover: (volume * (high + low + close)) / 3,
    };
  }
  return out;
}

// ---- the order router's mark -----------------------------------------------------------

/** "live" for a live bar, "replay" for a replayed one (it may move the replay account only). */
export type ChartMarkSource = 'live' | 'replay';
type MarkHook = (symbol: string, price: number, source: ChartMarkSource) => void;
let routerMark: MarkHook = () => {};

/** Plugs in the order router's `mark` (newest price of a symbol); charts call it per live bar and per replay step. */
export function setChartMarkHook(fn: MarkHook | null): void {
  routerMark = fn ?? (() => {});
}

export function markFromChart(symbol: string, price: number, source: ChartMarkSource = 'live'): void {
  try {
    routerMark(symbol, price, source);
  } catch (e) {
    console.error(e);
  }
}

/** Replayed bars in order, the first continuing `continued` (the same bar as given before) when set. */
type ReplayedHook = (symbol: string, bars: readonly Candle[], continued?: Candle) => void;
let routerReplayed: ReplayedHook = () => {};

/** Plugs in the order router's `markReplayed`: what a replay step traded. */
export function setChartReplayedHook(fn: ReplayedHook | null): void {
  routerReplayed = fn ?? (() => {});
}

export function replayedFromChart(symbol: string, bars: readonly Candle[], continued?: Candle): void {
  try {
    routerReplayed(symbol, bars, continued);
  } catch (e) {
    console.error(e);
  }
}

/** What the view remembers of the hand-overs it made. */
export interface HandOverState {
  /** Timeframe (as text) of the last full hand-over; empty: the next one is full. */
  marker: string;
  /** Time (Unix seconds) of the last bar handed over. */
  lastPushed: number | null;
  /** Symbol and timeframe of the last full hand-over. */
  symbol: string | null;
  tf: number | null;
}

export const freshHandOver = (): HandOverState => ({ marker: '', lastPushed: null, symbol: null, tf: null });

export type HandOver =
  | { kind: 'none' }
  | { kind: 'full'; setSymbol: boolean; setPeriod: boolean; keepViewport: boolean }
  /** No push callback yet: the library reloads the whole list. */
  | { kind: 'reset' }
  | { kind: 'push'; bars: Candle[] };

/**
 * The next hand-over of `bars` (the bars of timeframe `tf`, ascending) for `symbol`, and
 * `state` updated as if it was made. Full when the marker differs from the timeframe;
 * otherwise every bar from the last one handed over on, or just the last bar.
 */
export function planHandOver(
  state: HandOverState,
  bars: readonly Candle[],
  symbol: string,
  tf: number,
  canPush: boolean,
): HandOver {
  if (bars.length === 0) return { kind: 'none' };
  const last = bars[bars.length - 1].time;
  if (state.marker !== String(tf)) {
    const setSymbol = state.symbol !== symbol;
    const setPeriod = state.tf !== tf;
    state.marker = String(tf);
    state.symbol = symbol;
    state.tf = tf;
    state.lastPushed = last;
    return { kind: 'full', setSymbol, setPeriod, keepViewport: !setSymbol && !setPeriod };
  }
  const from = state.lastPushed;
  state.lastPushed = last;
  if (!canPush) return { kind: 'reset' };
  if (from !== null && last > from) {
    let i = bars.length - 1;
    while (i > 0 && bars[i - 1].time >= from) i--;
    return { kind: 'push', bars: bars.slice(i) };
  }
  return { kind: 'push', bars: [bars[bars.length - 1]] };
}

// ---- bar countdown ---------------------------------------------------------------------

/** Seconds left as "3:00:00" from one hour on, else "01:40". */
export function countdownText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${two(m)}:${two(s % 60)}`;
}

/** Text colour on a tag of background `hex`: dark on light backgrounds, else white. */
export function tagTextColor(hex: string): string {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!m) return '#ffffff';
  const n = parseInt(m[1], 16);
  const lin = (c: number) => {
    const x = c / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  };
  const l = 0.2126 * lin((n >> 16) & 255) + 0.7152 * lin((n >> 8) & 255) + 0.0722 * lin(n & 255);
  return l > 0.4 ? '#0b0d11' : '#ffffff';
}
