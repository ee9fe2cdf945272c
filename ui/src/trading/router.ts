// The order router: the one entry for every order, cancel, flatten and exit the interface
// sends. The destination is chosen at each call: the paper broker while `activeBroker` is
// "paper" (or a name no adapter answers to) or a chart replay runs, else that brokerage's
// adapter. Each call reaches exactly one destination, once. New orders and size changes pass
// the pre-trade risk check first, reprices the price band.

import { notify } from '../alerts/notify';
import { isRecord, mergeLists, readList, readStoredList, sharedStored, writeText } from '../kit/persist';
import { quantityUnit } from '../market/instruments';
import { activeBroker } from '../market/marketSettings';
import { venueQuote } from '../market/marketData';
import { readSettings } from './paperSettings';
import { ActivePaper, isReplay } from './paper';
import type { MarkSource, OrderKind } from './paper/types';
import type { TradedBar } from './paper/replay';
import {
  brokerChanged,
  exitOrders,
  exitSide,
  FLAT,
  onBrokerChange,
  type BrokerAdapter,
  type Holding,
  type NetPosition,
  type Sent,
  type WorkingOrder,
} from './orders';
import { checkRisk, riskLimits, type RiskOrder, type Side } from './risk';

export const POLL_MS = 4_000;

// ---- the broker table ----------------------------------------------------------------------

/** The adapters in table order; the application's wiring fills it (brokers/ sits above trading/). */
let ADAPTERS: readonly BrokerAdapter[] = [];

export function setAdapters(list: readonly BrokerAdapter[]): void {
  ADAPTERS = Object.freeze([...list]);
  restoreWatches();
  refreshActiveBroker();
}

export function adapters(): readonly BrokerAdapter[] {
  return ADAPTERS;
}

/** The adapter orders go to now: none while a replay runs, for "paper" or for an unknown name. */
export function activeAdapter(): BrokerAdapter | undefined {
  if (isReplay()) return undefined;
  const name = activeBroker();
  return ADAPTERS.find((a) => a.name === name);
}

// ---- the application log ---------------------------------------------------------------------

type LogSink = (message: string) => void;
let logInfo: LogSink = () => {};

/** Plugs in the log forwarder's info line (the application sits above trading/). */
export function setRouterLog(fn: LogSink | null): void {
  logInfo = fn ?? (() => {});
}

// ---- last seen prices ---------------------------------------------------------------------------

const lastSeen = new Map<string, number>();

const isPrice = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;

/** The last positive finite price passed to `mark` for the symbol, whichever broker is active. */
export function lastSeenPrice(symbol: string): number | undefined {
  return lastSeen.get(symbol);
}

// ---- polling -----------------------------------------------------------------------------------------

let subscribers = 0;
let timer: ReturnType<typeof setInterval> | null = null;
let served: BrokerAdapter | null = null;

function quietRefresh(a: BrokerAdapter): void {
  try {
    void a.refresh().catch(() => {});
  } catch {
    // a refresh failure keeps the previous view
  }
}

function stopPolling(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  served = null;
}

function evaluatePolling(): void {
  const a = activeAdapter();
  if (!a || subscribers === 0) {
    stopPolling();
    return;
  }
  if (served === a && timer !== null) return;
  stopPolling();
  served = a;
  quietRefresh(a);
  timer = setInterval(() => quietRefresh(a), POLL_MS);
}

/** Re-evaluates polling and fires the broker change notifier (activeBroker changed, a broker connected). */
export function refreshActiveBroker(): void {
  evaluatePolling();
  brokerChanged();
}

// ---- flattens in flight -------------------------------------------------------------------------

