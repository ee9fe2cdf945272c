// @vitest-environment jsdom
// Flatten on the brokers read by polling (tastytrade, Alpaca, Kraken) once the close names
// its order: the guard follows that one order, read by its id, and the position reads only
// settle what its fills left. And Flatten across two windows while the stored guards
// cannot be kept or read whole: nothing is sent, and the notice says why.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { WATCH_KEY } from '../trading/router';
import { anotherWindow, h, thisWindow, tick, withFlattenHarness, type Args, type Win } from './flattenKit';
import {
  ALPACA,
  backAgain,
  closes,
  filled,
  KRAKEN,
  open,
  partFilledPress,
  POLL,
  press,
  TASTY,
  wire,
  type Book,
  type Broker,
} from './flattenPolledBook';

withFlattenHarness();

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
