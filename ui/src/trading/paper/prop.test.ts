// @vitest-environment jsdom
// Prop rules: drawdown, daily loss and target locks, the fill cap, and the day rollover.
import { beforeEach, describe, expect, it } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import type { PaperAccounts } from './manager';
import { DAY1, DAY2, setUpBrokerHarness } from './testkit';

let settings: SettingsBag = {};
let clock = 0;
beforeEach(() => {
  clock = DAY1;
  settings = { paperFees: false };
});
const { mk, notices } = setUpBrokerHarness(
  () => settings,
  () => clock,
);

describe('prop rules', () => {
  const propAccount = (m: PaperAccounts, rules: object) => {
    m.update(m.getActiveId(), { rules: { startBalance: 50000, ...rules } });
    return m.getActiveId();
  };

  it('trailing drawdown: 51,000 then 48,500 breaches and locks with "drawdown"', () => {
    const m = mk();
    const id = propAccount(m, { trailingDrawdown: 2500, lockOnLoss: true });
    m.trade('AAPL', 'buy', 100, 500);
    m.mark('AAPL', 510);
    expect(m.view(id)?.rules[0]).toMatchObject({ key: 'drawdown', left: 2500, state: 'ok' });
    m.placeOrder('AAPL', 'buy', 1, 400, 'limit');
    m.mark('AAPL', 485);
    const v = m.view(id);
    expect(v?.locked).toEqual({ reason: 'drawdown' });
    expect(v?.summary).toMatchObject({ equity: 48500, balance: 48500, openPositions: 0 });
    expect(v?.rules[0]).toMatchObject({ left: 0, state: 'breach' });
    expect(m.pending).toEqual([]);
  });

  it('warns with 400 of 2,500 left', () => {
    const m = mk();
    const id = propAccount(m, { trailingDrawdown: 2500 });
    m.trade('AAPL', 'buy', 100, 500);
    m.mark('AAPL', 521);
    m.mark('AAPL', 500);
    expect(m.view(id)?.rules[0]).toMatchObject({ left: 400, state: 'warn' });
  });

  it('daily loss locks first even when the drawdown is breached too', () => {
    const m = mk();
    const id = propAccount(m, { trailingDrawdown: 500, dailyLossLimit: 1000, lockOnLoss: true });
    m.trade('AAPL', 'buy', 100, 500);
    m.mark('AAPL', 490);
    expect(m.isLocked(id)).toEqual({ reason: 'daily-loss' });
  });

  it('profit target locks with "target" only with its flag', () => {
    const m = mk();
    const id = propAccount(m, { profitTarget: 3000, lockOnTarget: true });
    m.trade('AAPL', 'buy', 100, 500);
    m.mark('AAPL', 529);
    expect(m.isLocked(id)).toBeUndefined();
    m.mark('AAPL', 530);
    expect(m.isLocked(id)).toEqual({ reason: 'target' });
    expect(m.view(id)?.rules).toEqual([{ key: 'target', label: 'Target', left: 0, limit: 3000, state: 'hit' }]);
  });

  it('refuses orders on a locked account with a reason naming the lock', () => {
    const m = mk();
    const id = propAccount(m, { dailyLossLimit: 100, lockOnLoss: true });
    m.update(id, { name: 'Eval 1' });
    m.trade('AAPL', 'buy', 10, 500);
    m.mark('AAPL', 489);
    expect(m.placeOrder('AAPL', 'buy', 1, 480, 'limit')).toBe('');
    expect(m.trade('AAPL', 'buy', 1, 489)).toBe(false);
    const why = 'Account "Eval 1" is locked: daily loss hit. Flat until a new session or a reset.';
    expect(notices).toEqual([
      ['Order blocked', why],
      ['Order blocked', why],
    ]);
    expect(m.pending).toEqual([]);
  });

  it('max fills per day: the fourth fill is refused, a triggered order is removed unfilled, the next day restarts', () => {
    const m = mk();
    const id = propAccount(m, { maxTradesPerDay: 3 });
    m.update(id, { name: 'Cap' });
    m.trade('ES', 'buy', 1, 100);
    m.placeOrder('ES', 'sell', 1, 105, 'limit');
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'buy', 1, 100);
    expect(m.tradesToday(id)).toBe(3);
    const cap = 'Account "Cap" has reached its cap of 3 fills today. Trading resumes tomorrow or after a reset.';
    expect(m.trade('ES', 'buy', 1, 100)).toBe(false);
    expect(m.placeOrder('ES', 'buy', 1, 90, 'limit')).toBe('');
    m.flatten('ES', 100);
    m.trade('ES', 'buy', 1, 100); // refused
    expect(notices.map((n) => n[1])).toEqual([cap, cap, cap]);
    expect(m.active().position('ES').qty).toBe(0);
    // the resting sell limit triggers but may not fill
    m.mark('ES', 106);
    expect(m.pending).toEqual([]);
    expect(m.active().position('ES').qty).toBe(0);
    expect(notices[3][0]).toBe('Order not filled');
    clock = DAY2;
    expect(m.tradesToday(id)).toBe(0);
    expect(m.trade('ES', 'buy', 1, 100)).toBe(true);
    expect(m.tradesToday(id)).toBe(1);
  });

  it('editing the start balance moves the peak and day-start equity with it, so nothing breaches', () => {
    const m = mk();
    const id = propAccount(m, { startBalance: 100000, trailingDrawdown: 2500, dailyLossLimit: 1000, lockOnLoss: true });
    m.trade('AAPL', 'buy', 10, 500);
    m.mark('AAPL', 510);
    m.update(id, { rules: { startBalance: 50000 } });
    m.mark('AAPL', 505);
    expect(m.isLocked(id)).toBeUndefined();
    expect(m.view(id)?.rules.map((g) => g.left)).toEqual([2450, 1000]);
  });

  it('a lock lifts at the first price update after local midnight, and on reset', () => {
    const m = mk();
    const id = propAccount(m, { dailyLossLimit: 100, lockOnLoss: true });
    m.trade('AAPL', 'buy', 10, 500);
    m.mark('AAPL', 489);
    expect(m.isLocked(id)).toBeDefined();
    clock = DAY2;
    m.mark('AAPL', 490);
    expect(m.isLocked(id)).toBeUndefined();
    expect(m.day.get(id)).toEqual({ date: '2026-12-6', equity: 49890 });
    m.trade('AAPL', 'buy', 10, 490);
    m.mark('AAPL', 479);
    expect(m.isLocked(id)).toBeDefined();
    m.reset(id);
    expect([m.isLocked(id), m.peak.get(id), m.day.has(id), m.view(id)?.summary.balance]).toEqual([
      undefined,
      50000,
      false,
      50000,
    ]);
  });
});
