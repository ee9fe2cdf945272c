// The paper broker: simulated accounts that live entirely inside the interface. Market
// trades fill at once at the caller's price; resting limit, stop and trailing orders,
// attached exits and protective take-profit / stop-loss pairs wait in one pending list and
// fill when a streamed price crosses them. The account manager also carries the prop-firm
// rules (gauges, lockouts) and copy trading. State is kept in local storage with a backup
// copy and a quarantine copy for unreadable text.
//
// Other modules import from here: this window's account manager and the ActivePaper
// facade over its active account, plus the shapes and rules they need.

import type { Side } from '../risk';
import { PaperAccounts } from './manager';
import type { TradedBar } from './replay';
import type { Liquidity, MarkSource, OrderKind } from './types';

export { checkRisk, RISK_DEFAULTS } from '../risk';
export type {
  AccountRules,
  RiskLimits,
  RiskOrder,
  RiskContext,
  RiskResult,
  RuleGauge,
  LockReason,
  Side,
} from '../risk';

export * from './types';
export { Notifier, newId } from './basics';
export { feeFor } from './fees';
export { LEDGER_CAP } from './ledger';
export { PaperBook } from './book';
export { isTriggered, trailedPrice, entryKind, exitOf } from './orderRules';
export { ACCOUNTS_KEY, BACKUP_KEY, CORRUPT_KEY } from './storage';
export { SAVE_THROTTLE_MS } from './sync';
export { PaperAccounts, type PaperAccountsOptions } from './manager';

/** The one account manager of this window. */
export const paperAccounts = new PaperAccounts({ attach: true });

export function isReplay(): boolean {
  return paperAccounts.replaying;
}

export type ActivePaperApi = ReturnType<typeof createActivePaper>;

/** What other modules use for the active paper account. */
export function createActivePaper(m: PaperAccounts) {
  return {
    subscribe: (listener: () => void) => m.subscribe(listener),
    position: (symbol: string) => m.active().position(symbol),
    openSymbols: () => m.active().openSymbols(),
    unrealized: (symbol: string, price: number) => m.active().unrealized(symbol, price),
    realizedOnPosition: (symbol: string) => m.active().realizedOnPosition(symbol),
    markOf: (symbol: string) => m.active().markOf(symbol),
    trade: (symbol: string, side: Side, qty: number, price: number, liquidity: Liquidity = 'taker') =>
      m.trade(symbol, side, qty, price, liquidity),
    flatten: (symbol: string, price: number) => m.flatten(symbol, price),
    mark: (symbol: string, price: number, source: MarkSource = 'live') => m.mark(symbol, price, source),
    markReplayed: (symbol: string, bars: readonly TradedBar[], continued?: TradedBar) =>
      m.markReplayed(symbol, bars, continued),
    placeBracket: (symbol: string, side: Side, qty: number, tp?: number, sl?: number) =>
      m.placeBracket(symbol, side, qty, tp, sl),
    setTarget: (symbol: string, price: number) => m.setTarget(symbol, price),
    setStop: (symbol: string, price: number) => m.setStop(symbol, price),
    setOrderBracket: (id: string, which: 'tp' | 'sl', price?: number | null) => m.setOrderBracket(id, which, price),
    // Resting orders and the account's figures, for the order router and the pages.
    placeOrder: (symbol: string, side: Side, qty: number, price: number, kind: OrderKind) =>
      m.placeOrder(symbol, side, qty, price, kind),
    cancelOrder: (id: string) => m.cancelOrder(id),
    updateOrder: (id: string, price: number, kind: OrderKind) => m.updateOrder(id, price, kind),
    updateOrderQty: (id: string, qty: number) => m.updateOrderQty(id, qty),
    pendingFor: (symbol: string) => m.pendingFor(symbol),
    view: () => m.activeView(),
    ledger: () => m.activeLedger(),
  };
}

export const ActivePaper = createActivePaper(paperAccounts);
