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
