// The shapes every module of the paper broker shares: orders, positions, the ledger, the
// account records and their stored form, and the fill events the books report.

import type { AccountRules, LockReason, RuleGauge, Side } from '../risk';

/** Id of the chart replay's account: kept in this window's memory only, never listed. */
export const REPLAY_ID = 'replay';

/** How many relay fills one order keeps a record of (a partial fill each). */
export const RELAY_FILLS_CAP = 100;

export type OrderKind = 'limit' | 'stop';
export type Liquidity = 'maker' | 'taker';
/** Where a price comes from: the live feeds, or the chart's bar replay. */
export type MarkSource = 'live' | 'replay';

export interface PositionRecord {
  qty: number;
  avg: number;
  openedAt?: number;
  banked: number;
  /** Fees (dollars) paid on this position since it opened or last closed in part: its next closed trade takes them. */
  fees?: number;
}

export interface LedgerEntry {
  t: number;
  symbol: string;
  qty: number;
  points: number;
  avg: number;
  exit: number;
  side: 'long' | 'short';
  openedAt?: number;
  /** Fees (dollars) this trade takes: the position's fees not yet in a row, and this whole fill's. */
  fees?: number;
  /** The book's fees paid in all (dollars) right after this fill: the balance the account had then. */
  feesPaid?: number;
}

export interface AccountMeta {
  id: string;
  name: string;
  firm?: string;
  rules: AccountRules;
  copy?: boolean;
  replay?: boolean;
}

export interface PlaceOptions {
  tif?: string;
  postOnly?: boolean;
  trail?: number;
  bracketTp?: number;
  bracketSl?: number;
}

export interface PaperOrder extends PlaceOptions {
  id: string;
  accountId: string;
  symbol: string;
  side: Side;
  qty: number;
  price: number;
  kind: OrderKind;
  oco?: string;
  /**
   * The relay fills booked on this order so far (their keys), kept with the remainder: the
   * account's own record of them, stored in the same write as the booking.
   */
  relayFills?: string[];
}

export interface MoneySummary {
  balance: number;
  equity: number;
  realizedPnl: number;
  unrealizedPnl: number;
  openPositions: number;
}

export interface LockRecord {
  reason: LockReason;
}
export interface DayRecord {
  date: string;
  equity: number;
}
export interface TradeCount {
  date: string;
  count: number;
}

export interface AccountView {
  meta: AccountMeta;
  summary: MoneySummary;
  rules: RuleGauge[];
  locked?: LockRecord;
  tradesToday: number;
}

export interface LedgerRow {
  t: number;
  symbol: string;
  qty: number;
  /** Net of `fees`. */
  pnl: number;
  fees: number;
  balanceAfter: number;
  /** The balance the account had right after the closed trade before this one (or at its start). */
  balanceBefore: number;
  avg: number;
  exit: number;
  side: 'long' | 'short';
  openedAt?: number;
}

export interface StoredBook {
  positions: [string, PositionRecord][];
  realized: [string, number][];
  ledger: LedgerEntry[];
  fees: number;
}

export interface StoredAccounts {
  metas: AccountMeta[];
  activeId: string;
  copyMode: boolean;
  brokers: Record<string, StoredBook>;
  peak: [string, number][];
  day: [string, DayRecord][];
  locked: [string, LockRecord][];
  trades: [string, TradeCount][];
  pending: PaperOrder[];
}

/** One fill on a book, as the book saw it. */
export interface BookFill {
  symbol: string;
  side: Side;
  qty: number;
  price: number;
  liquidity: Liquidity;
  fee: number;
  /** Signed position before and after the fill. */
  before: number;
  after: number;
}

export type FillCause = 'trade' | 'order' | 'flatten' | 'lockout';

/** One fill on an account, with what caused it. */
export interface FillEvent extends BookFill {
  accountId: string;
  cause: FillCause;
  orderId?: string;
  /** True when a protective take-profit / stop-loss leg filled. */
  protective: boolean;
}
