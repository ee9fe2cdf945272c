// The chart replay's account: made (or started over) at the paper balance when a replay
// begins and made active; when it ends, the account that was active before comes back.
// It lives in this window's memory only and is never listed, stored or copied to.

import { paperBalance } from '../paperSettings';
import { isPrice } from './basics';
import { restartRules } from './prop';
import type { AccountsState } from './state';
import { REPLAY_ID } from './types';

export function beginReplay(s: AccountsState): void {
  s.replaying = true;
  const current = s.getActiveId();
  if (current !== REPLAY_ID) s.replayReturnId = current;
  const startBalance = paperBalance();
  let meta = s.meta(REPLAY_ID);
  if (!meta) {
    meta = { id: REPLAY_ID, name: 'Replay', rules: { startBalance }, copy: false, replay: true };
    s.metas = [...s.metas, meta];
  } else {
    meta = { ...meta, rules: { ...meta.rules, startBalance } };
    const m = meta;
    s.metas = s.metas.map((x) => (x.id === REPLAY_ID ? m : x));
  }
  let book = s.brokers.get(REPLAY_ID);
  if (!book) {
    book = s.newBook(REPLAY_ID);
    s.brokers.set(REPLAY_ID, book);
  }
  book.reset();
  restartRules(s, REPLAY_ID, startBalance);
  s.pending = s.pending.filter((o) => o.accountId !== REPLAY_ID);
  s.activeId = REPLAY_ID;
}

export function endReplay(s: AccountsState): void {
  s.replaying = false;
  // Its orders could only ever fill on replayed prices, and none come once it ends.
  s.pending = s.pending.filter((o) => o.accountId !== REPLAY_ID);
  const back = s.replayReturnId;
  const ok = back !== undefined && back !== REPLAY_ID && s.brokers.has(back) && s.meta(back);
  s.activeId = ok ? back : (s.listedMetas()[0]?.id ?? '');
  s.active();
}

/** A replayed bar as it traded. */
export interface TradedBar {
  open: number;
  high: number;
  low: number;
  close: number;
}

/** One price of a replayed run, and where the run to it started (itself after a jump). */
export interface PathPoint {
  price: number;
  from: number;
}

/**
 * The prices replayed bars traded, in order. Each bar jumps to its open (a gap fills what it
 * passes at the open), then runs to the extreme nearer its open's side first (the low when it
 * closes at or above its open, else the high), to the other extreme and to its close. When
 * `continued` is the first bar as it was shown before, only what is new of it trades: from
 * its former close through its widened high or low to its new close.
 */
export function replayPath(bars: readonly TradedBar[], continued?: TradedBar): PathPoint[] {
  const out: PathPoint[] = [];
  let at: number | undefined;
  const go = (price: number, jump: boolean) => {
    if (!isPrice(price) || price === at) return;
    out.push({ price, from: jump || at === undefined ? price : at });
    at = price;
  };
  bars.forEach((b, i) => {
    const was = i === 0 ? continued : undefined;
    if (was) at = was.close;
    else go(b.open, true);
    const start = was ? was.close : b.open;
    const high = !was || b.high > was.high ? b.high : undefined;
    const low = !was || b.low < was.low ? b.low : undefined;
    const extremes = b.close >= start ? [low, high] : [high, low];
    for (const p of extremes) if (p !== undefined) go(p, false);
    go(b.close, false);
  });
  return out;
}
