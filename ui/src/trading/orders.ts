// The common shapes every order panel sees whatever broker holds the orders, the operations
// a brokerage adapter offers the order router, and the two reports all adapters share:
// "not offered" and "failed". Each adapter lives in brokers/<name>/ and is registered with
// the router by the application's wiring.

import { notify } from '../alerts/notify';
import { invoke } from '../bridge/bridge';
import { Notifier } from './paper/basics';
import type { OrderKind } from './paper/types';
import type { Side } from './risk';

export type { OrderKind, Side };

/** The kind of a working order: a broker's market order can rest until it fills. */
export type WorkingKind = OrderKind | 'market';

/**
 * What became of a command: the broker took it ("sent"), refused it (nothing is working),
 * took it and it has already ended ("ended": whatever it filled is in the position, nothing
 * of it works), or left its fate open (it may be working: the answer says so, or none came).
 */
export type Sent = 'sent' | 'refused' | 'ended' | 'unknown';

/** What a flatten's command answered: its fate, and the broker's id of the close order when it named one. */
export interface Closing {
  fate: Sent;
  order?: string;
}

/**
 * A close whose answer named no order (lost, or taken without its id), as the broker's own
 * word finds it: by the client order id it was sent with where the broker keeps one, else
 * among the day's orders of the contract on the closing side placed since the press.
 */
export interface LostClose {
  contract: string;
  side: Side;
  /** The press (ms since the epoch): the close was placed after it. */
  at: number;
  /** The client order id the close was sent with. */
  clientId: string;
  /** The press, as the orders this program placed name it. */
  key: string;
  /** The most the close can be for: the largest position shown since the press. */
  most: number;
}

/**
 * One order as a read of it by its id tells it: still working, or over (filled, cancelled,
 * rejected or expired), with how much of it has filled either way.
 */
export interface OrderWord {
  over: boolean;
  filled: number;
  /** Over, but its fills were looked up after it left the broker's order list: some may be missing. */
  fillsMayBeMissing?: boolean;
  /**
   * Replaced by another order at the broker: it fills no more, and what its replacement does
   * is told by the position alone.
   */
  replaced?: boolean;
}

/** One resting order as every order panel sees it. */
export interface WorkingOrder {
  id: string;
  /** "alpaca", "kraken", "tastytrade", "coinbase", "rithmic" or the paper account's id. */
  accountId: string;
  symbol: string;
  side: Side;
  qty: number;
  /** Limit price of a limit, stop price of a stop; 0 when the broker gives none (a market order). */
  price: number;
  /** "market" for a market order still working at the broker, such as a flatten not yet filled. */
  kind: WorkingKind;
  /**
   * Set when the order is shown working only because its fate is not known yet (an answer
   * lost): why, in the user's words, and where to look.
   */
  unsettled?: string;
  // Paper orders only.
  oco?: string;
  bracketTp?: number;
  bracketSl?: number;
}

/** One net position: signed quantity (negative for a short, 0 when flat) and average entry. */
export interface NetPosition {
  qty: number;
  avg: number;
  /** The broker's position feed is down: the last figures it sent, not a live position. */
  stale?: boolean;
  /**
   * The broker has not confirmed this figure yet (it is open which fills its last report
   * holds): the position nearest flat it can be, shown as unconfirmed, never traded from.
   */
  unconfirmed?: boolean;
  /** What the broker is being asked, while it has not confirmed the position. */
  asked?: string;
}

/** The tooltip of a position shown as unconfirmed, with what the broker is being asked. */
export const unconfirmedTitle = (p: NetPosition): string =>
  'The broker has not confirmed this position yet: it is shown as the nearest flat it can be, and Flatten waits until the broker confirms it. The ticket still trades.' +
  (p.asked ? ` ${p.asked}` : '');

export interface Holding extends NetPosition {
  symbol: string;
  dbSymbol?: string;
}

/** A working order that rests at a price of its own: a limit or a stop. */
export type PricedOrder = WorkingOrder & { kind: OrderKind };

/** The orders that rest at a price (lines and ladder rows); a market order on its way has none. */
export const pricedOrders = (orders: readonly WorkingOrder[]): PricedOrder[] =>
  orders.filter((o): o is PricedOrder => o.kind !== 'market');

export const FLAT: Readonly<NetPosition> = Object.freeze({ qty: 0, avg: 0 });

/**
 * A brokerage as the router uses it. Commands answer true when the broker accepted them
 * (false after a refusal, a failure or an operation the broker does not offer, each of
 * which the adapter has already reported).
 */
