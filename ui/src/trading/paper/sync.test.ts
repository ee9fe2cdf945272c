// @vitest-environment jsdom
// Storing price-driven changes, and two windows sharing one storage.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import { ACCOUNTS_KEY } from './storage';
import type { PaperOrder } from './types';
import { DAY1, setUpBrokerHarness } from './testkit';

let settings: SettingsBag = {};
let clock = 0;
beforeEach(() => {
  clock = DAY1;
  settings = { paperFees: false };
});
const { mk, stored } = setUpBrokerHarness(
  () => settings,
  () => clock,
);

describe('persistence of price-driven changes', () => {
  it('stores a fill and a lockout caused by a price update at once: a reload keeps the position flat and the lock', () => {
    const m = mk();
    m.update(m.getActiveId(), { rules: { startBalance: 50000, dailyLossLimit: 100, lockOnLoss: true } });
    m.trade('AAPL', 'buy', 10, 500);
    m.mark('AAPL', 489);
    const r = mk();
    expect(r.isLocked(r.getActiveId())).toEqual({ reason: 'daily-loss' });
    expect(r.active().openSymbols()).toEqual([]);
  });

  it('stores a new trailing peak throttled, and at once on page hide', () => {
    vi.useFakeTimers({ now: DAY1 });
    const m = mk({ attach: true });
    const id = m.getActiveId();
    m.update(id, { rules: { startBalance: 50000, trailingDrawdown: 2500 } });
    m.trade('AAPL', 'buy', 10, 500);
    clock += 5000;
    m.mark('AAPL', 510);
    const peakOf = () => new Map(stored().peak).get(id);
    expect(peakOf()).toBe(50100);
    m.mark('AAPL', 520);
    expect(peakOf()).toBe(50100);
    clock += 1000;
    vi.advanceTimersByTime(1000);
    expect(peakOf()).toBe(50200);
    m.mark('AAPL', 530);
    window.dispatchEvent(new Event('pagehide'));
    expect(peakOf()).toBe(50300);
  });
});

describe('two windows', () => {
  it('each write first catches up with the other window, so neither overwrites the other', () => {
    const a = mk();
    const b = mk();
    a.trade('ES', 'buy', 1, 100);
    const id = b.placeOrder('ES', 'sell', 1, 110, 'limit');
    expect(b.active().position('ES').qty).toBe(1);
    a.cancelOrder('nothing');
    a.setCopyMode(true);
    const s = stored();
    expect(s.copyMode).toBe(true);
    expect(s.pending.map((o: PaperOrder) => o.id)).toEqual([id]);
    expect(new Map(s.brokers[a.getActiveId()].positions).get('ES')).toMatchObject({ qty: 1 });
  });

  it('a resting order both windows see fills once', () => {
    const a = mk();
    a.placeOrder('ES', 'buy', 1, 100, 'limit');
    const b = mk();
    a.mark('ES', 99);
    b.mark('ES', 99);
    expect(b.active().position('ES').qty).toBe(1);
    expect(new Map(stored().brokers[a.getActiveId()].positions).get('ES')).toMatchObject({ qty: 1 });
  });

  it('follows the other window through storage events', () => {
    const a = mk();
    const b = mk({ attach: true });
    a.trade('ES', 'buy', 3, 100);
    window.dispatchEvent(
      new StorageEvent('storage', { key: ACCOUNTS_KEY, newValue: localStorage.getItem(ACCOUNTS_KEY) }),
    );
    expect(b.active().position('ES').qty).toBe(3);
  });
});
