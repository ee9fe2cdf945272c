// One polled broker (tastytrade, Alpaca, Kraken) as a tiny exchange for the Flatten order
// tests: one long position of 3, one close order at most, ticket orders beside it, and the
// look-ups of a close whose answer named no order.
import { expect } from 'vitest';
import type { BrokerAdapter } from '../trading/orders';
import { h, MAYBE, thisWindow, tick, type Args, type Win } from './flattenKit';

/** One polled broker as a tiny exchange: one long position of 3, one close order at most. */
export interface Broker {
  name: string;
  symbol: string;
  contract: string;
  close: string;
  read: string;
  positions: string;
  orders: string;
  /** The broker's status words: working, filled, ended unfilled. */
  words: { working: string; filled: string; ended: string };
  position: (qty: number) => Args;
  /** The close as its command answers it. */
  answer: (id: string) => Args;
  listed: (id: string, left: number) => Args;
}

export const TASTY: Broker = {
  name: 'tastytrade',
  symbol: 'ES',
  contract: '/ESZ6',
  close: 'tasty_close_position',
  read: 'tasty_order',
  positions: 'tasty_positions',
  orders: 'tasty_orders',
  words: { working: 'Live', filled: 'Filled', ended: 'Cancelled' },
  position: (qty) => ({ symbol: '/ESZ6', qty, avg: 5000 }),
  answer: (id) => ({ id, status: 'Received', qty: 3, filled_qty: 0 }),
  listed: (id, left) => ({
    id,
    symbol: '/ESZ6',
    side: 'sell',
    qty: left,
    order_type: 'Market',
    limit_price: null,
    stop_price: null,
    complex_id: null,
  }),
};

export const ALPACA: Broker = {
  name: 'alpaca',
  symbol: 'AAPL',
  contract: 'AAPL',
  close: 'alpaca_close_position',
  read: 'alpaca_order',
  positions: 'alpaca_positions',
  orders: 'alpaca_orders',
  words: { working: 'partially_filled', filled: 'filled', ended: 'canceled' },
  position: (qty) => ({ symbol: 'AAPL', qty: String(qty), side: 'long', avg_entry: '190' }),
  answer: (id) => ({
    id,
    symbol: 'AAPL',
    side: 'sell',
    qty: 3,
    order_type: 'market',
    status: 'accepted',
    filled_qty: 0,
  }),
  listed: (id, left) => ({ id, symbol: 'AAPL', side: 'sell', qty: String(left), order_type: 'market' }),
};

export const KRAKEN: Broker = {
  name: 'kraken',
  symbol: 'PF_XBTUSD',
  contract: 'PF_XBTUSD',
  close: 'kraken_close_position',
  read: 'kraken_order',
  positions: 'kraken_positions',
  orders: 'kraken_orders',
  words: { working: 'ENTERED_BOOK', filled: 'FULLY_EXECUTED', ended: 'CANCELLED' },
  position: (qty) => ({ symbol: 'PF_XBTUSD', qty, avg_entry: 62000 }),
  answer: (id) => ({
    id,
    symbol: 'PF_XBTUSD',
    side: 'sell',
    qty: 3,
    order_type: 'mkt',
    status: 'placed',
    filled_qty: 0,
  }),
  listed: (id, left) => ({ id, symbol: 'PF_XBTUSD', side: 'sell', qty: left, order_type: 'mkt' }),
};

/**
 * The broker's state the answers are read from: the position as it stands, what a positions
 * read serves (`shown`, when a read still serves an older figure), the close order.
 */
export interface Book {
  pos: number;
  shown?: number;
  order?: { id: string; filled: number; status: string; listed: boolean };
  closeFails?: boolean;
  /** Other orders working on the contract, as the orders read lists them. */
  exits?: Args[];
  /** How many more reads of each list are served before they fail (all, when absent). */
  readsLeft?: { positions: number; orders: number };
  /** Why every read of the close order fails, while it does. */
  readFails?: string;

  /** Another window's cancel of the exits lands first: this one's finds them gone. */
  exitsCancelledElsewhere?: boolean;
  /**
   * The broker takes the close, but its answer is lost ("dropped") or names no order
   * ("nameless"); the look-up finds it once `found` (it may be on its way until then).
   */
  lost?: 'dropped' | 'nameless';
  found?: boolean;
  /** What each look-up for a lost close asked, and the client order id the close carried. */
  asked?: Args[];
  clientId?: unknown;
  /** Ticket market orders the broker took (each fills at once), and whether their answers are lost. */
  tickets?: { id: string; qty: number; at: number }[];
  ticketLost?: boolean;
  /** How far the broker's clock is ahead of the program's: it stamps each order it takes by its own. */
  skew?: number;
  /** When the broker stamped the close. */
  closeAt?: number;
}

