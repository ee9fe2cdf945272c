// @vitest-environment node
// The pure order rules, and the identifiers orders and accounts get.
import { describe, expect, it } from 'vitest';
import { newId } from './basics';
import { entryKind, exitOf, isTriggered, trailedPrice } from './orderRules';

describe('order rules', () => {
  it.each([
    ['buy', 'limit', 95, 95, true],
    ['buy', 'limit', 95, 94, true],
    ['buy', 'limit', 95, 96, false],
    ['buy', 'stop', 105, 105, true],
    ['buy', 'stop', 105, 104.99, false],
    ['sell', 'limit', 105, 105, true],
    ['sell', 'limit', 105, 110, true],
    ['sell', 'limit', 105, 104, false],
    ['sell', 'stop', 90, 90, true],
    ['sell', 'stop', 90, 91, false],
  ] as const)('isTriggered %s %s @%d at %d → %s', (side, kind, price, at, want) => {
    expect(isTriggered({ side, kind, price }, at)).toBe(want);
  });

  it.each([
    [{ side: 'sell', price: 90, trail: 5 }, 100, 95],
    [{ side: 'sell', price: 95, trail: 5 }, 98, 95],
    [{ side: 'buy', price: 110, trail: 5 }, 100, 105],
    [{ side: 'buy', price: 105, trail: 5 }, 103, 105],
    [{ side: 'sell', price: 90 }, 100, 90],
    [{ side: 'sell', price: 90, trail: 0 }, 100, 90],
  ] as const)('trailedPrice %j at %d → %d', (order, at, want) => {
    expect(trailedPrice(order, at)).toBe(want);
  });

  it.each([
    ['buy', 99, 100, 'limit'],
    ['buy', 100, 100, 'limit'],
    ['buy', 101, 100, 'stop'],
    ['sell', 101, 100, 'limit'],
    ['sell', 100, 100, 'limit'],
    ['sell', 99, 100, 'stop'],
  ] as const)('entryKind %s @%d with mark %d → %s', (side, price, mark, want) => {
    expect(entryKind(side, price, mark)).toBe(want);
  });

  it('exitOf closes a position and is empty when flat', () => {
    expect([exitOf({ qty: 3 }), exitOf({ qty: -2 }), exitOf({ qty: 0 })]).toEqual([
      { side: 'sell', qty: 3 },
      { side: 'buy', qty: 2 },
      undefined,
    ]);
  });

  it('makes identifiers of the form acct-<base36 time>-<sequence>', () => {
    const a = newId();
    const b = newId();
    expect(a).toMatch(/^acct-[0-9a-z]+-\d+$/);
    expect(Number(b.split('-')[2])).toBe(Number(a.split('-')[2]) + 1);
  });
});
