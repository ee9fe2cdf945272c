// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setKrakenBookFeed, type BookListener } from './bookFeeds';
import { quoteFeed, type Quote } from './quoteFeed';

type Handler = (e: { event: string; payload: unknown }) => void;
let handlers: Set<Handler>;
let books: Map<string, Set<BookListener>>;

beforeEach(() => {
  handlers = new Set();
  books = new Map();
  window.__LODE__ = {
    label: 'main',
    invoke: async () => null,
    op: async () => null,
    listen: (_: string, h: Handler) => (handlers.add(h), () => handlers.delete(h)),
    emit: async () => null,
  } as unknown as typeof window.__LODE__;
  setKrakenBookFeed({
    start: () => {},
    stop: () => {},
    subscribe: (product, l) => {
      if (!books.has(product)) books.set(product, new Set());
      books.get(product)!.add(l);
      return () => books.get(product)!.delete(l);
    },
  });
});
afterEach(() => {
  setKrakenBookFeed(null);
  delete window.__LODE__;
});

const book = (product: string, bid?: number, ask?: number) =>
  books.get(product)?.forEach((l) =>
    l({
      last: 0,
      bids: bid === undefined ? [] : [{ price: bid, size: 1 }],
      asks: ask === undefined ? [] : [{ price: ask, size: 1 }],
    }),
  );
const quote = (payload: unknown) => handlers.forEach((h) => h({ event: 'tasty-quote', payload }));

describe('quote feed', () => {
  it.each(['kraken:PF_XBTUSD', 'tt:BTC/USD'])('%s takes the top of the Kraken book', (db) => {
    const got: Quote[] = [];
    const product = db.slice(db.indexOf(':') + 1);
    const stop = quoteFeed(db, (q) => got.push(q));
    book(product, 100, 101);
    book(product, undefined, 101);
    book(product, 101, 101);
    quote({ symbol: db, bid: 1, ask: 2 });
    stop();
    book(product, 102, 103);
    expect(got).toEqual([{ bid: 100, ask: 101 }]);
  });

  it('other symbols take tastytrade quotes of exactly that symbol', () => {
    const got: Quote[] = [];
    const stop = quoteFeed('stock:AAPL', (q) => got.push(q));
    quote({ symbol: 'stock:AAPL', bid: 190, ask: 190.05 });
    quote({ symbol: 'stock:AAPLX', bid: 1, ask: 2 });
    quote({ symbol: 'stock:AAPL', bid: 0, ask: 2 });
    quote({ symbol: 'stock:AAPL', bid: 3, ask: 3 });
    stop();
    quote({ symbol: 'stock:AAPL', bid: 191, ask: 192 });
    expect(got).toEqual([{ bid: 190, ask: 190.05 }]);
    expect(handlers.size).toBe(0);
  });
});