export function wire(b: Broker, book: Book): void {
  let next = 100;
  h.answer = (name, args) => {
    if (name === `${b.name === 'tastytrade' ? 'tasty' : b.name}_cancel_order`) {
      const there = book.exits?.some((e) => e.id === args.id) === true;
      book.exits = book.exits?.filter((e) => e.id !== args.id);
      // The broker refuses to cancel an order it no longer works.
      return there && !book.exitsCancelledElsewhere ? null : Promise.reject('Order not found');
    }
    const list = name === b.positions ? 'positions' : name === b.orders ? 'orders' : undefined;
    if (list && book.readsLeft && book.readsLeft[list]-- <= 0) return Promise.reject('HTTP 503 Service Unavailable');
    if (name === b.positions) {
      const q = book.shown ?? book.pos;
      return q === 0 ? [] : [b.position(q)];
    }
    if (name === b.orders) {
      const o = book.order;
      return [...(o && o.listed ? [b.listed(o.id, 3 - o.filled)] : []), ...(book.exits ?? [])];
    }
    if (name === b.close) {
      if (book.closeFails) return Promise.reject(MAYBE);
      const id = `c${next++}`;
      book.order = { id, filled: 0, status: b.words.working, listed: false };
      book.closeAt = Date.now() + (book.skew ?? 0);
      book.clientId = args.clientId;
      if (book.lost === 'dropped') return Promise.reject(MAYBE);
      // tastytrade's backend tells a 2xx without the order as an open fate itself.
      if (book.lost === 'nameless') return b === TASTY ? Promise.reject(NAMELESS_TASTY) : {};
      return b.answer(id);
    }
    if (name === `${b.name === 'tastytrade' ? 'tasty' : b.name}_place_order`) {
      const id = `t${next++}`;
      book.tickets = [...(book.tickets ?? []), { id, qty: Number(args.qty), at: Date.now() + (book.skew ?? 0) }];
      book.pos += args.side === 'buy' ? Number(args.qty) : -Number(args.qty);
      return book.ticketLost
        ? Promise.reject(MAYBE)
        : { id, status: b.words.filled, qty: args.qty, filled_qty: args.qty };
    }
    if (LOOKUPS.includes(name)) {
      (book.asked ??= []).push(args);
      const close = book.found && book.order ? b.answer(book.order.id) : null;
      if (name === 'kraken_find_order') return close;
      // The day's market orders of the side since the second asked, as the broker stamped
      // them: tickets and the close alike.
      const from = Math.floor(Number(args.after) / 1000) * 1000;
      const since = (at: number | undefined) => at !== undefined && at >= from;
      const tickets = (book.tickets ?? [])
        .filter((t) => since(t.at))
        .map((t) => ({
          id: t.id,
          status: b.words.filled,
          qty: t.qty,
          filled_qty: t.qty,
        }));
      return [
        ...tickets,
        ...(close && since(book.closeAt) ? [{ ...close, qty: 3 - (book.tickets?.length ?? 0) }] : []),
      ];
    }
    if (name === b.read) {
      if (book.readFails) return Promise.reject(book.readFails);
      const o = book.order!;
      return { id: o.id, status: o.status, qty: 3, filled_qty: o.filled };
    }
    return null;
  };
}

/** The look-ups of a close whose answer named no order, one per broker that has one. */
export const LOOKUPS = ['kraken_find_order', 'alpaca_find_close', 'tasty_find_close'];
export const NAMELESS_TASTY =
  'tastytrade took the close without naming its order -- the order may have been placed; check your working orders before retrying';

export async function open(b: Broker, w: Win = thisWindow): Promise<BrokerAdapter> {
  w.resetRouterForTests();
  h.settings.activeBroker = b.name;
  const a = w.createAdapters().find((x) => x.name === b.name)!;
  w.setAdapters([a]);
  await a.refresh();
  return a;
}

export const closes = (b: Broker) => h.shim.named(b.close).length;
export const POLL = 4_000;

/** A press of Flatten in this window, played out. */
export async function press(b: Broker): Promise<void> {
  thisWindow.orderRouter.flatten(b.symbol, 5000);
  await tick();
}

/** The close order fills whole: it is over, the position flat (whatever a read serves). */
export function filled(b: Broker, book: Book): void {
  book.order!.filled = 3;
  book.order!.status = b.words.filled;
  book.pos = 0;
}

/** The close fills 1 of 3; a read shows the 2 left and lists nothing; Flatten is pressed again. */
export async function partFilledPress(b: Broker, a: BrokerAdapter, book: Book): Promise<void> {
  book.order!.filled = 1;
  book.pos = 2;
  await a.refresh();
  await tick(POLL);
  h.notices = [];
  await press(b);
}

/** The guard has lifted: a position bought again is flattened by the next press. */
export async function backAgain(b: Broker, a: BrokerAdapter, book: Book, qty: number): Promise<void> {
  book.pos = qty;
  await a.refresh();
  await press(b);
  expect(closes(b)).toBe(2);
}
