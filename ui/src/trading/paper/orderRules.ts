// The pure rules of orders: when a resting order triggers, where a trailing order moves,
// which kind a click-placed order is, and what closes a position.

import type { Side } from '../risk';
import { isPos } from './basics';
import type { OrderKind, PaperOrder, PlaceOptions } from './types';

/** Buy limit / sell stop trigger at or below their price; sell limit / buy stop at or above. */
export function isTriggered(order: { side: Side; kind: OrderKind; price: number }, price: number): boolean {
  const atOrBelow =
    (order.side === 'buy' && order.kind === 'limit') || (order.side === 'sell' && order.kind === 'stop');
  return atOrBelow ? price <= order.price : price >= order.price;
}

/** The trigger price after a trailing order follows the market by its trail distance. */
export function trailedPrice(order: { side: Side; price: number; trail?: number }, price: number): number {
  if (!isPos(order.trail)) return order.price;
  return order.side === 'sell'
    ? Math.max(order.price, price - order.trail)
    : Math.min(order.price, price + order.trail);
}

/** Kind of a click-placed order: a limit on the near side of the market, a stop beyond it. */
export function entryKind(side: Side, price: number, mark: number): OrderKind {
  if (side === 'buy') return price <= mark ? 'limit' : 'stop';
  return price >= mark ? 'limit' : 'stop';
}

/** The order that closes a position, or undefined when flat. */
export function exitOf(pos: { qty: number }): { side: Side; qty: number } | undefined {
  if (!pos.qty) return undefined;
  return { side: pos.qty > 0 ? 'sell' : 'buy', qty: Math.abs(pos.qty) };
}

/** Copies the known placing options (and nothing else) onto an order. */
export function copyOptions(from: PlaceOptions, to: PaperOrder): void {
  if (isPos(from.bracketTp)) to.bracketTp = from.bracketTp;
  if (isPos(from.bracketSl)) to.bracketSl = from.bracketSl;
  if (isPos(from.trail)) to.trail = from.trail;
  if (typeof from.tif === 'string') to.tif = from.tif;
  if (typeof from.postOnly === 'boolean') to.postOnly = from.postOnly;
}
