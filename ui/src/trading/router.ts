// The order router: the one entry for every order, cancel, flatten and exit the interface
// sends. The destination is chosen at each call: the paper broker while `activeBroker` is
// "paper" (or a name no adapter answers to) or a chart replay runs, else that brokerage's
// adapter. Each call reaches exactly one destination, once. New orders and size changes pass
// the pre-trade risk check first, reprices the price band; both refuse while the symbol has
// no real price (`noPriceReason`).
//
// Its parts live beside it: the broker table (routerTable), polling (routerPolling), the
// checks (routerRisk), and Flatten on a brokerage with its guard (routerFlatten) and the
// watches it keeps (routerWatches).

import { forgetPlacedHere } from './placed';
import { demoPriceReason, venueQuote } from '../market/marketData';
import { activeBroker } from '../market/marketSettings';
import { ActivePaper, isReplay } from './paper';
import type { MarkSource, OrderKind } from './paper/types';
import type { TradedBar } from './paper/replay';
import {
  FLAT,
  isPrice,
  onBrokerChange,
  type BrokerAdapter,
  type Holding,
  type NetPosition,
  type WorkingOrder,
} from './orders';
import type { RiskOrder, Side } from './risk';
import { flattenAt } from './routerFlatten';
import { countSubscriber, refreshActiveBroker, resetPolling } from './routerPolling';
import { repriceCheck as checkReprice, riskCheck as checkOrder, setRouterLog, type CheckContext } from './routerRisk';
import { activeAdapter, adapters, fillTable } from './routerTable';
import { lookAll, orderSent } from './routerFlattenHeard';
import { clearFlattens, restoreWatches } from './routerWatches';

export { POLL_MS, refreshActiveBroker } from './routerPolling';
export { setRouterLog, type CheckContext } from './routerRisk';
export { activeAdapter, adapters } from './routerTable';
export { WATCH_KEY } from './routerWatches';

// ---- the broker table ----------------------------------------------------------------------

export function setAdapters(list: readonly BrokerAdapter[]): void {
  fillTable(list);
  restoreWatches();
  // The flattens pressed or settled before this window began: its reads begin after them.
  lookAll(list);
  refreshActiveBroker();
}

// ---- last seen prices ---------------------------------------------------------------------------

const lastSeen = new Map<string, number>();

/** The last positive finite price passed to `mark` for the symbol, whichever broker is active. */
export function lastSeenPrice(symbol: string): number | undefined {
  return lastSeen.get(symbol);
}

// ---- the router -----------------------------------------------------------------------------------

const plain = (p: NetPosition): NetPosition => ({
  qty: p.qty,
  avg: p.avg,
  ...(p.stale && { stale: true }),
  ...(p.unconfirmed && { unconfirmed: true }),
  ...(p.unconfirmed && p.asked && { asked: p.asked }),
});