export interface BrokerAdapter {
  /** The settings name: "alpaca", "kraken", "tastytrade", "coinbase", "rithmic". */
  readonly name: string;
  /** The name the user reads in notices. */
  readonly label: string;
  /** True when a successful command resolves only after the adapter refreshed its view. */
  readonly refreshesAfterCommand: boolean;
  /**
   * True when the position is the adapter's own record (Coinbase's cost basis) rather than
   * read from the broker: reading the broker again cannot show that a flatten did nothing.
   * Such an adapter shows its flatten order working (pendingFor) until it knows its fate.
   */
  readonly keepsPosition?: boolean;
  refresh(): Promise<void>;
  position(symbol: string): NetPosition;
  holdings(): Holding[];
  connected(): Promise<boolean>;
  pendingFor(symbol: string): WorkingOrder[];
  /**
   * Sends a market order; answers its fate: "sent", "refused" (the broker said it placed
   * nothing) or "unknown" (the answer was lost or left its fate open).
   */
  market(symbol: string, side: Side, qty: number): Promise<Sent>;
  order(symbol: string, side: Side, qty: number, price: number, kind: OrderKind): Promise<boolean>;
  cancel(id: string): Promise<boolean>;
  replace(id: string, price: number, kind: OrderKind): Promise<boolean>;
  /**
   * Closes the position the adapter shows for the symbol, trading the contract actually held.
   * Answers the close order's id too where the broker named it, so that its fate is read.
   * A broker that takes a client order id is sent `clientId` with the close, so that a lost
   * answer can still be looked up.
   */
  flatten(symbol: string, clientId?: string): Promise<Sent | Closing>;
  /**
   * Looks up a close whose answer named no order by the broker's own word: the id of the
   * close order when the broker has it, undefined while it does not (it may be on its way
   * or not listed yet), `among` while several listed orders could be it; rejects when the look-up fails or its answer is not in the broker's
   * shape. Without it, such a close is judged from the position and the working orders.
   */
  findClose?(close: LostClose): Promise<string | { among: number } | undefined>;
  /**
   * Reads one order by the id its command answered (the close order a flatten named);
   * rejects when the read fails. Without it, a flatten's fate is judged from the position
   * and the working orders alone.
   */
  readOrder?(id: string): Promise<OrderWord>;
  /**
   * The contract a flatten of the symbol trades, named so that `position` and `pendingFor`
   * answer for that contract alone (ESZ6 where ES is held in ESZ6 and ESH7). Without it the
   * symbol is its own contract.
   */
  contractOf?(symbol: string): string;
  /**
   * Whether the broker has reported the contract's position since this window began, so that
   * a flat read is its word rather than a view not filled yet. Without it, always.
   */
  reported?(contract: string): boolean;
  /**
   * A press refused while the view shows nothing held and `reported` says it is not the
   * broker's word yet: asks the broker again where it can, and says why and what brings
   * Flatten back. Without it, or where it answers nothing, a plain word.
   */
  notReported?(symbol: string): string | undefined;
  /**
   * Whether a flatten sent on the contract, whose answer left its fate open, is still unknown
   * to the broker's word (neither told of nor ruled out). Without it, an open answer stays
   * open for as long as the guard holds.
   */
  fateOpen?(contract: string): boolean;
  /**
   * The refusal of a press while such a flatten's fate is open: what holds Flatten, what
   * brings it back, and what to check at the broker. Without it, a plain word.
   */
  fateOpenText?(symbol: string): string;
  /**
   * How many refreshes have read the broker in full, for a view read on demand: a refresh
   * that failed keeps the view it had, which shows nothing new. Without it, every refresh reads.
   */
  reads?(): number;
  /**
   * For a view read on demand, the reads numbered in the order they began: the one whose
   * figures are shown now (0: none yet), and how many have begun. A read begun before a close
   * filled shows the figure from before it. Without it, every figure is the broker's latest.
   */
  readMarks?(): { shown: number; begun: number };
  bracket(symbol: string, side: Side, qty: number, tp?: number | null, sl?: number | null): Promise<boolean>;
  setTarget(symbol: string, price?: number | null): Promise<boolean>;
  setStop(symbol: string, price?: number | null): Promise<boolean>;
  orderBracket(id: string, which: 'tp' | 'sl', price?: number | null): Promise<boolean>;
}

// ---- the broker change notifier ---------------------------------------------------------

const brokerChanges = new Notifier<void>();

/** Fired whenever an adapter finishes a refresh or the active broker is re-read. */
export function brokerChanged(): void {
  brokerChanges.emit();
}

export function onBrokerChange(listener: () => void): () => void {
  return brokerChanges.subscribe(listener);
}

const readStarts = new Notifier<void>();

/** Fired as a view read on demand begins a read, before it numbers it (see `readMarks`). */
export function readBegins(): void {
  readStarts.emit();
}