// A brokerage flatten is sized from the position the broker last reported, so a second press
// before the first has played out would sell (or buy) it twice. One flatten per contract (the
// broker's own: ESZ6 and ESH7 are two positions of ES): the guard holds from the press while
// the command is unanswered, and after an answer that took it or left its fate open, for as
// long as a market exit (the flatten order) works on the contract. It lifts when the contract
// is reported flat or moved with no flatten order left working, when the flatten order was
// seen working and has ended, or, for a broker whose view is read on demand, when a read
// asked for after the answer shows neither a flatten order nor a change. A refusal, or an
// answer that says the order has already ended, lifts it at once.
//
// A guard that lifted without flat leaves a watch on the contract: a flatten order whose fate
// was open may still fill, and once the contract is flat its exits must go all the same. The
// watch ends at flat, or when the position grows or turns (the user has traded since). Every
// flatten not yet ended is kept in local storage (lodestone.flatten.watch), so a reload picks
// it up as a watch: a flatten order that fills while the window reloads still has its exits
// cancelled, once the broker has reported the contract.
interface InFlight {
  adapter: BrokerAdapter;
  /** The symbol pressed, as the user reads it in notices. */
  symbol: string;
  /** The contract traded: the guard's key, and what position and orders are read by. */
  contract: string;
  /** The contract's position when pressed. */
  qty: number;
  /** False once the guard has lifted without flat: the record only watches the contract. */
  guard: boolean;
  answered: boolean;
  /** A flatten order was seen working since the press. */
  seenWorking: boolean;
  /** A read of the broker asked for after the answer came back. */
  looked: boolean;
  /** The press found a watch on the contract: over without flat, the record watches again. */
  watched?: boolean;
  timer: ReturnType<typeof setTimeout> | null;
}
const flattening = new Map<string, InFlight>();
const watchId = (broker: string, contract: string) => `${broker}\u0000${contract}`;
const flatKey = (a: BrokerAdapter, contract: string) => watchId(a.name, contract);

export const WATCH_KEY = 'lodestone.flatten.watch';

interface Kept {
  broker: string;
  symbol: string;
  contract: string;
  qty: number;
}

/** One stored flatten record, or null when any field is unusable. */
function readKept(raw: unknown): Kept | null {
  if (!isRecord(raw)) return null;
  const { broker, symbol, contract, qty } = raw;
  if (typeof broker !== 'string' || typeof symbol !== 'string' || typeof contract !== 'string') return null;
  if (typeof qty !== 'number' || !Number.isFinite(qty) || qty === 0) return null;
  return { broker, symbol, contract, qty };
}

const loadKept = (): Kept[] => readStoredList(WATCH_KEY, readKept) ?? [];

// Every window keeps its flattens in the one stored list: each changes only its own records,
// over the list as stored at that moment, so a window never drops another's.
const kept = sharedStored<Kept[]>(WATCH_KEY, {
  load: loadKept,
  save: (list) => writeText(WATCH_KEY, JSON.stringify(list)),
  parse: (text) => (text === null ? [] : readList(text, readKept).list),
  merge: (base, mine, theirs) => mergeLists(base, mine, theirs, (k) => watchId(k.broker, k.contract)),
});

/** Stores this window's flatten under `key`, or its end; a refused storage keeps it for this window only. */
function keep(key: string): void {
  const f = flattening.get(key);
  kept.update((list) => {
    const rest = list.filter((k) => watchId(k.broker, k.contract) !== key);
    return f ? [...rest, { broker: f.adapter.name, symbol: f.symbol, contract: f.contract, qty: f.qty }] : rest;
  });
}

/** The flattens an earlier window left, as watches on the adapters of this one. */
function restoreWatches(): void {
  for (const k of loadKept()) {
    const a = ADAPTERS.find((x) => x.name === k.broker);
    if (!a) continue;
    const key = flatKey(a, k.contract);
    if (flattening.has(key)) continue;
    flattening.set(key, {
      adapter: a,
      symbol: k.symbol,
      contract: k.contract,
      qty: k.qty,
      guard: false,
      answered: true,
      seenWorking: false,
      looked: false,
      timer: null,
    });
  }
}

