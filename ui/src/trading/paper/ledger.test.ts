// @vitest-environment jsdom
// Ledger rows for the pages: newest first with the running balance.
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

describe('ledger', () => {
  it('writes ledger rows newest first with the running balance and no fees attributed', () => {
    settings = {};
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'sell', 1, 102);
    m.trade('ES', 'sell', 1, 102);
    m.trade('ES', 'buy', 1, 101);
    const rows = m.activeLedger();
    expect(rows.map((r) => [r.side, r.pnl, r.balanceAfter])).toEqual([
      ['short', 50, 100_000 + 150 - 10],
      ['long', 100, 100_000 + 100 - 10],
    ]);
  });
});
