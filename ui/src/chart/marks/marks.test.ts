import { describe, expect, it } from 'vitest';
import {
  formatPrice,
  menuOrderKind,
  placeInStage,
  relativeTime,
  roundToTick,
  showsInsideMarket,
  tickDecimals,
} from './marks';

describe('relativeTime', () => {
  it.each([
    [-5, 'just now'],
    [0, 'just now'],
    [89, 'just now'],
    [90, '2 minutes ago'],
    [100, '2 minutes ago'],
    [5_399, '90 minutes ago'],
    [5_400, '2 hours ago'],
    [129_599, '36 hours ago'],
    [129_600, '2 days ago'],
    [864_000, '10 days ago'],
  ])('%d s → %s', (age, want) => {
    expect(relativeTime(age)).toBe(want);
  });
});

describe('menu prices', () => {
  it.each([
    [71.2349, 0.01, 71.23, '71.23'],
    [71.235001, 0.01, 71.24, '71.24'],
    [5012.13, 0.25, 5012.25, '5012.25'],
    [5012.12, 0.25, 5012, '5012.00'],
    [1.0843217, 0.00005, 1.0843, '1.08430'],
    [0.00001234, 1e-7, 0.0000123, '0.0000123'],
    [100.4, 1, 100, '100'],
  ])('%d on tick %d → %d (%s)', (price, tick, want, text) => {
    const p = roundToTick(price, tick);
    expect(p).toBe(want);
    expect(formatPrice(p, tick)).toBe(text);
  });

  it.each([
    [0.25, 2],
    [0.00005, 5],
    [1e-7, 7],
    [2.5e-8, 9],
    [1, 0],
    [0, 2],
    [-1, 2],
  ])('tick %d has %d decimals', (tick, want) => {
    expect(tickDecimals(tick)).toBe(want);
  });
});

describe('menuOrderKind', () => {
  it.each([
    ['buy', 101, 100, 'stop'],
    ['buy', 100, 100, 'limit'],
    ['buy', 99, 100, 'limit'],
    ['sell', 101, 100, 'limit'],
    ['sell', 100, 100, 'limit'],
    ['sell', 99, 100, 'stop'],
    // Without a close the menu price is the reference: a resting limit.
    ['buy', 99, 0, 'limit'],
    ['sell', 99, 0, 'limit'],
  ] as const)('%s @ %d with close %d → %s', (side, price, close, want) => {
    expect(menuOrderKind(side, price, close)).toBe(want);
  });
});

describe('placeInStage', () => {
  const stage = { width: 800, height: 500 };
  const menu = { width: 200, height: 150 };
  it.each([
    [100, 100, 100, 100],
    [700, 100, 594, 100],
    [100, 450, 100, 344],
    [-20, -20, 6, 6],
    [799, 499, 594, 344],
  ])('(%d, %d) → (%d, %d)', (x, y, left, top) => {
    expect(placeInStage(x, y, menu, stage)).toEqual({ left, top });
  });
});

describe('showsInsideMarket', () => {
  it.each([
    [100, 100.25, 0.25, false],
    [100, 100.375, 0.25, false],
    [100, 100.5, 0.25, true],
    [0, 100.5, 0.25, false],
    [100.5, 100, 0.25, false],
    [70.1, 70.115, 0.01, false],
    [70.1, 70.116, 0.01, true],
  ])('bid %d ask %d tick %d → %s', (bid, ask, tick, want) => {
    expect(showsInsideMarket(bid, ask, tick)).toBe(want);
  });
});
