import { describe, expect, it } from 'vitest';
import { fateUnknown } from './unsure';

describe('an order whose fate the broker left open', () => {
  it.each([
    'no answer from tastytrade -- the order may have been placed; check your working orders before retrying',
    'order state unknown -- check your Kraken orders before retrying (Kraken returned 504 Gateway Timeout.)',
    'order state unknown -- check your Alpaca orders before retrying (error decoding response body)',
    'order state unknown -- check your Coinbase orders before retrying (timed out)',
    'no answer from the order plant -- it may have been placed; check your working orders before retrying',
  ])('is told by "%s"', (text) => {
    expect(fateUnknown(text)).toBe(true);
    expect(fateUnknown(new Error(text))).toBe(true);
  });

  it.each([
    'insufficient buying power',
    'Kraken refused the order: insufficientAvailableFunds',
    'Live order cancelled',
    'invalid quantity',
    undefined,
  ])('is not told by %j', (text) => {
    expect(fateUnknown(text)).toBe(false);
  });
});
