// The live half of a chart's data: one-minute bars as they form, from the trades of the
// symbol's chosen live source, tastytrade's own candles, the backend's recent Databento bars,
// and, while no stream is up, the newest bar polled from `latest_bar`.
import { insideShell, invoke, listen, type Unlisten } from '../bridge/bridge';
import { type Candle, type Instrument, acceptBar, acceptTrade, chooseStreamSource } from './instruments';
import { addStreamSymbol } from './livefeed';
import { dataRateThrottle } from './marketSettings';
import { demoTicks } from './demo';
import { joinPoll, type PollHandle } from './sharedPoll';

export const LATEST_POLL_MS = 5_000;
export const RECENT_BARS_MS = 6_000;
export const OLD_CANDLE_BATCH_MS = 300;

interface TradePayload {
  symbol?: unknown;
  price?: unknown;
  size?: unknown;
  time?: unknown;
  /** Extremes of the trades a throttled stream folded into this tick, when it did. */
  high?: unknown;
  low?: unknown;
}

interface CandlePayload extends TradePayload {
  open?: unknown;
  high?: unknown;
  low?: unknown;
  close?: unknown;
  volume?: unknown;
}

const num = (x: unknown): number => (typeof x === 'number' && Number.isFinite(x) ? x : 0);

/**
 * The price range a tick covers: its own `high` and `low` when it carries them (a throttled
 * stream sums the trades it held back into the next tick), else just its price. An extreme
 * that is no number, lies on the wrong side of the price or fails the bad-print check
 * against `reference` falls back to the price, so one odd field cannot stretch a bar.
 */
export function tickRange(
  p: { high?: unknown; low?: unknown },
  price: number,
  reference: number | undefined,
): { high: number; low: number } {
  const ok = (v: unknown): v is number =>
    typeof v === 'number' && Number.isFinite(v) && v > 0 && acceptTrade(reference, v);
  const high = ok(p.high) && p.high >= price ? p.high : price;
  const low = ok(p.low) && p.low <= price ? p.low : price;
  return { high, low };
}

function asCandle(x: unknown): Candle | null {
  if (!x || typeof x !== 'object') return null;
  const c = x as CandlePayload;
  if (typeof c.time !== 'number' || !Number.isFinite(c.time)) return null;
  return {
    time: c.time,
    open: num(c.open),
    high: num(c.high),
    low: num(c.low),
    close: num(c.close),
    volume: num(c.volume),
  };
}

/**
 * One minute seen twice: the bar shown so far and a newer view of the same minute (the
 * backend's recent or latest bar, a broker's candle). The two count the same trades from
 * different starting points, so neither may simply replace the other or the shown bar
 * flips between them; volume and the extremes only grow, the open stays the one first
 * shown for the minute and the close is the newer one's.
 */
export function joinMinuteBar(shown: Candle, newer: Candle): Candle {
  const pos = (x: number) => Number.isFinite(x) && x > 0;
  const highs = [shown.high, newer.high].filter(pos);
  const lows = [shown.low, newer.low].filter(pos);
  return {
    time: shown.time,
    open: pos(shown.open) ? shown.open : newer.open,
    high: highs.length > 0 ? Math.max(...highs) : newer.high,
    low: lows.length > 0 ? Math.min(...lows) : newer.low,
    close: pos(newer.close) ? newer.close : shown.close,
    volume: Math.max(shown.volume, newer.volume),
  };
}

/**
 * Starts live bars for an instrument: every bar handed to `callback` is a separate copy.
 * Answers the unsubscribe function. Outside the shell, demo ticks move the last demo bar.
 * `reference` gives the newest price known before any bar is built here (the chart's last
 * close): the bad-tick test of the first trade is made against it.
 */
