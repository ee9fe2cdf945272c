// @vitest-environment jsdom
// Flatten on the brokers read by polling (tastytrade, Alpaca, Kraken) when the close's answer
// names no order: the close is looked up by the broker's word (Kraken by its client order id,
// Alpaca and tastytrade among the day's orders, told from the ticket orders placed beside it)
// and followed once found.
import { describe, expect, it, vi } from 'vitest';
import { h, thisWindow, tick, withFlattenHarness, type Args } from './flattenKit';
import {
  ALPACA,
  backAgain,
  closes,
  filled,
  KRAKEN,
  LOOKUPS,
  open,
  partFilledPress,
  POLL,
  press,
  TASTY,
  wire,
  type Book,
} from './flattenPolledBook';

withFlattenHarness();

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
  // this clock 5 s behind the broker's (both stamped after the press there), or with this
  // clock ahead of the broker's (the close stamped seconds before the press); the close's
  // answer is lost. The close is listed all the same, and the ticket order, whose id the
  // program knows, is never taken for it.
  // Long 3 with the book given; a ticket market sell of 1 goes out `before` ms ahead of Flatten.
  async function ticketThenPress(book: Book, before = 0, skew = 0) {
    book.skew = skew;
    wire(b, book);
    const a = await open(b);
    thisWindow.orderRouter.trade(b.symbol, 'sell', 1, 5000);
    await tick(before);
    await a.refresh();
    await press(b);
    return a;
  }
  it.each([
    ['in the same second', 0, 0],
    ['3 s before, the clock 5 s behind', 3_000, 5_000],
    ['in the same second, the clock 5 s ahead', 0, -5_000],
    ['3 s before, the clock 9 s ahead', 3_000, -9_000],
  ])('%s: the close is found and followed, not the ticket order', async (_n, before, skew) => {
    const book: Book = { pos: 3, lost: 'dropped' };
    const a = await ticketThenPress(book, before, skew);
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
    const a = await ticketThenPress(book);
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
    const a = await ticketThenPress(book);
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
