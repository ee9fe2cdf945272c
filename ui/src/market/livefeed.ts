// Live prices of everything the user watches outside a chart's own subscription: the
// watchlist, symbols other views track and the futures of open charts. Keeps the backend's
// Databento stream supplied with every futures symbol seen, keeps the tastytrade watch list
// current, listens to the four trade events, polls `latest_bar` for symbols without a live
// stream, and publishes a last-price table. Outside the desktop shell it calls no command and
// listens to nothing, but its lists are still kept.
import { insideShell, invoke, listen } from '../bridge/bridge';
import { type Instrument, STREAM_SOURCES, acceptTrade, isPlainFutures, tastySignedIn } from './instruments';
import { type LastPrice, lastPrices } from './lastPrice';
import { resetLiveFrames } from '../settings/liveFrame';

export type { LastPrice };

export const FRESH_MS = 60_000;
export const POLL_MS = 6_000;

let watchlist: Instrument[] = [];
const displaySymbol = new Map<string, string>();
// Extra keys per owner ("paper", "tracker", …); the feed prices their union, so one
// owner's update never drops another's keys.
const trackedBy = new Map<string, string[]>();
let tracked: string[] = [];
const databentoSet = new Set<string>();
let lastSentDatabento = '';
let lastSentTasty = '';
const freshAt = new Map<string, number>();
let listening = false;
let pollTimer: ReturnType<typeof setInterval> | null = null;

type AlertCheck = (symbol: string, price: number) => void;
let alertCheck: AlertCheck = () => {};

/** The price-alert store's check (display symbol, price); plugged in by the alert store. */
export function setPriceAlertCheck(fn: AlertCheck | null): void {
  alertCheck = fn ?? (() => {});
}

// Prices go to the window's one last-price registry, which paces its listeners.
function updatePrice(key: string, price: number): void {
  lastPrices.set(key, price);
}

/**
 * A price the charts would refuse (a bad tick against the key's last price) is dropped
 * before it reaches the table or the price alerts, so no alert fires on a bad print.
 */
function takePrice(key: string, price: number): void {
  if (!acceptTrade(lastPrices.get(key)?.last, price)) return;
  updatePrice(key, price);
  checkAlert(key, price);
}

function checkAlert(key: string, price: number): void {
  const sym = displaySymbol.get(key);
  if (sym === undefined || !(price > 0)) return;
  try {
    alertCheck(sym, price);
  } catch (e) {
    console.error(e);
  }
}

interface TradePayload {
  symbol?: unknown;
  price?: unknown;
}

function startListening(): void {
  if (listening || !insideShell()) return;
  listening = true;
  for (const src of STREAM_SOURCES) {
    if (!src.event) continue;
    listen<TradePayload>(src.event, (e) => {
      const p = e.payload;
      if (!p || typeof p.symbol !== 'string' || typeof p.price !== 'number') return;
      const key = src.keyPrefix + p.symbol;
      freshAt.set(key, Date.now());
      takePrice(key, p.price);
    });
  }
}

function sendDatabento(): void {
  const list = [...databentoSet].sort();
  const text = list.join(',');
  if (text === lastSentDatabento) return;
  lastSentDatabento = text;
  if (list.length === 0 || !insideShell()) return;
  invoke('databento_stream_start', { symbols: list }).catch(() => {});
}

function sendTastyWatch(): void {
  const all = new Set<string>([...watchlist.map((i) => i.dbSymbol), ...databentoSet]);
  const list = [...all].filter((s) => !s.startsWith('kraken:') && !s.startsWith('fx:')).sort();
  const text = list.join(',');
  if (text === lastSentTasty) return;
  lastSentTasty = text;
  if (list.length === 0 || !insideShell()) return;
  void tastySignedIn().then((ok) => {
    if (ok) invoke('tasty_watch', { symbols: list }).catch(() => {});
  });
}