export function onReadBegins(listener: () => void): () => void {
  return readStarts.subscribe(listener);
}

// ---- the two reports ---------------------------------------------------------------------

/** A broker's error as plain text: its own words when it gave any. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string')
    return (e as { message: string }).message;
  return e === undefined || e === null ? 'unknown error' : String(e);
}

/**
 * An operation the broker does not offer: nothing is sent. Besides the console warning the
 * user hears it too, so a click that does nothing is never silent.
 */
export function notOffered(broker: string, action: string): false {
  const text = `${action} is not wired for ${broker} yet — no action taken.`;
  console.warn(`[activeBroker] ${text}`);
  notify('Not sent', text);
  return false;
}

/** True when a failed order's text says the order may exist all the same. */
export function fateUnknown(error: unknown): boolean {
  const text = errorText(error).toLowerCase();
  return text.includes('may have been placed') || text.includes('state unknown');
}

/** A failed command: the console warning and the notice "{action} failed" with the broker's text. */
export function failed(broker: string, action: string, error: unknown): false {
  console.warn(`[activeBroker] ${broker} ${action} failed:`, error);
  notify(`${action} failed`, errorText(error));
  return false;
}

/**
 * Sends one command once. A failure is reported and answered false; nothing is ever re-sent
 * here or later, so an order that may have reached the broker is never duplicated.
 */
export async function sendOnce(
  broker: string,
  action: string,
  command: string,
  args: Record<string, unknown>,
): Promise<boolean> {
  try {
    await invoke(command, args);
    return true;
  } catch (e) {
    return failed(broker, action, e);
  }
}

/**
 * Sends one order command once, as `sendOnce`, and tells what became of it: a failure whose
 * text leaves the order's fate open is "unknown", any other failure "refused". Answers the
 * command's answer along with it.
 */
export async function sendForFate(
  broker: string,
  action: string,
  command: string,
  args: Record<string, unknown>,
): Promise<{ fate: Sent; answer?: unknown }> {
  try {
    return { fate: 'sent', answer: await invoke<unknown>(command, args) };
  } catch (e) {
    failed(broker, action, e);
    return { fate: fateUnknown(e) ? 'unknown' : 'refused' };
  }
}

/** The side that closes a position, or undefined when flat. */
export function exitSide(qty: number): Side | undefined {
  return qty > 0 ? 'sell' : qty < 0 ? 'buy' : undefined;
}

/**
 * The orders of one contract that a flatten leaves without a position to close once it is
 * flat: every one on the exit side of the position it closed (sells after a long, buys after
 * a short), whatever its kind or size. Left working they would open the other side.
 */
export function exitOrders(orders: readonly WorkingOrder[], closed: number): WorkingOrder[] {
  const side = exitSide(closed);
  return side === undefined ? [] : orders.filter((o) => o.side === side);
}

/**
 * The working orders that protect the open position rather than open one: the position's
 * stops and targets. Bracket legs tied to the position count first; then, of each kind, the
 * exit-side orders nearest the market (by price without a mark), as long as the stops
 * together, and the targets together, stay within the position's size. Every other order,
 * a market order included, is an entry (or a flatten on its way).
 */
export function protectiveOrders(
  orders: readonly WorkingOrder[],
  position: NetPosition,
  mark?: number,
): WorkingOrder[] {
  const side = exitSide(position.qty);
  const size = Math.abs(position.qty);
  const kept: WorkingOrder[] = [];
  for (const kind of ['stop', 'limit'] as const) {
    const distance = (o: WorkingOrder) =>
      isPrice(mark) ? Math.abs(o.price - mark) : (side === 'sell') === (kind === 'limit') ? o.price : -o.price;
    const candidates = orders
      .filter((o) => o.kind === kind && (o.oco !== undefined || (o.side === side && o.qty > 0)))
      .sort((x, y) => Number(y.oco !== undefined) - Number(x.oco !== undefined) || distance(x) - distance(y));
    let left = size;
    for (const o of candidates) {
      if (o.oco !== undefined) kept.push(o);
      else if (o.qty <= left + 1e-9) {
        kept.push(o);
        left -= o.qty;
      }
    }
  }
  return orders.filter((o) => kept.includes(o));
}

/**
 * "tp" or "sl" for a protective leg (the limit takes profit, the stop limits the loss), else
 * undefined. Only a bracket's legs and the exits attached to a position are protective: a
 * plain order on the exit side is an order like any other, free to open the other side.
 */
export function legOf(o: { oco?: string; kind: WorkingKind }): 'tp' | 'sl' | undefined {
  if (o.oco === undefined) return undefined;
  return o.kind === 'limit' ? 'tp' : 'sl';
}

export const isPrice = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;
