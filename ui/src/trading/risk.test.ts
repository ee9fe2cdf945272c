// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  RISK_DEFAULTS,
  checkRisk,
  dayKey,
  formatCount,
  formatValue,
  lockReasonFor,
  riskLimits,
  ruleGauges,
  type RiskContext,
  type RiskOrder,
} from './risk';

const ctx = (c: Partial<RiskContext> = {}): RiskContext => ({ positionQty: 0, limits: { ...RISK_DEFAULTS }, ...c });
const ONES = { maxOrderQty: 1, maxPositionQty: 1, priceBandPct: 1, maxOrderUsd: 1, maxPositionUsd: 1 };

describe('checkRisk', () => {
  const blocked: [string, RiskOrder, RiskContext, string][] = [
    ['bad quantity', { side: 'buy', qty: 0, kind: 'market' }, ctx(), 'Order quantity must be a positive number.'],
    ['NaN quantity', { side: 'buy', qty: NaN, kind: 'market' }, ctx(), 'Order quantity must be a positive number.'],
    [
      'order too large',
      { side: 'buy', qty: 60, kind: 'market' },
      ctx(),
      'Order of 60 contracts exceeds your 50 contracts per-order limit. Raise it in Settings if this is intended.',
    ],
    [
      'position too large',
      { side: 'buy', qty: 30, kind: 'market' },
      ctx({ positionQty: 80 }),
      'This would take your position to 110 contracts, past your 100 contracts limit. Raise it in Settings if this is intended.',
    ],
    [
      'share order value',
      { side: 'buy', qty: 150, kind: 'market' },
      ctx({ unit: 'share', mark: 200 }),
      'Order of $30,000 exceeds your $25,000 per-order value limit. Raise it in Settings if this is intended.',
    ],
    [
      'shares without a mark use quantity limits',
      { side: 'buy', qty: 150, kind: 'market' },
      ctx({ unit: 'share' }),
      'Order of 150 shares exceeds your 50 shares per-order limit. Raise it in Settings if this is intended.',
    ],
    [
      'coin position value',
      { side: 'buy', qty: 0.3, kind: 'market' },
      ctx({ unit: 'coin', mark: 60000, positionQty: 0.6 }),
      'This would take your position to $54,000, past your $50,000 position value limit. Raise it in Settings if this is intended.',
    ],
    [
      'price band',
      { side: 'buy', qty: 1, kind: 'limit', price: 88 },
      ctx({ mark: 100 }),
      'Price 88 is 12.0% from the market (100), past your 10% limit. Check the price, or raise the limit in Settings.',
    ],
    [
      'reversal is tested as a new position',
      { side: 'sell', qty: 15, kind: 'market' },
      ctx({ positionQty: 10, limits: { ...RISK_DEFAULTS, maxOrderQty: 20, maxPositionQty: 4 } }),
      'This would take your position to 5 contracts, past your 4 contracts limit. Raise it in Settings if this is intended.',
    ],
    [
      'one lot is singular',
      { side: 'buy', qty: 2, kind: 'market' },
      ctx({ unit: 'lot', limits: { ...RISK_DEFAULTS, maxOrderQty: 1 } }),
      'Order of 2 lots exceeds your 1 lot per-order limit. Raise it in Settings if this is intended.',
    ],
  ];
  it.each(blocked)('blocks: %s', (_name, order, c, reason) => {
    expect(checkRisk(order, c)).toEqual({ ok: false, reason });
  });

  const allowed: [string, RiskOrder, RiskContext][] = [
    ['market order ignores the band', { side: 'buy', qty: 1, kind: 'market' }, ctx({ mark: 100 })],
    ['within the band', { side: 'buy', qty: 1, kind: 'limit', price: 91 }, ctx({ mark: 100 })],
    [
      'reducing sell 10 of long 10',
      { side: 'sell', qty: 10, kind: 'limit', price: 1 },
      ctx({ positionQty: 10, mark: 100, limits: ONES }),
    ],
    ['reducing sell 4 of long 10', { side: 'sell', qty: 4, kind: 'market' }, ctx({ positionQty: 10, limits: ONES })],
    [
      'a limit of 0 is off',
      { side: 'buy', qty: 1000, kind: 'stop', price: 500 },
      ctx({
        mark: 100,
        limits: { maxOrderQty: 0, maxPositionQty: 0, priceBandPct: 0, maxOrderUsd: 0, maxPositionUsd: 0 },
      }),
    ],
  ];
  it.each(allowed)('allows: %s', (_name, order, c) => {
    expect(checkRisk(order, c)).toEqual({ ok: true });
  });

  it('formats values and counts', () => {
    expect([formatValue(25000), formatValue(1234567.6), formatCount(1, 'contract'), formatCount(0.5, 'coin')]).toEqual([
      '$25,000',
      '$1,234,568',
      '1 contract',
      '0.5 coins',
    ]);
  });

  it('reads limits from the settings, the default where one is absent', () => {
    expect(riskLimits({ maxOrderQty: '5', priceBandPct: 0, maxOrderUsd: null, maxPositionUsd: 'x' })).toEqual({
      ...RISK_DEFAULTS,
      maxOrderQty: 5,
      priceBandPct: 0,
    });
  });
});

