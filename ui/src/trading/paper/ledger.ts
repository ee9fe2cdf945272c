// The ledger of closed trades: each book keeps its newest entries in price points, and the
// pages read them as rows in money, newest first, net of fees, with the balance right after each.

import { pointValue } from '../../market/instruments';
import type { LedgerEntry, LedgerRow } from './types';

export const LEDGER_CAP = 500;

/** Appends one closed trade, dropping the oldest beyond the cap (realized totals keep them). */
export function appendClosed(ledger: LedgerEntry[], entry: LedgerEntry): void {
  ledger.push(entry);
  if (ledger.length > LEDGER_CAP) ledger.splice(0, ledger.length - LEDGER_CAP);
}

/**
 * Rows newest first, each net of its fees. `balance` is the balance now and `feesPaid` the
 * fees paid in all; each row carries the balance the account had right after it (the balance
 * now, less the gross results of the newer rows, plus the fees paid since) and the one it had
 * right after the row before it. The oldest row of a ledger never trimmed starts from the
 * start balance. An entry stored before fees were recorded on it takes the running figure alone.
 */
export function ledgerRows(
  ledger: readonly LedgerEntry[],
  balance: number,
  feesPaid: number,
  pv: (symbol: string) => number = pointValue,
): LedgerRow[] {
  const rows: LedgerRow[] = [];
  for (let i = ledger.length - 1; i >= 0; i--) {
    const e = ledger[i];
    const gross = e.points * pv(e.symbol);
    const fees = e.fees ?? 0;
    const balanceAfter = e.feesPaid === undefined ? balance : balance + feesPaid - e.feesPaid;
    const row: LedgerRow = {
      t: e.t,
      symbol: e.symbol,
      qty: e.qty,
      pnl: gross - fees,
      fees,
      balanceAfter,
      balanceBefore: balanceAfter - gross + fees,
      avg: e.avg,
      exit: e.exit,
      side: e.side,
    };
    if (e.openedAt !== undefined) row.openedAt = e.openedAt;
    const newer = rows.at(-1);
    if (newer) newer.balanceBefore = balanceAfter;
    rows.push(row);
    balance -= gross;
  }
  const oldest = rows.at(-1);
  if (oldest && ledger.length < LEDGER_CAP)
    oldest.balanceBefore = ledger[0].feesPaid === undefined ? balance : balance + feesPaid;
  return rows;
}
