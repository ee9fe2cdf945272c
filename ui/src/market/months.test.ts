// @vitest-environment node
// Contract months in expiry order.
import { describe, expect, it } from 'vitest';
import { expiryOrder, nearestFirst } from './months';

describe('contract months', () => {
  const now = new Date(Date.UTC(2025, 10, 1));
  it.each([
    ['ESZ5', 2025 * 12 + 11],
    ['/ESH26', 2026 * 12 + 2],
    ['ESH6', 2026 * 12 + 2],
    // A one-digit year is the nearest year ending in it.
    ['ESH4', 2024 * 12 + 2],
    ['ESZ1', 2021 * 12 + 11],
    ['ESZ9', 2029 * 12 + 11],
    ['ES', Infinity],
  ])('%s', (c, want) => expect(expiryOrder(c, now)).toBe(want));

  it('orders months nearest first', () => {
    expect(nearestFirst(['ESH6', 'ESZ5', 'ESM6'], now)).toEqual(['ESZ5', 'ESH6', 'ESM6']);
    // Across a decade: late 2028, Z9 comes before H0.
    expect(nearestFirst(['ESH0', 'ESZ9'], new Date(Date.UTC(2028, 10, 1)))).toEqual(['ESZ9', 'ESH0']);
  });
});
