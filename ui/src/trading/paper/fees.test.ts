// @vitest-environment jsdom
// Simulated commissions per instrument class, and none with paper fees off.
import { beforeEach, describe, expect, it } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import { feeFor } from './fees';
import { DAY1, setUpBrokerHarness } from './testkit';

let settings: SettingsBag = {};
let clock = 0;
beforeEach(() => {
  clock = DAY1;
  settings = { paperFees: false };
});
setUpBrokerHarness(
  () => settings,
  () => clock,
);

describe('fees', () => {
  it.each([
    ['ES', 1, 5000, 'taker', 2.5],
    ['MES', 1, 5000, 'taker', 0.85],
    ['MBT', 2, 60000, 'taker', 1.7],
    ['PF_XBTUSD', 0.1, 60000, 'taker', 3],
    ['PF_XBTUSD', 0.1, 60000, 'maker', 1.2],
    ['kraken:PF_FOO', 1, 100, 'taker', 0.05],
    ['tt:BTC/USD', 1, 1000, 'maker', 0.2],
    ['AAPL', 100, 200, 'taker', 0],
    ['EURUSD', 2, 1.1, 'taker', 5],
  ] as const)('%s %d @ %d (%s) costs $%d', (sym, qty, price, liq, fee) => {
    settings = {};
    expect(feeFor(sym, qty, price, liq)).toBeCloseTo(fee, 10);
  });

  it('charges nothing with paper fees off', () => {
    settings = { paperFees: false };
    expect(feeFor('ES', 10, 5000, 'taker')).toBe(0);
  });
});
