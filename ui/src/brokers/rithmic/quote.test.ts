// The Rithmic inside market of the order panels: the session's quote, else its book, while fresh.
import { afterEach, describe, expect, it } from 'vitest';
import {
  onRithmicBook,
  onRithmicQuote,
  onRithmicStream,
  resetRithmicQuotesForTests,
  rithmicInside,
  RITHMIC_FRESH_MS,
} from './quote';

afterEach(() => resetRithmicQuotesForTests());

const book = (product: string, bid: number, ask: number) => ({
  product,
  last: (bid + ask) / 2,
  bids: [{ price: bid, size: 3 }],
  asks: [{ price: ask, size: 2 }],
});

describe('rithmic inside market', () => {
  it('takes the quote first, the book without one, and neither once stale', () => {
    const t = 1_000_000;
    expect(rithmicInside('NQ', t)).toBeUndefined();
    onRithmicBook(book('NQ', 5000, 5000.25), t);
    expect(rithmicInside('NQ', t)).toEqual({ bid: 5000, ask: 5000.25 });
    onRithmicQuote({ symbol: 'NQ', bid: 4999.75, ask: 5000, bidSize: 1, askSize: 1 }, t + 10);
    expect(rithmicInside('NQ', t + 20)).toEqual({ bid: 4999.75, ask: 5000 });
    expect(rithmicInside('ES', t + 20)).toBeUndefined();
    expect(rithmicInside('NQ', t + 10 + RITHMIC_FRESH_MS + 1)).toBeUndefined();
  });

  it.each([
    ['a crossed quote', { symbol: 'NQ', bid: 5000.25, ask: 5000 }],
    ['a zero bid', { symbol: 'NQ', bid: 0, ask: 5000 }],
    ['no symbol', { bid: 4999.75, ask: 5000 }],
    ['text prices', { symbol: 'NQ', bid: '4999.75', ask: '5000' }],
    ['null', null],
  ])('ignores %s', (_label, payload) => {
    onRithmicQuote(payload, 1);
    expect(rithmicInside('NQ', 2)).toBeUndefined();
  });

  it('ignores a book with an empty side', () => {
    onRithmicBook({ product: 'NQ', last: 5000, bids: [], asks: [{ price: 5000.25, size: 1 }] }, 1);
    expect(rithmicInside('NQ', 2)).toBeUndefined();
  });

  it('forgets every quote and book when the stream goes down: a dead session is never traded at', () => {
    onRithmicBook(book('NQ', 5000, 5000.25), 1);
    onRithmicQuote({ symbol: 'ES', bid: 4999.75, ask: 5000 }, 1);
    onRithmicStream('up');
    expect(rithmicInside('NQ', 2)).toBeDefined();
    onRithmicStream('down');
    expect(rithmicInside('NQ', 2)).toBeUndefined();
    expect(rithmicInside('ES', 2)).toBeUndefined();
  });
});
