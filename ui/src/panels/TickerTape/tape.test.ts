// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatPct, tickDecimals } from '../../market/priceFormat';
import { tapeCycleSeconds, tapeDwellMs } from './tape';

describe('ticker tape and formatting', () => {
  it.each([
    [12, 48],
    [4, 20],
    [5, 20],
    [6, 24],
  ])('%i items cycle in %i s', (items, secs) => {
    expect(tapeCycleSeconds(items)).toBe(secs);
    expect(tapeDwellMs(items) * items).toBe(secs * 1000);
  });
  it.each([
    [0.25, 2],
    [1, 0],
    [0.00001, 5],
    [0.0001, 4],
  ])('tick %f has %i decimals', (tick, d) => {
    expect(tickDecimals(tick)).toBe(d);
  });
});

describe('percent text', () => {
  it.each([
    [1.234, '+1.23%'],
    [0, '+0.00%'],
    [-0.5, '-0.50%'],
  ])('%f → %s', (v, text) => {
    expect(formatPct(v)).toBe(text);
  });
});