export const orderRouter = {
  position(symbol: string): NetPosition {
    const a = activeAdapter();
    if (a) return plain(a.position(symbol) ?? FLAT);
    return plain(ActivePaper.position(symbol));
  },

  unrealized(symbol: string, price: number): number {
    const a = activeAdapter();
    if (!a) return ActivePaper.unrealized(symbol, price);
    const p = a.position(symbol) ?? FLAT;
    return (price - p.avg) * p.qty;
  },

  realizedOnPosition(symbol: string): number {
    return activeAdapter() ? 0 : ActivePaper.realizedOnPosition(symbol);
  },

  pendingFor(symbol: string): WorkingOrder[] {
    const a = activeAdapter();
    return a ? a.pendingFor(symbol) : ActivePaper.pendingFor(symbol);
  },

  /** Hears the broker change notifier and the paper broker; each subscription counts toward polling. */
  subscribe(listener: () => void): () => void {
    const offBroker = onBrokerChange(listener);
    const offPaper = ActivePaper.subscribe(listener);
    countSubscriber(1);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      offBroker();
      offPaper();
      countSubscriber(-1);
    };
  },

  refreshActiveBroker,

  riskCheck(symbol: string, order: RiskOrder, ctx?: CheckContext): boolean {
    return checkOrder(orderRouter, symbol, order, ctx);
  },

  repriceCheck(symbol: string, id: string, price: number): boolean {
    return checkReprice(orderRouter, symbol, id, price);
  },

  /** A market order. */
  trade(symbol: string, side: Side, qty: number, price: number): void {
    if (!orderRouter.riskCheck(symbol, { side, qty, kind: 'market', price })) return;
    const a = activeAdapter();
    if (a) {
      const refused = orderSent(a, symbol, { side, qty });
      void a.market(symbol, side, qty).then((fate) => {
        if (fate === 'refused') refused();
      });
    } else ActivePaper.trade(symbol, side, qty, price);
  },

  placeOrder(symbol: string, side: Side, qty: number, price: number, kind: OrderKind): void {
    if (!orderRouter.riskCheck(symbol, { side, qty, kind, price })) return;
    const a = activeAdapter();
    if (a) {
      orderSent(a, symbol);
      void a.order(symbol, side, qty, price, kind);
    } else ActivePaper.placeOrder(symbol, side, qty, price, kind);
  },

  cancelOrder(id: string): void {
    const a = activeAdapter();
    if (a) void a.cancel(id);
    else ActivePaper.cancelOrder(id);
  },

  updateOrder(symbol: string, id: string, price: number, kind: OrderKind): void {
    if (!orderRouter.repriceCheck(symbol, id, price)) return;
    const a = activeAdapter();
    if (a) {
      orderSent(a, symbol);
      void a.replace(id, price, kind);
    } else ActivePaper.updateOrder(id, price, kind);
  },

  flatten(symbol: string, price: number): void {
    const a = activeAdapter();
    if (a) flattenAt(a, symbol);
    else ActivePaper.flatten(symbol, price);
  },

  /**
   * A new price of the symbol. A live price is the symbol's last seen price and moves the
   * real paper accounts (while paper is the destination, a replay included). A replayed
   * price is history: it moves this window's replay account alone, never a real account
   * nor the last seen price, and counts for nothing when no replay runs here.
   */
  mark(symbol: string, price: number, source: MarkSource = 'live'): void {
    if (!isPrice(price)) return;
    if (source === 'replay') {
      if (isReplay()) ActivePaper.mark(symbol, price, 'replay');
      return;
    }
    lastSeen.set(symbol, price);
    if (!activeAdapter()) ActivePaper.mark(symbol, price, 'live');
  },

  /**
   * What a replay step traded (bars in order, highs and lows included): history, like a
   * replayed price, for this window's replay account alone.
   */
  markReplayed(symbol: string, bars: readonly TradedBar[], continued?: TradedBar): void {
    if (isReplay()) ActivePaper.markReplayed(symbol, bars, continued);
  },

  /** The paper mark when no adapter is active; nothing with an adapter. */
  markOf(symbol: string): number | undefined {
    return activeAdapter() ? undefined : ActivePaper.markOf(symbol);
  },

  /**
   * The one price this window values the symbol's position at and prices its orders
   * against. During a replay it is the replayed price alone (nothing before the first
   * replayed bar): no live price, quote or book may stand in for it. Otherwise the paper
   * mark, else the last live price seen, else `fallback`.
   */
  priceOf(symbol: string, fallback?: number): number | undefined {
    const m = orderRouter.markOf(symbol);
    if (isReplay()) return isPrice(m) ? m : undefined;
    // While the chart draws demo bars for a source that does not serve, no price of the
    // symbol is known to be real (a restored mark is only the entry price).
    if (demoPriceReason(symbol) !== undefined) return undefined;
    if (isPrice(m)) return m;
    return lastSeen.get(symbol) ?? (isPrice(fallback) ? fallback : undefined);
  },

  /**
   * Why the order panels have no price of the symbol to trade at: its chart draws demo bars
   * (or a book drawn around them) for a source that does not serve. Nothing during a replay,
   * whose bars are the price whatever they are.
   */
  noPriceReason(symbol: string, book?: { demoPrice?: string } | null): string | undefined {
    if (isReplay()) return undefined;
    return demoPriceReason(symbol) ?? book?.demoPrice;
  },

  /**
   * The venue's inside market for the order panels (a fresh quote, else its book), or
   * nothing: always nothing during a replay, whose only price is the replayed one.
   */
  quoteOf(dbSymbol: string): { bid: number; ask: number } | undefined {
    return isReplay() ? undefined : venueQuote(dbSymbol);
  },

  /** Whether a chart replay runs in this window: every order goes to its replay account. */
  replaying(): boolean {
    return isReplay();
  },

  openSymbols(): string[] {
    return activeAdapter() ? [] : ActivePaper.openSymbols();
  },

  placeBracket(symbol: string, side: Side, qty: number, tp?: number, sl?: number): void {
    const a = activeAdapter();
    if (a) void a.bracket(symbol, side, qty, tp, sl);
    else ActivePaper.placeBracket(symbol, side, qty, tp, sl);
  },

  setTarget(symbol: string, price: number): void {
    const a = activeAdapter();
    if (a) void a.setTarget(symbol, price);
    else ActivePaper.setTarget(symbol, price);
  },

  setStop(symbol: string, price: number): void {
    const a = activeAdapter();
    if (a) void a.setStop(symbol, price);
    else ActivePaper.setStop(symbol, price);
  },

  setOrderBracket(id: string, which: 'tp' | 'sl', price?: number | null): void {
    const a = activeAdapter();
    if (a) void a.orderBracket(id, which, price);
    else ActivePaper.setOrderBracket(id, which, price);
  },

  isLive(): boolean {
    return activeAdapter() !== undefined;
  },
};

export type OrderRouter = typeof orderRouter;

// ---- across brokers -----------------------------------------------------------------------------

async function yes(a: BrokerAdapter): Promise<boolean> {
  try {
    return (await a.connected()) === true;
  } catch {
    return false;
  }
}

/** The connected brokers in table order; Rithmic only while it is the active broker. */
export async function connectedBrokers(): Promise<string[]> {
  const active = activeBroker();
  const flags = await Promise.all(
    adapters().map((a) => (a.name === 'rithmic' && active !== 'rithmic' ? false : yes(a))),
  );
  return adapters()
    .filter((_, i) => flags[i])
    .map((a) => a.name);
}

/** Refreshes every connected broker at once, then lists the non-empty holdings of each. */
export async function brokerHoldings(): Promise<{ broker: string; holdings: Holding[] }[]> {
  const names = await connectedBrokers();
  const list = adapters().filter((a) => names.includes(a.name));
  await Promise.all(list.map((a) => a.refresh().catch(() => {})));
  const out: { broker: string; holdings: Holding[] }[] = [];
  for (const a of list) {
    const holdings = a.holdings();
    if (holdings.length) out.push({ broker: a.name, holdings });
  }
  return out;
}

/** Test helper: forgets prices, flattens in flight and polling. */
export function resetRouterForTests(): void {
  lastSeen.clear();
  clearFlattens();
  forgetPlacedHere();
  resetPolling();
  fillTable([]);
  setRouterLog(null);
}
