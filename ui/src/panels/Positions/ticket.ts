// The order ticket's figures, kept apart from the drawing so they can be tested as tables.

import type { AlpacaOrder } from '../../brokers/alpaca/api';

export type TicketSide = 'buy' | 'sell';
export type TicketType = 'market' | 'limit';

/** Whole shares of the quantity text: non-numbers and negatives are 0, fractions cut down. */
export function sharesOf(text: string): number {
  const n = Number(text.trim() === '' ? NaN : text);
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.floor(n);
}

/** The limit text as a number; a non-number is 0. */
export function limitOf(text: string): number {
  const n = Number(text.trim() === '' ? NaN : text);
  return Number.isFinite(n) ? n : 0;
}

export function estimateOf(shares: number, type: TicketType, limit: number, last: number | null): number {
  const price = type === 'limit' && limit > 0 ? limit : (last ?? 0);
  return shares * price;
}

export function canReview(shares: number, type: TicketType, limit: number, placing: boolean): boolean {
  return shares > 0 && (type === 'market' || limit > 0) && !placing;
}

/** "BUY 10 AAPL · accepted · paper" from the placed order. */
export function placedText(o: Pick<AlpacaOrder, 'side' | 'qty' | 'symbol' | 'status'>, live: boolean): string {
  return `${String(o.side).toUpperCase()} ${o.qty} ${o.symbol} · ${o.status} · ${live ? 'LIVE' : 'paper'}`;
}

/** "+1.23%" / "-0.64%" from a fraction. */
export function signedPctOfFraction(f: number): string {
  const pct = f * 100;
  return `${pct >= 0 ? '+' : ''}${pct.toFixed(2)}%`;
}
