// @vitest-environment jsdom
// Flatten on the brokers read by polling (tastytrade, Alpaca, Kraken) sizes a press only from
// a read begun after every close of the contract pressed or settled in any window: a window
// whose view was read before another window's close filled reads again first, and a close
// that traded nothing leaves the window's own reads as good as they were.
import { beforeAll, describe, expect, it } from 'vitest';
import { anotherWindow, h, tick, withFlattenHarness, type Win } from './flattenKit';
import { ALPACA, closes, KRAKEN, open, POLL, press, TASTY, wire, type Book } from './flattenPolledBook';

withFlattenHarness();

const READ_AGAIN = (symbol: string, label: string) => [
  'Flatten not sent',
  `${symbol}: a flatten of this position was sent or settled since ${label} last reported it here, so the size shown may be from before its fills. The position is being read again; press Flatten again once it shows.`,
];

describe.each([TASTY, ALPACA, KRAKEN])('Flatten on $name after a close settled elsewhere', (b) => {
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