function addFutures(symbols: readonly string[]): void {
  let joined = false;
  for (const s of symbols) {
    if (isPlainFutures(s) && !databentoSet.has(s)) {
      databentoSet.add(s);
      joined = true;
    }
  }
  if (!joined) return;
  startListening();
  sendDatabento();
  sendTastyWatch();
}

function polledSymbols(): string[] {
  const all = new Set<string>([...watchlist.map((i) => i.dbSymbol), ...tracked]);
  return [...all].filter((s) => !isPlainFutures(s));
}

function pollRound(symbols: readonly string[]): void {
  const now = Date.now();
  for (const s of symbols) {
    const t = freshAt.get(s);
    if (t !== undefined && now - t < FRESH_MS) continue;
    invoke<{ close?: unknown } | null>('latest_bar', { symbol: s })
      .then((bar) => {
        const close = bar && typeof bar === 'object' ? bar.close : undefined;
        if (typeof close === 'number' && close > 0) takePrice(s, close);
      })
      .catch(() => {});
  }
}

function restartPolling(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  if (!insideShell()) return;
  const symbols = polledSymbols();
  if (symbols.length === 0) return;
  pollRound(symbols);
  pollTimer = setInterval(() => pollRound(symbols), POLL_MS);
}

/** Replaces the watchlist; the shell calls it whenever the watchlist changes. */
export function setWatchlist(instruments: readonly Instrument[]): void {
  watchlist = [...instruments];
  for (const i of watchlist) displaySymbol.set(i.dbSymbol, i.symbol);
  startListening();
  addFutures(watchlist.map((i) => i.dbSymbol));
  sendTastyWatch();
  restartPolling();
}

/**
 * The extra keys one owner keeps priced (the position tracker's holdings, the paper
 * broker's unshown symbols); an empty list withdraws that owner's keys only.
 */
export function setTrackedSymbols(owner: string, symbols: readonly string[]): void {
  const mine = [...new Set(symbols)].sort();
  if (mine.length === 0) trackedBy.delete(owner);
  else trackedBy.set(owner, mine);
  const next = [...new Set([...trackedBy.values()].flat())].sort();
  if (next.length === tracked.length && next.every((s, i) => s === tracked[i])) return;
  tracked = next;
  startListening();
  addFutures(next);
  restartPolling();
}

/** The union of every owner's extra keys, sorted. */
export function trackedSymbols(): string[] {
  return [...tracked];
}

/** Adds a chart's futures symbol to the Databento stream; the set never shrinks while the page lives. */
export function addStreamSymbol(dbSymbol: string): void {
  if (isPlainFutures(dbSymbol)) addFutures([dbSymbol]);
}

/** Sends both symbol lists again and restarts polling (broker or sign-in changes). */
export function resubscribeAll(): void {
  lastSentDatabento = '';
  lastSentTasty = '';
  sendDatabento();
  sendTastyWatch();
  restartPolling();
}

export function lastPrice(key: string): LastPrice | undefined {
  return lastPrices.get(key);
}

/** Change since the first price seen, in percent. */
export function changePercent(key: string): number | undefined {
  return lastPrices.changePercent(key);
}

/** Forgets a key's prices (a symbol left the watchlist). */
export function dropLastPrice(key: string): void {
  lastPrices.forget(key);
}

export function onLastPricesChanged(listener: () => void): () => void {
  return lastPrices.subscribe(listener);
}

export function lastPricesVersion(): number {
  return lastPrices.version();
}

/** The Databento symbol set, sorted (what the last send carried or will carry). */
export function streamedSymbols(): string[] {
  return [...databentoSet].sort();
}

/** Back to a fresh page; for tests only (listeners already registered stay registered). */
export function resetLiveFeedForTests(): void {
  resetLiveFrames();
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  watchlist = [];
  displaySymbol.clear();
  tracked = [];
  trackedBy.clear();
  databentoSet.clear();
  lastSentDatabento = '';
  lastSentTasty = '';
  freshAt.clear();
  lastPrices.reset();
  listening = false;
  alertCheck = () => {};
}
