import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BookSnapshot } from '../../market/instruments';
import {
  bookProductOf,
  currentKrakenBook,
  krakenBookHistory,
  krakenProductOf,
  onKrakenBook,
  onKrakenHeat,
  onKrakenTrades,
  perpCoinOf,
  resetKrakenBookForTests,
  startKrakenBook,
  stopKrakenBook,
  type KrakenTrade,
} from './book';

type H = (e: { event: string; payload: unknown }) => void;
let listeners: Map<string, Set<H>>;
let answers: Record<string, unknown>;
let invoked: Array<[string, unknown]>;

beforeEach(() => {
  listeners = new Map();
  answers = { kraken_book_start: null, kraken_book_stop: null };
  invoked = [];
  window.__LODE__ = {
    label: 'main',
    invoke: vi.fn(async (name: string, args?: unknown) => {
      invoked.push([name, args]);
      if (!(name in answers)) return Promise.reject(`Command ${name} not found`);
      const a = answers[name];
      if (a instanceof Error) return Promise.reject(a.message);
      return a;
    }),
    op: vi.fn(async () => null),
    listen: vi.fn((event: string, h: H) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(h);
      return () => listeners.get(event)!.delete(h);
    }),
    emit: vi.fn(async () => null),
  };
});

afterEach(() => {
  resetKrakenBookForTests();
  delete window.__LODE__;
});

const push = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h({ event, payload }));
const count = (event: string) => listeners.get(event)?.size ?? 0;

describe('product maps', () => {
  it.each([
    ['kraken:PF_XBTUSD', 'PF_XBTUSD', 'PF_XBTUSD', 'BTC'],
    ['kraken:PF_ETHUSD', 'PF_ETHUSD', 'PF_ETHUSD', 'ETH'],
    ['kraken:PF_USD', 'PF_USD', 'PF_USD', null],
    ['tt:ETH/USD', null, 'ETH/USD', null],
    ['tt:BTC/USD', null, 'BTC/USD', null],
    ['ES.v.0', null, null, null],
  ])('%s', (db, kraken, book, coin) => {
    expect(krakenProductOf(db)).toBe(kraken);
    expect(bookProductOf(db)).toBe(book);
    expect(perpCoinOf(db)).toBe(coin);
  });
});