export function subscribeLiveBars(
  inst: Instrument,
  callback: (bar: Candle) => void,
  reference: () => number | undefined = () => undefined,
): () => void {
  if (!insideShell()) return demoTicks(inst.symbol, callback);

  const db = inst.dbSymbol;
  let active = true;
  let bar: Candle | null = null;
  // The bar being built holds trades not yet handed on (the throttle has not fired).
  let unsent = false;
  // Both polls are shared with every other chart of the instrument.
  let latestPoll: PollHandle | null = null;
  let recentPoll: PollHandle | null = null;
  let batchTimer: ReturnType<typeof setTimeout> | null = null;
  let batch: Candle[] = [];
  const unlistens: Unlisten[] = [];
  let stopCommand: string | null = null;
  let started = false;

  const safeReference = (): number | undefined => {
    try {
      return reference();
    } catch {
      return undefined;
    }
  };

  const hand = (b: Candle) => {
    if (!active) return;
    try {
      callback({ ...b });
    } catch (e) {
      console.error(e);
    }
  };
  // The copy is taken when the throttle fires, so it carries every trade folded until then.
  const handCurrent = dataRateThrottle(() => {
    unsent = false;
    if (bar) hand(bar);
  }, 'chart');

  // A bar from the backend (recent bars, latest bar). Its current minute joins the bar
  // being built, and a newer minute becomes it, so trades then add to the backend's count
  // instead of starting a smaller bar; older minutes are handed on as they are.
  const takeBackendBar = (c: Candle) => {
    if (!active) return;
    if (bar && c.time < bar.time) {
      hand(c);
      return;
    }
    if (!acceptBar(bar ? bar.close : safeReference(), c)) return;
    if (bar && c.time === bar.time) {
      bar = joinMinuteBar(bar, c);
    } else {
      // The minute built here is finished: trades folded since it last went out go first.
      if (bar && unsent) hand(bar);
      bar = { ...c };
    }
    unsent = false;
    hand(bar);
  };

  const startPolling = () => {
    if (latestPoll !== null || !active) return;
    latestPoll = joinPoll(
      `latest_bar|${db}`,
      () => invoke<unknown>('latest_bar', { symbol: db }),
      LATEST_POLL_MS,
      (answer) => {
        const c = asCandle(answer);
        if (c) takeBackendBar(c);
      },
    );
  };
  const stopPolling = () => {
    latestPoll?.leave();
    latestPoll = null;
  };

  const release = () => {
    for (const un of unlistens.splice(0)) {
      try {
        un();
      } catch {
        // already gone
      }
    }
  };

  const start = async () => {
    const src = await chooseStreamSource(db);
    if (!active) return;
    if (src.source === 'poll') {
      startPolling();
      return;
    }
    // The Alpaca stream sends the bare ticker; every other source the dbSymbol.
    const key = src.source === 'alpaca' ? inst.symbol : db;
    if (src.source === 'databento') addStreamSymbol(db);

    unlistens.push(
      listen<TradePayload>(src.event, (e) => {
        const p = e.payload;
        if (!active || !p || p.symbol !== key) return;
        const price = p.price;
        if (typeof price !== 'number') return;
        const size = num(p.size);
        const minute = Math.floor(num(p.time) / 60) * 60;
        if (bar && minute < bar.time) return;
        // A bad print never reaches open, high, low or close, not even of a new minute.
        const reference = bar ? bar.close : safeReference();
        if (!acceptTrade(reference, price)) return;
        const { high, low } = tickRange(p, price, reference);
        if (bar && minute === bar.time) {
          bar.close = price;
          bar.high = Math.max(bar.high, high);
          bar.low = Math.min(bar.low, low);
          bar.volume += size;
        } else {
          // The finished minute goes out before the first bar of the next one.
          if (bar) hand(bar);
          bar = { time: minute, open: price, high, low, close: price, volume: size };
        }
        unsent = true;
        handCurrent();
      }),
    );

    if (src.source === 'tasty') {
      unlistens.push(
        listen<CandlePayload>('tasty-candle', (e) => {
          if (!active || !e.payload || e.payload.symbol !== key) return;
          const c = asCandle(e.payload);
          if (!c || !acceptBar(bar ? bar.close : safeReference(), c)) return;
          const ref = bar ? bar.time : Math.floor(Date.now() / 60_000) * 60;
          if (c.time >= ref) {
            bar = bar && c.time === bar.time ? joinMinuteBar(bar, c) : c;
            unsent = true;
            handCurrent();
          } else if (c.time >= ref - 60) {
            // The minute just closed is already covered by the trades folded into it.
          } else {
            batch.push(c);
            if (batchTimer !== null) clearTimeout(batchTimer);
            batchTimer = setTimeout(() => {
              batchTimer = null;
              if (!active) return;
              const out = batch.sort((a, b) => a.time - b.time);
              batch = [];
              for (const b of out) hand(b);
            }, OLD_CANDLE_BATCH_MS);
          }
        }),
      );
    }

    // A failed round hands nothing on: the latest-bar poll keeps the chart going.
    if (src.source === 'databento')
      recentPoll = joinPoll(
        `databento_recent_bars|${key}`,
        () => invoke<unknown>('databento_recent_bars', { symbol: key }),
        RECENT_BARS_MS,
        (list) => {
          if (!Array.isArray(list)) return;
          for (const x of list) {
            const c = asCandle(x);
            if (c) takeBackendBar(c);
          }
        },
      );

    unlistens.push(
      listen<unknown>(`${src.source}-stream`, (e) => {
        if (!active) return;
        if (e.payload === 'up') {
          stopPolling();
          recentPoll?.now();
        } else {
          startPolling();
        }
      }),
    );

    if (!active) {
      release();
      return;
    }
    started = true;
    stopCommand = src.stop;
    startPolling();
    if (src.start) invoke(src.start, { symbol: db }).catch(() => {});
  };

  void start().catch((e) => console.error(e));

  return () => {
    if (!active) return;
    active = false;
    release();
    if (started && stopCommand) invoke(stopCommand, { symbol: db }).catch(() => {});
    stopPolling();
    recentPoll?.leave();
    recentPoll = null;
    if (batchTimer !== null) clearTimeout(batchTimer);
    batchTimer = null;
    batch = [];
  };
}
