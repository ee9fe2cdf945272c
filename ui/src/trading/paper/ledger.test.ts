// @vitest-environment jsdom
// Ledger rows for the pages: newest first with the running balance.
import { beforeEach, describe, expect, it } from 'vitest';
import type { SettingsBag } from '../paperSettings';

import { DAY1, lostOnFees, setUpBrokerHarness } from './testkit';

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

const cents = (n: number) => Math.round(n * 100) / 100;

describe('ledger', () => {
  it('rows come newest first, each net of its own fees and with the balance the account had after it', () => {
    settings = {};
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'sell', 1, 102);
    m.trade('ES', 'sell', 1, 102);
    m.trade('ES', 'buy', 1, 101);
    const rows = m.activeLedger();
    expect(rows.map((r) => [r.side, r.pnl, r.fees, r.balanceAfter])).toEqual([
      ['short', 45, 5, 100_000 + 150 - 10],
      ['long', 95, 5, 100_000 + 100 - 5],
    ]);
  });

  it('a session that lost $25 on $35 of fees reads as that loss, from the start balance on', () => {
    settings = {};
    const m = mk();
    lostOnFees(m);
    const rows = m.activeLedger();
    const summary = m.activeView()!.summary;
    expect(cents(summary.realizedPnl)).toBe(-25);
    expect(cents(rows.reduce((a, r) => a + r.pnl, 0))).toBe(-25);
    expect(cents(rows.reduce((a, r) => a + r.fees, 0))).toBe(35);
    expect(cents(rows[0].balanceAfter)).toBe(99_975);
    const oldest = rows[rows.length - 1];
    expect(cents(oldest.balanceAfter - oldest.pnl)).toBe(100_000);
    expect(rows.map((r) => cents(r.balanceAfter))).toEqual([99_975, 99_980, 99_985, 99_990, 99_995, 100_000, 100_015]);
  });

  it('a partial exit or a reversal takes every fee paid so far, so the rows add up to the realized result', () => {
    settings = {};
    const m = mk();
    m.trade('ES', 'buy', 4, 100); // $10 of fees
    m.trade('ES', 'sell', 1, 101); // $2.50
    let rows = m.activeLedger();
    expect(rows.map((r) => [r.pnl, r.fees, r.balanceBefore, r.balanceAfter])).toEqual([
      [50 - 12.5, 12.5, 100_000, 100_000 + 50 - 12.5],
    ]);
    m.trade('ES', 'sell', 5, 102); // closes 3, opens short 2: $12.50
    rows = m.activeLedger();
    expect(rows.map((r) => [r.pnl, r.fees, r.balanceAfter])).toEqual([
      [300 - 12.5, 12.5, 100_000 + 350 - 25],
      [50 - 12.5, 12.5, 100_000 + 50 - 12.5],
    ]);
    m.trade('ES', 'buy', 2, 101); // $5
    rows = m.activeLedger();
    expect(rows[0]).toMatchObject({ pnl: 100 - 5, fees: 5, balanceAfter: 100_000 + 450 - 30 });
    expect(rows.reduce((a, r) => a + r.pnl, 0)).toBe(m.activeView()!.summary.realizedPnl);
  });

  it('survives a reload: the fees of an open position and of each row are stored', () => {
    settings = {};
    const m = mk();
    m.trade('ES', 'buy', 2, 100);
    const again = mk();
    again.trade('ES', 'sell', 2, 101);
    expect(again.activeLedger()[0]).toMatchObject({ pnl: 100 - 10, fees: 10, balanceAfter: 100_000 + 100 - 10 });
  });
});