/** The contract a flatten of the symbol trades; an unreadable view answers the symbol. */
function contractOf(a: BrokerAdapter, symbol: string): string {
  try {
    return a.contractOf?.(symbol) ?? symbol;
  } catch {
    return symbol;
  }
}

function pendingOf(a: BrokerAdapter, contract: string): WorkingOrder[] {
  try {
    return a.pendingFor(contract);
  } catch {
    // an unreadable view shows nothing working
    return [];
  }
}

/** What the market exits working on the contract still have to fill (a flatten on its way). */
function workingExit(a: BrokerAdapter, contract: string, qty: number): number {
  const side = exitSide(qty);
  let left = 0;
  for (const o of pendingOf(a, contract)) if (o.kind === 'market' && o.side === side) left += Math.max(0, o.qty);
  return left;
}

/** Whether a flat read of the contract is the broker's word (not a view still empty). */
function reported(f: InFlight): boolean {
  try {
    return f.adapter.reported?.(f.contract) ?? true;
  } catch {
    return false;
  }
}

function positionQty(a: BrokerAdapter, contract: string): number | undefined {
  try {
    return (a.position(contract) ?? FLAT).qty;
  } catch {
    return undefined;
  }
}

/**
 * Whether the flatten has played out: "flat", "done" (the guard lifts without flat), "gone"
 * (a watch ends: the position grew or turned), or undefined (hold).
 */
function outcome(f: InFlight): 'flat' | 'done' | 'gone' | undefined {
  if (workingExit(f.adapter, f.contract, f.qty) > 0) {
    f.seenWorking = true;
    return undefined;
  }
  if (!f.answered) return undefined;
  // A view starts empty, a broker's orders are unknown while its session is down, and a view
  // being told the account (a reload) can show the day's fills before the position they
  // belong to: the position counts only on the broker's word, with its orders known, so that
  // flat finds the exits there to cancel and a watch never ends on a position not yet told.
  if (!reported(f)) return undefined;
  const qty = positionQty(f.adapter, f.contract);
  if (qty === undefined) return undefined;
  if (qty === 0) return 'flat';
  if (!f.guard) return Math.sign(qty) !== Math.sign(f.qty) || Math.abs(qty) > Math.abs(f.qty) ? 'gone' : undefined;
  if (qty !== f.qty || f.seenWorking || f.looked) return 'done';
  return undefined;
}

/** Ends the guard: at flat the exits go; without flat a watch stays unless nothing can still fill. */
function release(key: string, f: InFlight, how: 'flat' | 'done' | 'gone' | 'over'): void {
  if (flattening.get(key) !== f) return;
  if (f.timer !== null) clearTimeout(f.timer);
  f.timer = null;
  if (how === 'done' || (how === 'over' && f.watched)) {
    f.guard = false;
    return;
  }
  flattening.delete(key);
  keep(key);
  if (how === 'flat') void cancelExits(f);
}

function releaseReported(): void {
  for (const [k, f] of flattening) {
    const how = outcome(f);
    if (how) release(k, f, how);
  }
}

onBrokerChange(releaseReported);

/**
 * Once a flatten has taken the contract to flat, every order of it on the exit side would open
 * a position the other way: each is cancelled, whatever its size, never before (the position
 * is never unprotected while open). Entries on the other side stay. A cancel that fails is
 * told by name.
 */
async function cancelExits(f: InFlight): Promise<void> {
  const exits = exitOrders(pendingOf(f.adapter, f.contract), f.qty);
  const where = f.contract === f.symbol ? f.symbol : `${f.symbol} (${f.contract})`;
  await Promise.all(
    exits.map(async (o) => {
      const ok = await f.adapter.cancel(o.id).catch(() => false);
      if (!ok)
        notify(
          'Exit still working',
          `${where}: the ${o.side} ${o.kind} ${o.qty} @ ${o.price} that protected the flattened position could not be cancelled at ${f.adapter.label}; it could open a new position. Cancel it there.`,
        );
    }),
  );
}

