// Prices: one streamed price marks every book in its scope (live prices every account but
// the replay account, replay prices only that one), runs the rule checks, trails trailing
// orders and fills the resting orders it crosses.

import type { Notice } from '../../alerts/notify';
import { isPos, isPrice } from './basics';
import { armBracketLegs, resyncBracket } from './brackets';
import { isTriggered, trailedPrice } from './orderRules';
import { blockReason, bumpTrades, touch } from './prop';
import type { AccountsState } from './state';
import { REPLAY_ID, type MarkSource, type PaperOrder } from './types';

/** What a price changed, and how soon that must be stored. */
export interface PriceOutcome {
  changed: boolean;
  /** Fills, lockouts, a new day: stored at once so a reload cannot undo them. */
  storeNow: boolean;
  /** Trailing peaks and trailed stops: stored throttled. */
  storeSoon: boolean;
}

/**
 * Applies one price. A triggered order whose account may not trade is cancelled and handed
 * to `refused` with the notice for the user, at the moment it happens among the fills; so is
 * an exit that cannot be armed when its entry fills.
 *
 * A tick fills a stop at the tick and a limit at its own price. With `from`, the price is
 * known to have traded all the way from `from` to `price` (inside a replayed bar): an order
 * fills where that run first reached it, at `from` when it was already there, else at its
 * own price.
 */
export function applyPrice(
  s: AccountsState,
  symbol: string,
  price: number,
  source: MarkSource,
  refused: (notice: Notice) => void,
  from?: number,
): PriceOutcome {
  const out: PriceOutcome = { changed: false, storeNow: false, storeSoon: false };
  if (!isPrice(price)) return out;
  const wantReplay = source === 'replay';
  const inScope = (accountId: string) => (accountId === REPLAY_ID) === wantReplay;

  for (const [id, book] of s.brokers) {
    if (!inScope(id) || !book.mark(symbol, price)) continue;
    out.changed = true;
    const t = touch(s, id);
    if (t.locked || t.day) out.storeNow = true;
    else if (t.peak) out.storeSoon = true;
  }

  // Orders whose account is gone can never fill.
  const orphans = s.pending.filter((o) => !s.brokers.has(o.accountId));
  if (orphans.length) {
    s.pending = s.pending.filter((o) => s.brokers.has(o.accountId));
    out.changed = out.storeNow = true;
  }

  s.pending = s.pending.map((o) => {
    if (o.symbol !== symbol || !inScope(o.accountId) || !isPos(o.trail)) return o;
    const np = trailedPrice(o, price);
    if (np === o.price) return o;
    out.changed = out.storeSoon = true;
    return { ...o, price: np };
  });

  const held = s.triggerHold;
  const triggered = s.pending.filter(
    (o) => o.symbol === symbol && inScope(o.accountId) && isTriggered(o, price) && !(held && held(o)),
  );
  const gone = new Set<string>();
  const groups = new Set<string>();
  const touchedAccounts = new Set<string>();
  for (const o of triggered) {
    gone.add(o.id);
    if (o.oco !== undefined) {
      // One leg of a group per update: its sibling is cancelled, never filled too.
      if (groups.has(o.oco)) continue;
      groups.add(o.oco);
    }
    if (!s.pending.some((x) => x.id === o.id)) continue; // removed by a lockout above
    if (!s.brokers.get(o.accountId)) continue;
    touchedAccounts.add(o.accountId);
    const at = from === undefined ? (o.kind === 'stop' ? price : o.price) : isTriggered(o, from) ? from : o.price;
    fillOrder(s, o, price, at, refused);
  }

  if (triggered.length) {
    s.pending = s.pending.filter((o) => !gone.has(o.id) && !(o.oco !== undefined && groups.has(o.oco)));
    touchedAccounts.add(s.getActiveId());
    for (const id of touchedAccounts) resyncBracket(s, symbol, id);
    out.changed = out.storeNow = true;
  }
  return out;
}

/**
 * Fills one triggered resting order at `fillPrice` with the market at `price`, as a crossed
 * price fills it: a locked account cancels it with the notice, a limit is maker and a stop
 * taker, the day's trade count grows and bracket exits are armed. The caller removes it
 * from the pending list.
 */
export function fillOrder(
  s: AccountsState,
  o: PaperOrder,
  price: number,
  fillPrice: number,
  refused: (notice: Notice) => void,
  size: number = o.qty,
): boolean {
  const book = s.brokers.get(o.accountId);
  if (!book) return false;
  const symbol = o.symbol;
  const why = blockReason(s, o.accountId);
  if (why) {
    refused({
      title: 'Order not filled',
      text: `${o.side === 'buy' ? 'Buy' : 'Sell'} ${o.kind} ${o.qty} ${o.symbol} @ ${o.price} was cancelled. ${why}`,
    });
    return false;
  }
  let qty = size;
  if (o.oco !== undefined) {
    // Protective legs only ever reduce the position they protect.
    const pos = book.position(symbol).qty;
    const closable = o.side === 'sell' ? Math.max(0, pos) : Math.max(0, -pos);
    qty = Math.min(qty, closable);
    if (!(qty > 0)) return false;
  }
  const isStop = o.kind === 'stop';
  const ok = s.withFill({ cause: 'order', orderId: o.id, protective: o.oco !== undefined }, () =>
    book.trade(symbol, o.side, qty, fillPrice, isStop ? 'taker' : 'maker'),
  );
  if (!ok) return false;
  // A limit fills at its own price, but the market is where this update says it is.
  book.markPrice.set(symbol, price);
  bumpTrades(s, o.accountId);
  touch(s, o.accountId);
  if (o.oco === undefined && (isPos(o.bracketTp) || isPos(o.bracketSl))) {
    const armed = armBracketLegs(
      s,
      o.accountId,
      symbol,
      o.side === 'buy' ? 'sell' : 'buy',
      qty,
      o.bracketTp,
      o.bracketSl,
      fillPrice,
    );
    // A gap through an exit leaves that leg unarmable: the user must hear it is missing.
    for (const [price, kind, what] of [
      [o.bracketTp, 'limit', 'Take-profit'],
      [o.bracketSl, 'stop', 'Stop-loss'],
    ] as const) {
      if (isPos(price) && !armed.some((l) => l.kind === kind)) {
        refused({
          title: 'Exit not placed',
          text: `${what} at ${price} on ${symbol} was not placed: the entry filled at ${fillPrice}, already past it.`,
        });
      }
    }
  }
  return true;
}
