// Helpers the paper broker's modules share: the change notifier, identifiers and the
// guards that keep unusable numbers out of books and orders.

import type { OrderKind } from './types';
import type { Side } from '../risk';

type Listener<T> = (value: T) => void;

/** A change notifier: subscribe returns an unsubscribe; emit calls a snapshot of listeners. */
export class Notifier<T = void> {
  private entries: { fn: Listener<T> }[] = [];

  subscribe(fn: Listener<T>): () => void {
    const entry = { fn };
    this.entries.push(entry);
    return () => {
      this.entries = this.entries.filter((e) => e !== entry);
    };
  }

  emit(value: T): void {
    for (const e of [...this.entries]) {
      try {
        e.fn(value);
      } catch {
        // a failing listener must not stop the others
      }
    }
  }
}

let idSeq = 0;

/** "acct-" + time in base 36 + "-" + a per-load sequence number (first is 1). */
export function newId(): string {
  idSeq += 1;
  return `acct-${Date.now().toString(36)}-${idSeq}`;
}

// Quantities below this are float residue of a close, not a position.
const QTY_EPS = 1e-9;

export const isPos = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;
export const isNum = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);
export const isSide = (s: unknown): s is Side => s === 'buy' || s === 'sell';
export const isKind = (k: unknown): k is OrderKind => k === 'limit' || k === 'stop';
export const snapZero = (q: number) => (Math.abs(q) < QTY_EPS ? 0 : q);

// Bigger quantities and prices are slips of the keyboard, and their products can overflow
// to Infinity, which JSON stores as null and a reload would drop from the balance.
export const MAX_QTY = 1e9;
export const MAX_PRICE = 1e9;
export const isQty = (n: unknown): n is number => isPos(n) && n <= MAX_QTY;
export const isPrice = (n: unknown): n is number => isPos(n) && n <= MAX_PRICE;

const tooBig = (n: unknown, max: number): n is number => typeof n === 'number' && n > max;

/**
 * Why a quantity or one of the prices (trigger, exits, trail distance) is refused: the text
 * for the user, or undefined. Values that are missing or otherwise unusable are left to the
 * caller's own checks.
 */
export function sizeRefusal(qty: unknown, ...prices: unknown[]): string | undefined {
  if (tooBig(qty, MAX_QTY))
    return `Quantity ${qty} is more than the largest paper quantity, ${MAX_QTY.toLocaleString('en-US')}.`;
  const p = prices.find((x) => tooBig(x, MAX_PRICE));
  if (p !== undefined) return `Price ${p} is more than the largest paper price, ${MAX_PRICE.toLocaleString('en-US')}.`;
  return undefined;
}