/** A broker whose view is read on demand is read once more, a poll's time after the answer. */
function lookAgain(key: string, f: InFlight): void {
  if (!f.adapter.refreshesAfterCommand || f.adapter.keepsPosition) return;
  f.timer = setTimeout(() => {
    f.timer = null;
    void f.adapter
      .refresh()
      .catch(() => {})
      .then(() => {
        if (flattening.get(key) !== f || !f.guard) return;
        f.looked = true;
        const how = outcome(f);
        if (how) release(key, f, how);
      });
  }, POLL_MS);
}

// ---- risk checks ----------------------------------------------------------------------------------

export interface CheckContext {
  positionQty?: number;
  mark?: number;
}

function riskMark(symbol: string, ctx?: CheckContext): number | undefined {
  if (ctx && isPrice(ctx.mark)) return ctx.mark;
  return orderRouter.priceOf(symbol);
}

function riskCheck(symbol: string, order: RiskOrder, ctx?: CheckContext): boolean {
  const limits = riskLimits(readSettings());
  const unit = quantityUnit(symbol);
  const position =
    ctx && typeof ctx.positionQty === 'number' && Number.isFinite(ctx.positionQty)
      ? ctx.positionQty
      : orderRouter.position(symbol).qty;
  const mark = riskMark(symbol, ctx);
  const result = checkRisk(order, { positionQty: position, mark, limits, unit });
  const record: Record<string, unknown> = {
    symbol,
    unit,
    side: order.side,
    kind: order.kind,
    qty: order.qty,
    price: order.price,
    mark,
  };
  if (mark !== undefined && Number.isFinite(order.qty)) record.notional = Math.round(order.qty * mark * 100) / 100;
  record.positionBefore = position;
  record.positionAfter = position + (order.side === 'buy' ? order.qty : -order.qty);
  record.limits = limits;
  if (result.ok) {
    console.info('[risk] allowed', record);
    logInfo(`[risk] allowed ${JSON.stringify(record)}`);
    return true;
  }
  console.warn('[risk] BLOCKED', result.reason, JSON.stringify(record));
  notify('Order blocked', result.reason);
  return false;
}

function repriceCheck(symbol: string, id: string, price: number): boolean {
  const o = orderRouter.pendingFor(symbol).find((x) => x.id === id);
  if (!o || o.oco !== undefined) return true;
  const band = riskLimits(readSettings()).priceBandPct;
  const mark = orderRouter.priceOf(symbol);
  const result = checkRisk(
    { side: o.side, qty: o.qty, kind: o.kind, price },
    {
      positionQty: orderRouter.position(symbol).qty,
      mark,
      limits: { maxOrderQty: 0, maxPositionQty: 0, maxOrderUsd: 0, maxPositionUsd: 0, priceBandPct: band },
      unit: quantityUnit(symbol),
    },
  );
  if (result.ok) return true;
  console.warn('[risk] BLOCKED reprice', result.reason, JSON.stringify({ symbol, id, price }));
  notify('Order not moved', result.reason);
  return false;
}

// ---- the router -----------------------------------------------------------------------------------

