// @vitest-environment jsdom
// The review figures over a real paper account with fees on: the balance curve starts at the
// start balance, each of its points is a balance the account had, and the total is the
// account's own realized result net of every fee.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PaperAccounts } from '../../trading/paper';
import { setSettingsReader } from '../../trading/paperSettings';
import { balanceCurve, stats } from './perf';

let clock = Date.UTC(2026, 2, 16, 15, 0);
let m: PaperAccounts;
beforeEach(() => {
  localStorage.clear();
  setSettingsReader(() => ({ paperFees: true, paperBalance: '100000' }));
  m = new PaperAccounts({ storage: null, now: () => clock });
});
afterEach(() => {
  m.dispose();
  setSettingsReader(null);
});

type Step = (m: PaperAccounts) => void;
const at = (symbol: string, side: 'buy' | 'sell', qty: number, price: number): Step => {
  return (a) => {
    clock += 60_000;
    a.trade(symbol, side, qty, price);
  };
};
/** Two resting sells of 1 that one price fills in the same millisecond. */
const twoExitsAt = (price: number): Step => {
  return (a) => {
    a.placeOrder('ES', 'sell', 1, price, 'limit');
    a.placeOrder('ES', 'sell', 1, price, 'limit');
    clock += 60_000;
    a.mark('ES', price);
  };
};

// ES: $50 a point, $2.50 a contract a side; NQ: $20 a point, $2.50 a contract a side.
describe('the review figures agree with the account', () => {
  it.each([
    [
      'a reversal first',
      [at('ES', 'buy', 2, 5000), at('ES', 'sell', 4, 5001), at('ES', 'buy', 2, 5000)],
      [100_000, 100_085, 100_180],
    ],
    [
      'a partial close first',
      [at('ES', 'buy', 2, 5000), at('ES', 'sell', 1, 5001), at('ES', 'sell', 1, 5002)],
      [100_000, 100_042.5, 100_140],
    ],
    [
      'two resting exits filled in the same millisecond',
      [at('ES', 'buy', 2, 5000), twoExitsAt(5011)],
      [100_000, 100_542.5, 101_090],
    ],
    [
      'another contract opened before the first close',
      [at('ES', 'buy', 1, 5000), at('NQ', 'buy', 1, 20_000), at('ES', 'sell', 1, 5001), at('NQ', 'sell', 1, 20_001)],
      [100_000, 100_042.5, 100_060],
    ],
  ] as const)('%s', (_name, steps, balances) => {
    for (const step of steps) step(m);
    const rows = m.activeLedger();
    const summary = m.activeView()!.summary;
    const curve = balanceCurve(rows)!;
    expect(curve.points.map((p) => p.balance)).toEqual(balances);
    expect(curve.last).toBeGreaterThan(curve.first);
    expect(summary.balance).toBeCloseTo(balances[balances.length - 1], 9);
    expect(stats(rows).totalPnl).toBeCloseTo(summary.realizedPnl, 9);
  });
});
