// The account manager's model side: the modules' queries and in-memory steps as methods on
// the state. Nothing here stores or tells the user anything; the manager (./manager) adds
// that around every change.

import type { Side } from '../risk';
import * as accounts from './accounts';
import type { PaperBook } from './book';
import * as brackets from './brackets';
import * as copy from './copy';
import { ledgerRows } from './ledger';
import { exitOf } from './orderRules';
import * as orders from './orders';
import * as prop from './prop';
import { AccountsState } from './state';
import { exportText, loadStored, snapshot } from './transfer';
import type {
  AccountMeta,
  AccountView,
  FillEvent,
  LedgerRow,
  LockRecord,
  OrderKind,
  PaperOrder,
  StoredAccounts,
} from './types';

export class AccountsModel extends AccountsState {
  // -- notifications --

  subscribe(listener: () => void): () => void {
    return this.changes.subscribe(listener);
  }

  /** Every fill on any account, with its cause; for journals, notices and checks. */
  onFill(listener: (e: FillEvent) => void): () => void {
    return this.fillEvents.subscribe(listener);
  }

  // -- accounts --

  list(): AccountView[] {
    return accounts.listViews(this);
  }

  view(id: string): AccountView | undefined {
    return accounts.viewOf(this, id);
  }

  activeView(): AccountView | undefined {
    return accounts.activeView(this);
  }

  isCopyMode(): boolean {
    return this.copyMode;
  }

  // -- prop rules --

  /** Rule check after a fill, flatten or price change of the account. */
  touch(id: string): prop.TouchResult {
    return prop.touch(this, id);
  }

  /** Flattens and locks the account when a lock rule is breached; true when it locked. */
  enforce(id: string, meta: AccountMeta, book: PaperBook, equity: number): boolean {
    return prop.enforce(this, id, meta, book, equity);
  }

  canTrade(id: string): boolean {
    return this.blockReason(id) === undefined;
  }

  /** Why the account may not trade now (locked, or at its daily fill cap), or undefined. */
  blockReason(id: string): string | undefined {
    return prop.blockReason(this, id);
  }

  bumpTrades(id: string): void {
    prop.bumpTrades(this, id);
  }

  tradesToday(id: string): number {
    return prop.tradesToday(this, id);
  }

  isLocked(id: string): LockRecord | undefined {
    return this.locked.get(id);
  }

  // -- copy trading --

  targets(): string[] {
    return copy.targets(this);
  }

  followerFits(id: string, symbol: string, side: Side, qty: number, price: number): boolean {
    return copy.followerFits(this, id, symbol, side, qty, price);
  }

  // -- orders and protective pairs --

  allPending(): PaperOrder[] {
    return orders.allPending(this);
  }

  pendingFor(symbol: string): PaperOrder[] {
    return orders.pendingFor(this, symbol);
  }

  /** Appends a take-profit and a stop-loss leg of one new group; a leg that would fill at the reference is left out. */
  armBracketLegs(
    accountId: string,
    symbol: string,
    side: Side,
    qty: number,
    tp: number | undefined,
    sl: number | undefined,
    reference?: number,
  ): PaperOrder[] {
    return brackets.armBracketLegs(this, accountId, symbol, side, qty, tp, sl, reference);
  }

  /** Re-arms an account's pair to cover its whole position, or drops it when flat. */
  resyncBracket(symbol: string, accountId: string = this.getActiveId()): void {
    brackets.resyncBracket(this, symbol, accountId);
  }

  bracketLeg(symbol: string, kind: 'tp' | 'sl' | OrderKind): PaperOrder | undefined {
    return brackets.bracketLeg(this, symbol, kind);
  }

  exitFor(symbol: string): { side: Side; qty: number } | undefined {
    return exitOf(this.active().position(symbol));
  }

  // -- ledger --

  activeLedger(): LedgerRow[] {
    const meta = this.activeMeta();
    const book = this.active();
    return ledgerRows(book.getLedger(), book.account(meta.rules.startBalance).balance, book.feesPaid);
  }

  // -- the stored form --

  snapshot(): StoredAccounts {
    return snapshot(this);
  }

  /** Replaces the whole state from the stored form; false (state unchanged) when it has no accounts. */
  loadData(data: unknown): boolean {
    return loadStored(this, data);
  }

  exportJSON(): string {
    return exportText(this);
  }
}
