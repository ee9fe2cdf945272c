// Resting orders on the active account: limits and stops (optionally trailing, post-only
// or immediate-or-cancel) that wait in the one pending list until a price crosses them,
// with the exit pair an entry order arms when it fills.

import type { Notice } from '../../alerts/notify';
import type { Side } from '../risk';
import { isKind, isPos, newId } from './basics';
import { legRepriceRefusal } from './brackets';
import { copyOptions, isTriggered } from './orderRules';
import type { AccountsState } from './state';
import { REPLAY_ID, type OrderKind, type PaperOrder, type PlaceOptions } from './types';

/** What placing did: the resting order's id ('' when nothing rests), or the price to trade at now. */
export interface Placed {
  id: string;
  takeAt?: number;
}

/** Rests a checked order on the account; post-only never takes, immediate-or-cancel never rests. */
export function restOrder(
  s: AccountsState,
  accountId: string,
  symbol: string,
  side: Side,
  qty: number,
  price: number,
  kind: OrderKind,
  options: PlaceOptions,
): Placed {
  const id = newId();
  const mark = s.active().markOf(symbol);
  const marketable = mark !== undefined && isTriggered({ side, kind, price }, mark);
  if (options.postOnly && marketable) return { id: '' };
  if (options.tif === 'ioc') {
    // Immediate-or-cancel never rests: it trades now or not at all.
    if (marketable && mark !== undefined) return { id: '', takeAt: mark };
    return { id: '' };
  }
  const order: PaperOrder = { id, accountId, symbol, side, qty, price, kind };
  copyOptions(options, order);
  s.pending = [...s.pending, order];
  return { id };
}

/** Copies of every order but the replay account's. */
export function allPending(s: AccountsState): PaperOrder[] {
  return s.pending.filter((o) => o.accountId !== REPLAY_ID).map((o) => ({ ...o }));
}

/** Copies of the active account's orders on symbol. */
export function pendingFor(s: AccountsState, symbol: string): PaperOrder[] {
  const active = s.getActiveId();
  return s.pending.filter((o) => o.accountId === active && o.symbol === symbol).map((o) => ({ ...o }));
}

/** True when an order was removed. */
export function cancelOrder(s: AccountsState, id: string): boolean {
  const before = s.pending.length;
  s.pending = s.pending.filter((o) => o.id !== id);
  return s.pending.length !== before;
}

/** Reprices an order; a protective leg is never moved to a price that fills at once. */
export function repriceOrder(s: AccountsState, id: string, price: number, kind: OrderKind): boolean | Notice {
  const o = s.pending.find((x) => x.id === id);
  if (!o || !isPos(price) || !isKind(kind)) return false;
  if (o.price === price && o.kind === kind) return false;
  if (o.oco) {
    const refusal = legRepriceRefusal(s, o, price, kind);
    if (refusal) return refusal;
  }
  s.pending = s.pending.map((x) => (x.id === id ? { ...x, price, kind } : x));
  return true;
}

/** Resizes an entry order; protective legs follow their position instead. */
export function resizeOrder(s: AccountsState, id: string, qty: number): boolean {
  const o = s.pending.find((x) => x.id === id);
  if (!o || o.oco || !isPos(qty) || o.qty === qty) return false;
  s.pending = s.pending.map((x) => (x.id === id ? { ...x, qty } : x));
  return true;
}

/**
 * Why an exit at price cannot protect this entry, or undefined. A take-profit sits beyond
 * the entry in the trade's favour and a stop-loss against it; on the wrong side the exit
 * would close the position the moment it opened.
 */
export function exitSideRefusal(entry: PaperOrder, which: 'tp' | 'sl', price: number): Notice | undefined {
  const above = (entry.side === 'buy') === (which === 'tp');
  if (above ? price > entry.price : price < entry.price) return undefined;
  const what = which === 'tp' ? 'Take-profit' : 'Stop-loss';
  return {
    title: 'Exit not set',
    text: `${what} at ${price} must be ${above ? 'above' : 'below'} the ${entry.side} entry at ${entry.price}.`,
  };
}

/** Sets or clears (price undefined) the exit attached to a resting entry order; a wrong-side exit is refused. */
export function setOrderBracket(
  s: AccountsState,
  id: string,
  which: 'tp' | 'sl',
  price?: number | null,
): boolean | Notice {
  const o = s.pending.find((x) => x.id === id);
  if (!o || o.oco) return false;
  const field = which === 'tp' ? 'bracketTp' : 'bracketSl';
  const next = { ...o };
  if (price === undefined || price === null) delete next[field];
  else if (isPos(price)) {
    const refusal = exitSideRefusal(o, which, price);
    if (refusal) return refusal;
    next[field] = price;
  } else return false;
  s.pending = s.pending.map((x) => (x.id === id ? next : x));
  return true;
}
