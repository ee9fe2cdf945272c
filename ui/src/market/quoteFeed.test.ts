// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { quoteFor } from './quoteFeed';

describe('tastytrade quotes', () => {
  it.each([
    [
      { symbol: 'stock:AAPL', bid: 190, ask: 190.05 },
      { bid: 190, ask: 190.05 },
    ],
    [{ symbol: 'stock:AAPLX', bid: 1, ask: 2 }, null],
    [{ symbol: 'stock:AAPL', bid: 0, ask: 2 }, null],
    [{ symbol: 'stock:AAPL', bid: 3, ask: 3 }, null],
    [{ symbol: 'stock:AAPL', bid: '1', ask: 2 }, null],
    [null, null],
  ])('%j of exactly that symbol → %j', (payload, want) => expect(quoteFor(payload, 'stock:AAPL')).toEqual(want));
});
