// @vitest-environment jsdom
// Flatten on the brokers read by polling (tastytrade, Alpaca, Kraken) sizes a press only from
// a read begun after every close of the contract pressed or settled in any window: a window
// whose view was read before another window's close filled, or before an order another window
// sent, reads again first, and a close that traded nothing leaves the window's own reads as
// good as they were.
import { beforeAll, describe, expect, it } from 'vitest';
import type { Side } from '../trading/orders';
import { anotherWindow, DAY_MS, h, thisWindow, tick, withFlattenHarness, type Win } from './flattenKit';
import { ALPACA, closes, KRAKEN, open, POLL, press, TASTY, wire, type Book } from './flattenPolledBook';

withFlattenHarness();

const READ_AGAIN = (symbol: string, label: string) => [
  'Flatten not sent',
  `${symbol}: an order or a flatten of this position was sent or settled since ${label} last reported it here, so the size shown may be from before its fills. The position is being read again; press Flatten again once it shows.`,
];

describe.each([TASTY, ALPACA, KRAKEN])('Flatten on $name after a close or an order heard', (b) => {
  let other: Win;
  beforeAll(async () => {
    other = await anotherWindow();
  });

  // Long 3, both windows read. The main window's close fills 2 and ends; its guard lifts once
  // the position reads long 1 there. The other window still shows long 3 from before it.
  it('a window read before the fill reads again, then closes what is left', async () => {
    const book: Book = { pos: 3 };
    wire(b, book);
    const a = await open(b);
    await open(b, other);
    await press(b);
    book.order = { ...book.order!, filled: 2, status: b.words.ended, listed: false };
    book.pos = 1;
    await tick(POLL);
    expect(h.notices.map((n) => n[0])).toEqual(['Flatten part filled']);
    h.notices = [];
    other.orderRouter.flatten(b.symbol, 5000);
    await tick();
    expect(closes(b)).toBe(1);
    expect(h.notices).toEqual([READ_AGAIN(b.symbol, a.label)]);
    // The read it asked for has come: the press closes the 1 left.
    h.notices = [];
    other.orderRouter.flatten(b.symbol, 5000);
    await tick();
    expect(closes(b)).toBe(2);
    expect(other.orderRouter.position(b.symbol).qty).toBe(1);
  });

  // Long 3, both windows read. The other window sells 1 from the ticket, which fills at once:
  // only that window heard it, and this one still shows long 3. Sized from it, a close would
  // sell 3 of 2; it reads again first, then closes the 2 left.
  it('an order sent from another window makes this one read again first', async () => {
    const book: Book = { pos: 3 };
    wire(b, book);
    const a = await open(b);
    await open(b, other);
    other.orderRouter.trade(b.symbol, 'sell', 1, 5000);
    await tick();
    expect(book.pos).toBe(2);
    expect(thisWindow.orderRouter.position(b.symbol).qty).toBe(3);
    h.notices = [];
    await press(b);
    expect(closes(b)).toBe(0);
    expect(h.notices).toEqual([READ_AGAIN(b.symbol, a.label)]);
    h.notices = [];
    await press(b);
    expect(closes(b)).toBe(1);
    expect(thisWindow.orderRouter.position(b.symbol).qty).toBe(2);
  });

  // Long 3. A market order sells 1 and fills, but the reads after it still serve long 3 (the
  // broker's cache of before an earlier close): sized from it, a close would sell 3 of 2.
  // Flatten waits for a read that shows the order, or for the end of its trading day.
  it.each([
    ['a read that shows the order', false],
    ['the end of the trading day', true],
  ])('a market order not shown in the reads after it holds Flatten until %s', async (_n, dayEnds) => {
    const book: Book = { pos: 3, shown: 3 };
    wire(b, book);
    const a = await open(b);
    thisWindow.orderRouter.trade(b.symbol, 'sell', 1, 5000);
    await tick();
    expect(book.pos).toBe(2);
    h.notices = [];
    await press(b);
    expect(closes(b)).toBe(0);
    expect(h.notices).toEqual([
      [
        'Flatten not sent',
        `${b.symbol}: ${a.label} has not shown the market order sent on this position in its positions yet, so the size shown may be from before its fill. The position is being read again; press Flatten again once it shows. Look for the order among your fills at ${a.label} if it does not.`,
      ],
    ]);
    if (dayEnds) await tick(DAY_MS);
    else book.shown = undefined;
    await a.refresh();
    h.notices = [];
    await press(b);
    expect(h.notices.filter((n) => n[0].startsWith('Flatten'))).toEqual([]);
    expect(closes(b)).toBe(1);
  });

  // Long 3, the reads serving long 3. The broker refuses a market order (nothing placed): its
  // word ends the hold, and a press after the next read closes the 3 held, not for a day.
  it('a market order the broker refused holds nothing', async () => {
    const book: Book = { pos: 3, shown: 3 };
    wire(b, book);
    const a = await open(b);
    const inner = h.answer;
    const place = `${b.name === 'tastytrade' ? 'tasty' : b.name}_place_order`;
    h.answer = (name, args) => (name === place ? Promise.reject('insufficient buying power') : inner(name, args));
    thisWindow.orderRouter.trade(b.symbol, 'sell', 1, 5000);
    await tick();
    h.answer = inner;
    await a.refresh();
    h.notices = [];
    await press(b);
    expect(h.notices.filter((n) => n[0].startsWith('Flatten'))).toEqual([]);
    expect(closes(b)).toBe(1);
  });

  // Long 3, the reads serving long 3. The other window sells 1 at market, which fills; then
  // this window's sell is refused at once. The refusal ends its own hold, not the other's.
  it('a refused market order leaves the hold of another window’s order not shown yet', async () => {
    const book: Book = { pos: 3, shown: 3 };
    wire(b, book);
    const a = await open(b);
    await open(b, other);
    const inner = h.answer;
    const place = `${b.name === 'tastytrade' ? 'tasty' : b.name}_place_order`;
    other.orderRouter.trade(b.symbol, 'sell', 1, 5000);
    h.answer = (name, args) => (name === place ? Promise.reject('insufficient buying power') : inner(name, args));
    thisWindow.orderRouter.trade(b.symbol, 'sell', 1, 5000);
    await tick();
    h.answer = inner;
    expect(book.pos).toBe(2);
    await a.refresh();
    h.notices = [];
    await press(b);
    expect(closes(b)).toBe(0);
    expect(h.notices.map((n) => n[0])).toEqual(['Flatten not sent']);
  });

  // Long 3. A market order sells 1 while the reads serve long 3 from before it; a limit order
  // sent after it does not take its hold away.
  it('a market order not shown holds Flatten after a limit order is sent', async () => {
    const book: Book = { pos: 3, shown: 3 };
    wire(b, book);
    await open(b);
    thisWindow.orderRouter.trade(b.symbol, 'sell', 1, 5000);
    thisWindow.orderRouter.placeOrder(b.symbol, 'buy', 1, 4000, 'limit');
    await tick(POLL);
    h.notices = [];
    await press(b);
    expect(closes(b)).toBe(0);
    expect(h.notices.map((n) => n[0])).toEqual(['Flatten not sent']);
  });

  // Long 3. The window that sent an order reads the account again once it is answered: that
  // read may size a press at once. Sold and bought back before any read, long 3 is what both
  // fills leave, not a figure from before them.
  it.each<[string, Side[]]>([
    ['an order sent here is read after its answer', ['sell']],
    ['an order bought back shows in a read of the figure from before it', ['sell', 'buy']],
  ])('%s, and the press goes at once', async (_n, sides) => {
    const book: Book = { pos: 3 };
    wire(b, book);
    await open(b);
    for (const side of sides) thisWindow.orderRouter.trade(b.symbol, side, 1, 5000);
    await tick();
    h.notices = [];
    await press(b);
    expect(h.notices.filter((n) => n[0].startsWith('Flatten'))).toEqual([]);
    expect(closes(b)).toBe(1);
  });

  // The broker refuses the close (it holds nothing of it by its own read): nothing traded,
  // so the press that follows is sized from the same read, in this window, without a new one.
  it('a refused close lets this window press again at once', async () => {
    const book: Book = { pos: 3 };
    wire(b, book);
    const inner = h.answer;
    let refuse = true;
    h.answer = (name, args) =>
      name === b.close && refuse ? ((refuse = false), Promise.reject('position not found')) : inner(name, args);
    await open(b);
    await press(b);
    await press(b);
    expect(closes(b)).toBe(2);
    expect(h.notices.filter((n) => n[0].startsWith('Flatten'))).toEqual([]);
  });
});
