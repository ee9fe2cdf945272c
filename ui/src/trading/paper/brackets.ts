// Protective take-profit / stop-loss pairs. Both legs of a pair share one group id (oco):
// when one fills its sibling is cancelled. A pair always covers the whole position it
// protects, is re-armed when the position changes and dropped when it is flat, and a leg
// is never armed or moved to a price that would fill at once.

import type { Notice } from '../../alerts/notify';
import type { Side } from '../risk';
import { isPos, isSide, newId } from './basics';
import { exitOf, isTriggered } from './orderRules';
import type { AccountsState } from './state';
import type { OrderKind, PaperOrder } from './types';

/** A requested move of one leg: refused (with a notice when the user should hear why), or the pair to arm. */
export type LegMove =
  | { ok: false; notice?: Notice }
  | { ok: true; side: Side; qty: number; tp: number | undefined; sl: number | undefined };

export function legsOf(s: AccountsState, accountId: string, symbol: string): PaperOrder[] {
  return s.pending.filter((o) => o.accountId === accountId && o.symbol === symbol && o.oco !== undefined);
}

/** Drops the account's protective legs on symbol; true when there were any. */
export function dropLegs(s: AccountsState, symbol: string, accountId: string): boolean {
  const before = s.pending.length;
  s.pending = s.pending.filter((o) => !(o.accountId === accountId && o.symbol === symbol && o.oco !== undefined));
  return s.pending.length !== before;
}

/** Appends a take-profit and a stop-loss leg of one new group; a leg that would fill at the reference is left out. */
export function armBracketLegs(
  s: AccountsState,
  accountId: string,
  symbol: string,
  side: Side,
  qty: number,
  tp: number | undefined,
  sl: number | undefined,
  reference?: number,
): PaperOrder[] {
  if (!isPos(qty) || !isSide(side)) return [];
  const oco = newId();
  const legs: PaperOrder[] = [];
  const want: [number | undefined, OrderKind][] = [
    [tp, 'limit'],
    [sl, 'stop'],
  ];
  for (const [price, kind] of want) {
    if (!isPos(price)) continue;
    if (isPos(reference) && isTriggered({ side, kind, price }, reference)) continue;
    legs.push({ id: newId(), accountId, symbol, side, qty, price, kind, oco });
  }
  s.pending = [...s.pending, ...legs];
  return legs;
}

/** Replaces the active account's pair on symbol; with useMark, legs are checked against the mark (else the average). */
export function placeBracket(
  s: AccountsState,
  symbol: string,
  side: Side,
  qty: number,
  tp?: number,
  sl?: number,
  useMark = true,
): void {
  const book = s.active();
  const id = s.activeId;
  dropLegs(s, symbol, id);
  if ((isPos(tp) || isPos(sl)) && isPos(qty)) {
    let reference: number | undefined;
    if (useMark) {
      const avg = book.position(symbol).avg;
      reference = book.markOf(symbol) ?? (avg > 0 ? avg : undefined);
    }
    armBracketLegs(s, id, symbol, side, qty, tp, sl, reference);
  }
}

/** `kept`: the position has exits that stay as they were (else nothing is said of them). */
export function fillsAtOnceText(which: 'tp' | 'sl', price: number, ref: number, kept = true): string {
  const what = which === 'tp' ? 'Take-profit' : 'Stop-loss';
  const base = `${what} at ${price} would fill at once against the market (${ref}).`;
  return kept ? `${base} Your previous exits stay in place.` : base;
}

/** Plans moving one leg of the active position's pair, keeping the other; refused when it would fill at once. */
export function planLegMove(s: AccountsState, symbol: string, which: 'tp' | 'sl', price: number): LegMove {
  const book = s.active();
  const pos = book.position(symbol);
  const exit = exitOf(pos);
  if (!exit || !isPos(price)) return { ok: false };
  const kind: OrderKind = which === 'tp' ? 'limit' : 'stop';
  const ref = book.markOf(symbol) ?? (pos.avg > 0 ? pos.avg : undefined);
  if (ref !== undefined && isTriggered({ side: exit.side, kind, price }, ref)) {
    const kept = bracketLeg(s, symbol, 'tp') !== undefined || bracketLeg(s, symbol, 'sl') !== undefined;
    return { ok: false, notice: { title: 'Order not moved', text: fillsAtOnceText(which, price, ref, kept) } };
  }
  const tp = which === 'tp' ? price : bracketLeg(s, symbol, 'tp')?.price;
  const sl = which === 'sl' ? price : bracketLeg(s, symbol, 'sl')?.price;
  return { ok: true, side: exit.side, qty: exit.qty, tp, sl };
}

/** Why a protective leg may not be repriced to price (it would fill at once), or undefined. */
export function legRepriceRefusal(
  s: AccountsState,
  leg: PaperOrder,
  price: number,
  kind: OrderKind,
): Notice | undefined {
  const ref = s.brokers.get(leg.accountId)?.markOf(leg.symbol);
  if (ref === undefined || !isTriggered({ side: leg.side, kind, price }, ref)) return undefined;
  return { title: 'Order not moved', text: fillsAtOnceText(leg.kind === 'limit' ? 'tp' : 'sl', price, ref) };
}

/** Re-arms an account's pair to cover its whole position, or drops it when flat. */
export function resyncBracket(s: AccountsState, symbol: string, accountId: string = s.getActiveId()): void {
  const legs = legsOf(s, accountId, symbol);
  if (legs.length === 0) return;
  const book = s.brokers.get(accountId);
  const exit = book ? exitOf(book.position(symbol)) : undefined;
  if (!exit) {
    dropLegs(s, symbol, accountId);
    return;
  }
  if (legs.every((l) => l.side === exit.side && l.qty === exit.qty) && new Set(legs.map((l) => l.oco)).size === 1)
    return;
  const tp = legs.find((l) => l.kind === 'limit')?.price;
  const sl = legs.find((l) => l.kind === 'stop')?.price;
  dropLegs(s, symbol, accountId);
  armBracketLegs(s, accountId, symbol, exit.side, exit.qty, tp, sl);
}

/** A copy of the active account's take-profit ('tp' / 'limit') or stop-loss leg on symbol. */
export function bracketLeg(s: AccountsState, symbol: string, kind: 'tp' | 'sl' | OrderKind): PaperOrder | undefined {
  const k: OrderKind = kind === 'tp' || kind === 'limit' ? 'limit' : 'stop';
  const leg = legsOf(s, s.getActiveId(), symbol).find((o) => o.kind === k);
  return leg ? { ...leg } : undefined;
}
