// @vitest-environment jsdom
// Resting orders: stop and limit fills, trailing, post-only and IOC, edits and cancels.
import { beforeEach, describe, expect, it } from 'vitest';
import type { SettingsBag } from '../paperSettings';

import { DAY1, setUpBrokerHarness } from './testkit';

let settings: SettingsBag = {};
let clock = 0;
beforeEach(() => {
  clock = DAY1;
  settings = { paperFees: false };
});
const { mk } = setUpBrokerHarness(
  () => settings,
  () => clock,
);

describe('resting orders', () => {
  it('fills a stop at the gapping price as taker and a limit at its own price as maker', () => {
    settings = {};
    const m = mk();
    m.mark('PF_XBTUSD', 100);
    m.placeOrder('PF_XBTUSD', 'buy', 1, 105, 'stop');
    m.placeOrder('PF_XBTUSD', 'sell', 1, 95, 'stop');
    m.mark('PF_XBTUSD', 110);
    expect(m.active().position('PF_XBTUSD')).toMatchObject({ qty: 1, avg: 110 });
    m.placeOrder('PF_XBTUSD', 'sell', 1, 111, 'limit');
    m.mark('PF_XBTUSD', 120);
    const ledger = m.active().getLedger();
    expect(ledger[0]).toMatchObject({ exit: 111, points: 1 });
    expect(m.active().feesPaid).toBeCloseTo((110 * 5 + 111 * 2) / 10_000, 12);
    expect(m.pendingFor('PF_XBTUSD').map((o) => o.price)).toEqual([95]);
  });

  it('trails a sell stop: 100 moves it to 95, 98 leaves it, 95 fills it', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    const id = m.placeOrder('ES', 'sell', 1, 90, 'stop', { trail: 5 });
    m.mark('ES', 100);
    expect(m.pendingFor('ES')[0]).toMatchObject({ id, price: 95, trail: 5 });
    m.mark('ES', 98);
    expect(m.pendingFor('ES')[0].price).toBe(95);
    m.mark('ES', 95);
    expect(m.pendingFor('ES')).toEqual([]);
    expect(m.active().getLedger()[0]).toMatchObject({ exit: 95, points: -5 });
  });

  it.each([
    ['post-only marketable', { postOnly: true }, 101, '', 0, 0],
    ['post-only resting', { postOnly: true }, 99, 'id', 1, 0],
    ['IOC marketable trades at the mark', { tif: 'ioc' }, 101, '', 0, 1],
    ['IOC not marketable places nothing', { tif: 'ioc' }, 99, '', 0, 0],
  ] as const)('%s', (_n, options, price, want, resting, filled) => {
    const m = mk();
    m.mark('ES', 100);
    const id = m.placeOrder('ES', 'buy', 1, price, 'limit', options);
    expect(want === 'id' ? id !== '' : id === '').toBe(true);
    expect(m.pendingFor('ES')).toHaveLength(resting);
    expect(m.active().position('ES').qty).toBe(filled);
    if (filled) expect(m.active().position('ES').avg).toBe(100);
  });

  it('refuses orders without a positive quantity or price and copies only known options', () => {
    const m = mk();
    expect(m.placeOrder('ES', 'buy', 0, 100, 'limit')).toBe('');
    expect(m.placeOrder('ES', 'buy', 1, NaN, 'limit')).toBe('');
    const id = m.placeOrder('ES', 'buy', 1, 100, 'limit', { bracketTp: 110, junk: 1 } as never);
    expect(m.pendingFor('ES')[0]).toEqual({
      id,
      accountId: m.getActiveId(),
      symbol: 'ES',
      side: 'buy',
      qty: 1,
      price: 100,
      kind: 'limit',
      bracketTp: 110,
    });
  });

  it('updates price, kind and size; cancels', () => {
    const m = mk();
    const id = m.placeOrder('ES', 'buy', 1, 100, 'limit');
    expect(m.updateOrder(id, 100, 'limit')).toBe(false);
    expect(m.updateOrder(id, 101, 'stop')).toBe(true);
    expect(m.updateOrderQty(id, 3)).toBe(true);
    expect(m.updateOrderQty(id, -1)).toBe(false);
    expect(m.pendingFor('ES')[0]).toMatchObject({ price: 101, kind: 'stop', qty: 3 });
    m.cancelOrder(id);
    expect(m.allPending()).toEqual([]);
  });
});
