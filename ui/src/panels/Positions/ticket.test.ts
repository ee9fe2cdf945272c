// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { canReview, estimateOf, limitOf, placedText, sharesOf, signedPctOfFraction } from './ticket';

describe('order ticket figures', () => {
  it.each([
    ['2.7', 2],
    ['10', 10],
    ['-3', 0],
    ['abc', 0],
    ['0.5', 0],
    ['', 0],
    ['  ', 0],
  ])('shares of %j is %d', (text, want) => expect(sharesOf(text)).toBe(want));

  it.each([
    ['187.5', 187.5],
    ['', 0],
    ['x', 0],
  ])('limit of %j is %d', (text, want) => expect(limitOf(text)).toBe(want));

  it.each([
    [2, 'market', 0, false, true],
    [0, 'market', 0, false, false],
    [2, 'limit', 0, false, false],
    [2, 'limit', 10, false, true],
    [2, 'market', 0, true, false],
  ] as const)('can review %d %s limit %d placing %s: %s', (shares, type, limit, placing, want) =>
    expect(canReview(shares, type, limit, placing)).toBe(want),
  );

  it.each([
    [3, 'limit', 10, 50, 30],
    [3, 'limit', 0, 50, 150],
    [3, 'market', 10, 50, 150],
    [3, 'market', 0, null, 0],
  ] as const)('estimate %d %s limit %d last %s is %d', (shares, type, limit, last, want) =>
    expect(estimateOf(shares, type, limit, last)).toBe(want),
  );

  it('placed and percent texts', () => {
    expect(placedText({ side: 'buy', qty: 10, symbol: 'AAPL', status: 'accepted' }, false)).toBe(
      'BUY 10 AAPL · accepted · paper',
    );
    expect(placedText({ side: 'sell', qty: 1, symbol: 'MSFT', status: 'new' }, true)).toBe('SELL 1 MSFT · new · LIVE');
    expect(signedPctOfFraction(0.0123)).toBe('+1.23%');
    expect(signedPctOfFraction(-0.005)).toBe('-0.50%');
  });
});