const plain = (p: NetPosition): NetPosition => ({ qty: p.qty, avg: p.avg, ...(p.stale && { stale: true }) });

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
    subscribers += 1;
    evaluatePolling();
    let done = false;
    return () => {
      if (done) return;
      done = true;
      offBroker();
      offPaper();
      subscribers -= 1;
      evaluatePolling();
    };
  },

  refreshActiveBroker,
  riskCheck,
  repriceCheck,

  /** A market order. */
  trade(symbol: string, side: Side, qty: number, price: number): void {
    if (!riskCheck(symbol, { side, qty, kind: 'market', price })) return;
    const a = activeAdapter();
    if (a) void a.market(symbol, side, qty);
    else ActivePaper.trade(symbol, side, qty, price);
  },

  placeOrder(symbol: string, side: Side, qty: number, price: number, kind: OrderKind): void {
    if (!riskCheck(symbol, { side, qty, kind, price })) return;
    const a = activeAdapter();
    if (a) void a.order(symbol, side, qty, price, kind);
    else ActivePaper.placeOrder(symbol, side, qty, price, kind);
  },

  cancelOrder(id: string): void {
    const a = activeAdapter();
    if (a) void a.cancel(id);
    else ActivePaper.cancelOrder(id);
  },

  updateOrder(symbol: string, id: string, price: number, kind: OrderKind): void {
    if (!repriceCheck(symbol, id, price)) return;
    const a = activeAdapter();
    if (a) void a.replace(id, price, kind);
    else ActivePaper.updateOrder(id, price, kind);
  },

  flatten(symbol: string, price: number): void {
    const a = activeAdapter();
    if (!a) {
      ActivePaper.flatten(symbol, price);
      return;
    }
    const contract = contractOf(a, symbol);
    const key = flatKey(a, contract);
    if (flattening.get(key)?.guard) {
      notify('Flatten already sent', `${symbol}: waiting for ${a.label} to report the position.`);
      return;
    }
    const shown = positionQty(a, contract) ?? 0;
    // A watch an earlier flatten left stays with the new press: its order may still work, or
    // have taken the contract flat before the view shows its fill, so its exits still go at
    // flat and the record watches again when the press ends without flat.
    const old = flattening.get(key);
    const watch = old && (shown === 0 || Math.sign(shown) === Math.sign(old.qty)) ? old : undefined;
    const qty = shown !== 0 ? shown : (watch?.qty ?? 0);
    const working = workingExit(a, contract, qty);
    if (working > 0) {
      // A flatten order still has to fill: the position less it is all that is left to close.
      notify(
        'Flatten already working',
        `${symbol}: a market exit of ${working} is still working at ${a.label}; nothing more is sent.`,
      );
      return;
    }
    if (old?.timer) clearTimeout(old.timer);
    const entry: InFlight = {
      adapter: a,
      symbol,
      contract,
      qty,
      guard: true,
      answered: false,
      seenWorking: false,
      looked: false,
      timer: null,
      watched: watch !== undefined,
    };
    flattening.set(key, entry);
    keep(key);
    let sent: Promise<Sent>;
    try {
      sent = a.flatten(symbol);
    } catch (e) {
      flattening.delete(key);
      keep(key);
      throw e;
    }
    const settle = (fate: Sent) => {
      if (flattening.get(key) !== entry) return;
      entry.answered = true;
      // Refused: nothing is working. Ended: whatever it filled is in the position. Taken, or
      // its fate open: held until it has played out, which may already have happened while
      // the command was on its way.
      if (fate === 'refused') {
        release(key, entry, 'over');
        return;
      }
      const how = outcome(entry);
      if (fate === 'ended') release(key, entry, how === 'flat' ? 'flat' : 'over');
      else if (how) release(key, entry, how);
      else lookAgain(key, entry);
    };
    void sent.then(settle, () => settle('unknown'));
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
    if (isPrice(m)) return m;
    if (isReplay()) return undefined;
    return lastSeen.get(symbol) ?? (isPrice(fallback) ? fallback : undefined);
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
  const flags = await Promise.all(ADAPTERS.map((a) => (a.name === 'rithmic' && active !== 'rithmic' ? false : yes(a))));
  return ADAPTERS.filter((_, i) => flags[i]).map((a) => a.name);
}

/** Refreshes every connected broker at once, then lists the non-empty holdings of each. */
export async function brokerHoldings(): Promise<{ broker: string; holdings: Holding[] }[]> {
  const names = await connectedBrokers();
  const list = ADAPTERS.filter((a) => names.includes(a.name));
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
  for (const f of flattening.values()) if (f.timer !== null) clearTimeout(f.timer);
  flattening.clear();
  stopPolling();
  subscribers = 0;
  ADAPTERS = [];
  logInfo = () => {};
}
