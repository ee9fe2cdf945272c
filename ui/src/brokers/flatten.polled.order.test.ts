// @vitest-environment jsdom
// Flatten on the brokers read by polling (tastytrade, Alpaca, Kraken) once the close names
// its order: the guard follows that one order, read by its id, and the position reads only
// settle what its fills left. And Flatten across two windows while the stored guards
// cannot be kept or read whole: nothing is sent, and the notice says why.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { WATCH_KEY } from '../trading/router';
import type { BrokerAdapter } from '../trading/orders';
import { anotherWindow, h, MAYBE, thisWindow, tick, withFlattenHarness, type Args, type Win } from './flattenKit';

withFlattenHarness();

/** One polled broker as a tiny exchange: one long position of 3, one close order at most. */
interface Broker {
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

const TASTY: Broker = {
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

const ALPACA: Broker = {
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

const KRAKEN: Broker = {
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
interface Book {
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
  tickets?: { id: string; qty: number }[];
  ticketLost?: boolean;
}

function wire(b: Broker, book: Book): void {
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
      book.clientId = args.clientId;
      if (book.lost === 'dropped') return Promise.reject(MAYBE);
      // tastytrade's backend tells a 2xx without the order as an open fate itself.
      if (book.lost === 'nameless') return b === TASTY ? Promise.reject(NAMELESS_TASTY) : {};
      return b.answer(id);
    }
    if (name === `${b.name === 'tastytrade' ? 'tasty' : b.name}_place_order`) {
      const id = `t${next++}`;
      book.tickets = [...(book.tickets ?? []), { id, qty: Number(args.qty) }];
      book.pos -= Number(args.qty);
      return book.ticketLost
        ? Promise.reject(MAYBE)
        : { id, status: b.words.filled, qty: args.qty, filled_qty: args.qty };
    }
    if (LOOKUPS.includes(name)) {
      (book.asked ??= []).push(args);
      const close = book.found && book.order ? b.answer(book.order.id) : null;
      if (name === 'kraken_find_order') return close;
      // The day's market orders of the side since the second asked: tickets and the close alike.
      const tickets = (book.tickets ?? []).map((t) => ({
        id: t.id,
        status: b.words.filled,
        qty: t.qty,
        filled_qty: t.qty,
      }));
      return [...tickets, ...(close ? [{ ...close, qty: 3 - (book.tickets?.length ?? 0) }] : [])];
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
const LOOKUPS = ['kraken_find_order', 'alpaca_find_close', 'tasty_find_close'];
const NAMELESS_TASTY =
  'tastytrade took the close without naming its order -- the order may have been placed; check your working orders before retrying';

async function open(b: Broker, w: Win = thisWindow): Promise<BrokerAdapter> {
  w.resetRouterForTests();
  h.settings.activeBroker = b.name;
  const a = w.createAdapters().find((x) => x.name === b.name)!;
  w.setAdapters([a]);
  await a.refresh();
  return a;
}

const closes = (b: Broker) => h.shim.named(b.close).length;
const POLL = 4_000;

/** A press of Flatten in this window, played out. */
async function press(b: Broker): Promise<void> {
  thisWindow.orderRouter.flatten(b.symbol, 5000);
  await tick();
}

/** The close order fills whole: it is over, the position flat (whatever a read serves). */
function filled(b: Broker, book: Book): void {
  book.order!.filled = 3;
  book.order!.status = b.words.filled;
  book.pos = 0;
}

/** The close fills 1 of 3; a read shows the 2 left and lists nothing; Flatten is pressed again. */
async function partFilledPress(b: Broker, a: BrokerAdapter, book: Book): Promise<void> {
  book.order!.filled = 1;
  book.pos = 2;
  await a.refresh();
  await tick(POLL);
  h.notices = [];
  await press(b);
}

/** The guard has lifted: a position bought again is flattened by the next press. */
async function backAgain(b: Broker, a: BrokerAdapter, book: Book, qty: number): Promise<void> {
  book.pos = qty;
  await a.refresh();
  await press(b);
  expect(closes(b)).toBe(2);
}

describe.each([TASTY, ALPACA, KRAKEN])('Flatten on $name follows its close order', (b) => {
  it('a part fill after the answer, with no working order listed, keeps the guard until the order is over', async () => {
    const book: Book = { pos: 3 };
    wire(b, book);
    const a = await open(b);
    await press(b);
    expect(closes(b)).toBe(1);
    // The close fills 1 a moment after its answer; the next read shows 2 and lists nothing.
    await partFilledPress(b, a, book);
    expect(closes(b)).toBe(1);
    expect(h.notices).toEqual([
      [
        'Flatten already sent',
        `${b.symbol}: the close order c100 is still working at ${a.label} (1 of 3 filled), so nothing more is sent. Flatten comes back as soon as ${a.label} reports it filled, cancelled or rejected. Orders from the ticket still go out.`,
      ],
    ]);
    // The rest fills: the order is over and the position flat; Flatten is back.
    filled(b, book);
    await tick(POLL);
    await backAgain(b, a, book, 2);
  });

  it('a close filled just before the day ends, with reads still serving the old figure, holds past the day end', async () => {
    // 16:59:58 in Chicago (CDT): the close fills at once.
    vi.setSystemTime(Date.UTC(2026, 9, 1, 21, 59, 58));
    const book: Book = { pos: 3 };
    wire(b, book);
    const a = await open(b);
    book.shown = 3;
    await press(b);
    filled(b, book);
    // 17:00:02: the day has turned; the order reads filled, but the positions read still
    // serves the figure from before the fill.
    await tick(POLL);
    await a.refresh();
    h.notices = [];
    await press(b);
    expect(closes(b)).toBe(1);
    expect(h.notices).toEqual([
      [
        'Flatten already sent',
        `${b.symbol}: the close order c100 has filled 3, but ${a.label} still reports the position from before it, so nothing more is sent. Flatten comes back once ${a.label} reports the position as it stands. Orders from the ticket still go out.`,
      ],
    ]);
    // The reads catch up: flat, and the guard lifts.
    book.shown = undefined;
    await tick(POLL);
    await backAgain(b, a, book, 1);
  });

  it('a close listed working and then ended unfilled lifts the guard at once, saying what comes next', async () => {
    const book: Book = { pos: 3 };
    wire(b, book);
    const a = await open(b);
    await press(b);
    book.order!.listed = true;
    await a.refresh();
    await tick(POLL);
    // The broker ends it unfilled: no longer listed, the position as it was.
    book.order!.listed = false;
    book.order!.status = b.words.ended;
    h.notices = [];
    await tick(POLL);
    const where = b.contract === b.symbol ? b.symbol : `${b.symbol} (${b.contract.slice(1)})`;
    expect(h.notices).toEqual([
      [
        'Flatten ended unfilled',
        `${where}: the close order c100 ended at ${a.label} without a fill (cancelled, rejected or expired); the position is still open. Flatten is available again.`,
      ],
    ]);
    await press(b);
    expect(closes(b)).toBe(2);
  });
});

describe('a close read as ended unfilled', () => {
  it('still has its exits cancelled once the position reads flat', async () => {
    // Kraken lists an order by its id only for a few seconds after it ends; later a read
    // finds none of its fills and says it ended unfilled, though it filled.
    const book: Book = { pos: 3, exits: [{ ...KRAKEN.listed('s1', 3), order_type: 'stp', stop_price: 60000 }] };
    wire(KRAKEN, book);
    const a = await open(KRAKEN);
    await press(KRAKEN);
    book.order!.status = KRAKEN.words.ended;
    book.pos = 0;
    book.shown = 3;
    await tick(POLL);
    expect(h.notices.at(-1)?.[0]).toBe('Flatten ended unfilled');
    book.shown = undefined;
    await a.refresh();
    await tick();
    expect(h.shim.named('kraken_cancel_order')).toEqual([{ id: 's1' }]);
  });
});

describe('a close Alpaca calls done for the day', () => {
  it('is not over: it may trade again, so the guard holds', async () => {
    const book: Book = { pos: 3 };
    wire(ALPACA, book);
    const a = await open(ALPACA);
    await press(ALPACA);
    book.order!.status = 'done_for_day';
    book.order!.filled = 1;
    book.pos = 2;
    await a.refresh();
    await tick(POLL);
    h.notices = [];
    await press(ALPACA);
    expect(closes(ALPACA)).toBe(1);
    expect(h.notices.map((n) => n[0])).toEqual(['Flatten already sent']);
  });
});

/** A stop protecting the long, as each broker lists it. */
const stopOf = (b: Broker): Args =>
  b === TASTY
    ? { ...b.listed('s1', 3), order_type: 'Stop', stop_price: 4900 }
    : b === ALPACA
      ? { ...b.listed('s1', 3), order_type: 'stop', stop_price: '180' }
      : { ...b.listed('s1', 3), order_type: 'stp', stop_price: 60000 };
const cancels = (b: Broker) => h.shim.named(`${b.name === 'tastytrade' ? 'tasty' : b.name}_cancel_order`);

describe('a close Alpaca reports replaced', () => {
  it('holds until the positions read flat, then its exits go and Flatten is back', async () => {
    const book: Book = { pos: 3, exits: [stopOf(ALPACA)] };
    wire(ALPACA, book);
    const a = await open(ALPACA);
    await press(ALPACA);
    book.order!.status = 'replaced';
    await tick(POLL);
    h.notices = [];
    await press(ALPACA);
    expect(closes(ALPACA)).toBe(1);
    expect(h.notices).toEqual([
      [
        'Flatten already sent',
        'AAPL: the close order c100 was replaced by another order at Alpaca, so nothing more is sent. Flatten comes back once Alpaca shows the position flat, or when the trading day ends at 17:00 Chicago time. Orders from the ticket still go out.',
      ],
    ]);
    // The replacing order fills: flat, the stop is cancelled, and a new long is flattened.
    book.pos = 0;
    await tick(POLL);
    expect(cancels(ALPACA)).toEqual([{ id: 's1' }]);
    await backAgain(ALPACA, a, book, 2);
  });
});

describe.each([TASTY, ALPACA, KRAKEN])('a close on $name whose reads fail for minutes', (b) => {
  it('tells the trader once that the exits stay working on the flat account, and why', async () => {
    const book: Book = { pos: 3, exits: [stopOf(b)] };
    wire(b, book);
    const a = await open(b);
    await press(b);
    filled(b, book);
    book.readFails = 'HTTP 429 Too Many Requests';
    await a.refresh();
    h.notices = [];
    for (let i = 0; i < 30; i++) await tick(POLL);
    const told = h.notices.filter((n) => n[0] === 'Exits still working');
    expect(told).toHaveLength(1);
    expect(told[0][1]).toContain(
      `${a.label} shows the position flat, but the close order c100 could not be read since`,
    );
    expect(told[0][1]).toContain('(HTTP 429 Too Many Requests), so the sell stop 3 @ ');
    expect(told[0][1]).toContain(`is left working: it could open a new position. Cancel it at ${a.label} if the close`);
    expect(cancels(b)).toEqual([]);
    // A press says why Flatten is held (tastytrade's flat view takes no flatten at all).
    h.notices = [];
    await press(b);
    expect(closes(b)).toBe(1);
    if (b !== TASTY) expect(h.notices[0][1]).toContain(`the close order c100 could not be read at ${a.label} since`);
    // The reads answer again: the close filled, and the stop goes.
    book.readFails = undefined;
    await tick(POLL);
    expect(cancels(b)).toEqual([{ id: 's1' }]);
  });
});

describe('exits cancelled at flat', () => {
  it.each([
    ['already cancelled by another window, are not told as still working', true, 0],
    ['that the broker still works after a failed cancel, are told', false, 1],
  ])('%s', async (_n, elsewhere, told) => {
    const book: Book = { pos: 3, exits: [stopOf(TASTY)] };
    wire(TASTY, book);
    const a = await open(TASTY);
    await press(TASTY);
    if (elsewhere) book.exitsCancelledElsewhere = true;
    else
      h.answer = ((inner) => (name: string, args: Args) =>
        name === 'tasty_cancel_order' ? Promise.reject('HTTP 503 Service Unavailable') : inner(name, args))(h.answer);
    filled(TASTY, book);
    h.notices = [];
    await tick(POLL);
    await tick();
    expect(cancels(TASTY)).toEqual([{ id: 's1' }]);
    expect(h.notices.filter((n) => n[0] === 'Exit still working')).toHaveLength(told);
    void a;
  });
});

describe('a close settled in both windows', () => {
  // The other window may also have followed the close with a press of its own.
  it.each([
    ['the sending window pressed alone', false],
    ['the other window pressed too', true],
  ])('has no record written back by the other window holding it (%s)', async (_, pressedInB) => {
    const [a, b] = [thisWindow, await anotherWindow()];
    const book: Book = { pos: 3, exits: [stopOf(TASTY)] };
    wire(TASTY, book);
    await open(TASTY, a);
    const viewB = await open(TASTY, b);
    await press(TASTY);
    // A press in the other window finds the guard and follows the close order there too.
    if (pressedInB) b.orderRouter.flatten('ES', 5000);
    await tick();
    expect(closes(TASTY)).toBe(1);
    // The close fills; the other window reads the position flat while its last read of the
    // order still said working. At the next poll the sender settles first (the stop goes,
    // the record is removed); the other window's order read says filled, its lists read
    // fails (HTTP 429), and it settles by the flat it last read.
    filled(TASTY, book);
    await viewB.refresh();
    book.readsLeft = { positions: 1, orders: 1 };
    await tick(POLL);
    book.readsLeft = undefined;
    await tick();
    expect(h.shim.named('tasty_cancel_order')).toEqual([{ id: 's1' }]);
    // Nothing is left to cancel the trader's next orders at a later flat.
    expect(JSON.parse(localStorage.getItem(WATCH_KEY) ?? '[]')).toEqual([]);
  });
});

describe('Flatten in two windows while the stored guards cannot be kept or read whole', () => {
  let windows: Win[] = [];
  beforeAll(async () => {
    windows = [thisWindow, await anotherWindow()];
  });

  let refused = 0;
  const full = () => {
    const put = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === WATCH_KEY) {
        refused += 1;
        throw new DOMException('full', 'QuotaExceededError');
      }
      put.call(this, k, v);
    });
  };
  const damage = () => localStorage.setItem(WATCH_KEY, localStorage.getItem(WATCH_KEY)!.slice(0, -12));
  const remove = () => localStorage.removeItem(WATCH_KEY);

  it.each<[string, 'before' | 'after', () => void, string]>([
    [
      'full',
      'before',
      full,
      'the guard that holds Flatten in every window of the program could not be stored (the storage is full or refuses writes). Make room',
    ],
    [
      'damaged',
      'after',
      damage,
      'the stored flatten guards were found damaged (the text is copied aside), so a flatten sent from another window may be missing from them. Look at your working orders',
    ],
    [
      'removed',
      'after',
      remove,
      'the stored flatten guards were removed, so a flatten sent from another window may be missing from them. Look at your working orders',
    ],
  ])('guards %s: no window sends a second close, and each says why', async (_n, when, fault, why) => {
    const book: Book = { pos: 3, closeFails: true };
    wire(TASTY, book);
    if (when === 'before') fault();
    for (const w of windows) await open(TASTY, w);
    // Window A presses; its answer is lost.
    windows[0].orderRouter.flatten('ES', 5000);
    await tick();
    if (when === 'after') fault();
    h.notices = [];
    windows[1].orderRouter.flatten('ES', 5000);
    await tick();
    expect(closes(TASTY)).toBe(when === 'before' ? 0 : 1);
    // A refused write is tried a few times at most, never over and over.
    expect(refused).toBeLessThan(20);
    refused = 0;
    const refusals = h.notices.filter((n) => n[0] === 'Flatten not sent');
    expect(refusals).toHaveLength(1);
    expect(refusals[0][1]).toContain(`ES: nothing is sent: ${why}`);
  });
});

describe.each([TASTY, ALPACA, KRAKEN])('a close on $name whose answer names no order', (b) => {
  it.each(['dropped', 'nameless'] as const)(
    "answer %s: found by the broker's word and followed to its fill; a part fill or the day roll sends no second close",
    async (lost) => {
      // 16:58 in Chicago (CDT): the day turns while the close works.
      vi.setSystemTime(Date.UTC(2026, 9, 1, 21, 58));
      const book: Book = { pos: 3, lost };
      wire(b, book);
      const a = await open(b);
      await press(b);
      expect(closes(b)).toBe(1);
      // Not found yet: the close may be on its way. It fills 1; the figure moves.
      await partFilledPress(b, a, book);
      expect(closes(b)).toBe(1);
      // Sent two minutes before the roll, it may work in the next day: the day named is that one.
      expect(h.notices[0][1]).toContain(
        `Flatten comes back once the close is found at ${a.label} and has ended, once ${a.label} shows the position flat, or when the trading day it may work on ends at 17:00 Chicago time on Fri, Oct 2.`,
      );
      // The broker lists it: it is followed by its id from now on.
      book.found = true;
      await tick(POLL);
      await tick(POLL);
      h.notices = [];
      await press(b);
      expect(closes(b)).toBe(1);
      expect(h.notices[0][1]).toContain(`the close order c100 is still working at ${a.label} (1 of 3 filled)`);
      // Past 17:00, still working with a part filled: held.
      await tick(3 * 60_000);
      await press(b);
      expect(closes(b)).toBe(1);
      // Asked by the client order id the close carried, or by the day's orders since the press.
      const asked = book.asked![0];
      if (b === KRAKEN) {
        expect(book.clientId).toMatch(/^[0-9a-f]{32}$/);
        expect(asked).toEqual({ clientId: book.clientId });
      } else expect(asked).toEqual({ symbol: b.contract, side: 'sell', after: Date.UTC(2026, 9, 1, 21, 57, 50) });
      // The rest fills: Flatten is back.
      filled(b, book);
      await tick(POLL);
      await backAgain(b, a, book, 2);
    },
  );

  it('a look-up that fails, or finds nothing, holds until the position reads flat', async () => {
    const book: Book = { pos: 3, lost: 'dropped' };
    wire(b, book);
    h.answer = ((inner) => (name: string, args: Args) =>
      LOOKUPS.includes(name) ? Promise.reject('HTTP 503 Service Unavailable') : inner(name, args))(h.answer);
    const a = await open(b);
    await press(b);
    book.pos = 1;
    for (let i = 0; i < 5; i++) await tick(POLL);
    await press(b);
    expect(closes(b)).toBe(1);
    book.pos = 0;
    await tick(POLL);
    await backAgain(b, a, book, 2);
  });
});

describe('a tastytrade close answered with nothing held', () => {
  // tastytrade's own read held none: nothing was sent, so there is no close to look for.
  it('sent nothing: no look-up, and Flatten is back at once', async () => {
    const book: Book = { pos: 3 };
    wire(TASTY, book);
    h.answer = ((inner) => (name: string, args: Args) => (name === TASTY.close ? null : inner(name, args)))(h.answer);
    await open(TASTY);
    await press(TASTY);
    await tick(POLL);
    await press(TASTY);
    expect(closes(TASTY)).toBe(2);
    expect(LOOKUPS.flatMap((n) => h.shim.named(n))).toEqual([]);
  });
});

describe.each([TASTY, ALPACA])('a lost close on $name beside a ticket order of its side', (b) => {
  // Long 3: a ticket market sell of 1 fills in the second of the press, or 3 s before it with
  // this clock 5 s behind the broker's (both stamped after the press there); the close's
  // answer is lost. The ticket order, whose id the program knows, is never taken for the close.
  it.each([
    ['in the same second', 0],
    ['3 s before, the clock 5 s behind', 3_000],
  ])('%s: the close is found and followed, not the ticket order', async (_n, before) => {
    const book: Book = { pos: 3, lost: 'dropped' };
    wire(b, book);
    const a = await open(b);
    thisWindow.orderRouter.trade(b.symbol, 'sell', 1, 5000);
    await tick(before);
    await a.refresh();
    await press(b);
    expect(closes(b)).toBe(1);
    book.found = true;
    await tick(POLL);
    h.notices = [];
    await press(b);
    expect(closes(b)).toBe(1);
    expect(h.notices[0][1]).toContain(`the close order c101 is still working at ${a.label}`);
  });

  it('a close never placed is not found in the ticket order, and says so', async () => {
    const book: Book = { pos: 3, lost: 'dropped' };
    wire(b, book);
    const a = await open(b);
    thisWindow.orderRouter.trade(b.symbol, 'sell', 1, 5000);
    await tick();
    await a.refresh();
    await press(b);
    // The close never reached the broker: only the ticket order is listed.
    book.order = undefined;
    for (let i = 0; i < 3; i++) await tick(POLL);
    h.notices = [];
    await press(b);
    expect(closes(b)).toBe(1);
    expect(h.notices[0][1]).toContain(`${a.label} lists no order that can be the close yet.`);
  });

  it('a ticket order whose answer was lost leaves the close untold, and none is taken', async () => {
    const book: Book = { pos: 3, lost: 'dropped', ticketLost: true };
    wire(b, book);
    const a = await open(b);
    thisWindow.orderRouter.trade(b.symbol, 'sell', 1, 5000);
    await tick();
    await a.refresh();
    await press(b);
    book.found = true;
    for (let i = 0; i < 3; i++) await tick(POLL);
    h.notices = [];
    await press(b);
    expect(closes(b)).toBe(1);
    expect(h.notices[0][1]).toContain('which is the close cannot be told, so none is taken for it');
    // Once flat, Flatten is back (the exits go).
    book.pos = 0;
    await tick(POLL);
    await backAgain(b, a, book, 2);
  });
});