describe('the live book', () => {
  it('one start per product, one event subscription, events of other products dropped', async () => {
    await startKrakenBook('PF_XBTUSD');
    await startKrakenBook('PF_XBTUSD');
    expect(invoked.filter(([n]) => n === 'kraken_book_start')).toEqual([
      ['kraken_book_start', { product: 'PF_XBTUSD' }],
    ]);
    const books: BookSnapshot[] = [];
    onKrakenBook((b) => books.push(b));
    push('kraken-book', { product: 'PF_ETHUSD', last: 1, bids: [[1, 1]], asks: [[2, 1]] });
    push('kraken-book', { product: 'PF_XBTUSD', last: 100, bids: [[99, 2]], asks: [[101, 3]] });
    expect(books).toEqual([{ last: 100, bids: [{ price: 99, size: 2 }], asks: [{ price: 101, size: 3 }] }]);
    await startKrakenBook('PF_ETHUSD');
    expect(currentKrakenBook()).toBeNull();
    expect(count('kraken-book')).toBe(1);
    stopKrakenBook();
    expect(count('kraken-book')).toBe(0);
    expect(invoked.some(([n]) => n === 'kraken_book_stop')).toBe(true);
  });

  it('heat lists replace the plain levels only when both are present', async () => {
    await startKrakenBook('PF_XBTUSD');
    const heat: BookSnapshot[] = [];
    const books: BookSnapshot[] = [];
    onKrakenHeat((b) => heat.push(b));
    onKrakenBook((b) => books.push(b));
    push('kraken-book', { product: 'PF_XBTUSD', last: 100, bids: [[99, 2]], asks: [[101, 3]] });
    expect(heat[0]).toBe(books[0]);
    push('kraken-book', {
      product: 'PF_XBTUSD',
      last: 100,
      bids: [[99, 2]],
      asks: [[101, 3]],
      heat_bids: [],
      heat_asks: [],
    });
    expect(heat[1]).toEqual({ last: 100, bids: [], asks: [] });
    push('kraken-book', { product: 'PF_XBTUSD', last: 100, bids: [], asks: [], heat_bids: [[98, 5]] });
    expect(heat[2]).toBe(books[2]);
  });

  it('a new listener gets the last book at once, none before the first', async () => {
    await startKrakenBook('PF_XBTUSD');
    const early = vi.fn();
    onKrakenBook(early)();
    expect(early).not.toHaveBeenCalled();
    push('kraken-book', { product: 'PF_XBTUSD', last: 100, bids: [[99, 2]], asks: [[101, 3]] });
    const late = vi.fn();
    const lateHeat = vi.fn();
    onKrakenBook(late);
    onKrakenHeat(lateHeat);
    expect(late).toHaveBeenCalledOnce();
    expect(lateHeat).toHaveBeenCalledOnce();
  });

  it.each([
    ['a level that is not a pair', [[99, 2, 3]]],
    ['a non-finite price', [[Infinity, 2]]],
    ['a zero size', [[99, 0]]],
    ['a text price', [['99', 2]]],
    ['no list at all', 'oops'],
  ])('drops %s', async (_n, bids) => {
    await startKrakenBook('PF_XBTUSD');
    const books: BookSnapshot[] = [];
    onKrakenBook((b) => books.push(b));
    push('kraken-book', { product: 'PF_XBTUSD', last: 100, bids, asks: [[101, 3]] });
    expect(books[0].bids).toEqual([]);
    expect(books[0].asks).toEqual([{ price: 101, size: 3 }]);
  });

  it('passes the last book on again marked stale when its stream goes down, until a live one', async () => {
    await startKrakenBook('PF_XBTUSD');
    const books: BookSnapshot[] = [];
    const heat: BookSnapshot[] = [];
    onKrakenBook((b) => books.push(b));
    onKrakenHeat((b) => heat.push(b));
    push('kraken-book-status', 'down'); // nothing known yet: nothing to mark
    push('kraken-book', { product: 'PF_XBTUSD', last: 100, bids: [[99, 2]], asks: [[101, 3]] });
    push('kraken-book-status', 'down');
    push('kraken-book-status', 'down');
    expect(books).toHaveLength(2);
    expect(books[1]).toEqual({ ...books[0], stale: true });
    expect(heat[1].stale).toBe(true);
    expect(currentKrakenBook()?.stale).toBe(true);
    push('kraken-book', { product: 'PF_XBTUSD', last: 100, bids: [[99, 2]], asks: [[101, 3]] });
    expect(books[2].stale).toBeUndefined();
    stopKrakenBook();
    expect(count('kraken-book-status')).toBe(0);
  });

  it('a failed start rejects and the product stays set', async () => {
    answers.kraken_book_start = new Error('no feed');
    await expect(startKrakenBook('PF_XBTUSD')).rejects.toBe('no feed');
    await startKrakenBook('PF_XBTUSD');
    expect(invoked.filter(([n]) => n === 'kraken_book_start')).toHaveLength(1);
  });
});

describe('trades and history', () => {
  it('passes the trades of one product, checked', () => {
    const got: KrakenTrade[] = [];
    const off = onKrakenTrades('PF_XBTUSD', (t) => got.push(t));
    push('kraken-trade', [
      { product: 'PF_XBTUSD', price: 100, qty: 2, side: 'buy', time: 1000 },
      { product: 'PF_ETHUSD', price: 100, qty: 2, side: 'buy', time: 1000 },
      { product: 'PF_XBTUSD', price: NaN, qty: 2, side: 'buy', time: 1000 },
      { product: 'PF_XBTUSD', price: 100, qty: -1, side: 'sell', time: 1000 },
      { product: 'PF_XBTUSD', price: 100, qty: 1, side: 'hold', time: 1000 },
      null,
    ]);
    push('kraken-trade', { product: 'PF_XBTUSD' });
    expect(got).toEqual([{ product: 'PF_XBTUSD', price: 100, qty: 2, side: 'buy', time: 1000 }]);
    off();
    expect(count('kraken-trade')).toBe(0);
  });

  it('history rows keep their time and width and are checked; a failure gives nothing', async () => {
    answers.kraken_book_history = [
      {
        t: 1714564800000,
        mid: 100,
        w: 60000,
        levels: [
          [99, 1],
          [101, 2],
          [5, 'x'],
        ],
      },
      { t: 1714564860000, mid: 100.5, w: 5000, levels: [] },
      { t: 1714564865000, mid: -1, w: 5000, levels: [] },
      { t: 1714564870000, mid: 100, w: 0, levels: [] },
      { t: 'soon', mid: 100, w: 5000, levels: [] },
      { mid: 100, levels: [] },
      'junk',
    ];
    await expect(krakenBookHistory('PF_XBTUSD')).resolves.toEqual([
      {
        t: 1714564800000,
        mid: 100,
        w: 60000,
        levels: [
          [99, 1],
          [101, 2],
        ],
      },
      { t: 1714564860000, mid: 100.5, w: 5000, levels: [] },
    ]);
    answers.kraken_book_history = new Error('boom');
    await expect(krakenBookHistory('PF_XBTUSD')).resolves.toEqual([]);
  });
});