describe('prop rule figures', () => {
  const rules = { startBalance: 50000, trailingDrawdown: 2500, dailyLossLimit: 1000, profitTarget: 3000 };
  it.each([
    [{ equity: 48500, peak: 51000, dayStartEquity: 48500 }, ['drawdown', 0, 'breach']],
    [{ equity: 50000, peak: 52100, dayStartEquity: 50000 }, ['drawdown', 400, 'warn']],
    [{ equity: 49100, peak: 50000, dayStartEquity: 50000 }, ['daily', 100, 'warn']],
    [{ equity: 51000, peak: 51000, dayStartEquity: 50000 }, ['daily', 1000, 'ok']],
    [{ equity: 53000, peak: 53000 }, ['target', 0, 'hit']],
    [{ equity: 50500, peak: 50500 }, ['target', 2500, 'ok']],
  ])('gauge at %j', (f, [key, left, state]) => {
    const g = ruleGauges(rules, f).find((x) => x.key === key);
    expect(g).toMatchObject({ left, state });
  });

  it('shows only the rules that are on, in order', () => {
    expect(ruleGauges(rules, { equity: 50000 }).map((g) => g.label)).toEqual(['Drawdown', 'Daily loss', 'Target']);
    expect(ruleGauges({ startBalance: 1, profitTarget: -5, trailingDrawdown: 0 }, { equity: 1 })).toEqual([]);
  });

  it.each([
    [
      'daily loss wins over drawdown',
      { ...rules, lockOnLoss: true },
      { equity: 49000, peak: 51500, dayStartEquity: 50000 },
      'daily-loss',
    ],
    ['drawdown', { ...rules, lockOnLoss: true }, { equity: 48500, peak: 51000, dayStartEquity: 48600 }, 'drawdown'],
    ['target', { ...rules, lockOnTarget: true }, { equity: 53000, peak: 53000, dayStartEquity: 53000 }, 'target'],
    ['no flags, no lock', rules, { equity: 40000, peak: 51000, dayStartEquity: 50000 }, undefined],
    [
      'target needs its flag',
      { ...rules, lockOnLoss: true },
      { equity: 60000, peak: 60000, dayStartEquity: 60000 },
      undefined,
    ],
  ])('lock reason: %s', (_n, r, f, want) => {
    expect(lockReasonFor(r, f)).toBe(want);
  });

  it('writes the day key without zero padding', () => {
    expect(dayKey(new Date(2026, 11, 5, 23, 59))).toBe('2026-12-5');
    expect(dayKey(new Date(2027, 0, 9))).toBe('2027-1-9');
  });
});
