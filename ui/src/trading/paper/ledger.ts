// The ledger of closed trades: each book keeps its newest entries in price points, and the
// pages read them as rows in money, newest first, with the balance right after each.

import { pointValue } from '../../market/instruments';
import type { LedgerEntry, LedgerRow } from './types';

export const LEDGER_CAP = 500;

/** Appends one closed trade, dropping the oldest beyond the cap (realized totals keep them). */
export function appendClosed(ledger: LedgerEntry[], entry: LedgerEntry): void {
  ledger.push(entry);
  if (ledger.length > LEDGER_CAP) ledger.splice(0, ledger.length - LEDGER_CAP);
}

/**
 * Rows newest first; `balance` is the balance now and each row carries the balance right
 * after it. Fees are not attributed to rows: they are already inside the balance.
 */
export function ledgerRows(
  ledger: readonly LedgerEntry[],
  balance: number,
  pv: (symbol: string) => number = pointValue,
): LedgerRow[] {
  const rows: LedgerRow[] = [];
  for (let i = ledger.length - 1; i >= 0; i--) {
    const e = ledger[i];
    const pnl = e.points * pv(e.symbol);
    const row: LedgerRow = {
      t: e.t,
      symbol: e.symbol,
      qty: e.qty,
      pnl,
      balanceAfter: balance,
      avg: e.avg,
      exit: e.exit,
      side: e.side,
    };
    if (e.openedAt !== undefined) row.openedAt = e.openedAt;
    rows.push(row);
    balance -= pnl;
  }
  return rows;
}
