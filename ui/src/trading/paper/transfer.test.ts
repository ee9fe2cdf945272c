// @vitest-environment jsdom
// The stored form: export, import and the tolerant load.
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

describe('stored form, export and import', () => {
  it('exports and imports; a bad import changes nothing', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.placeOrder('ES', 'sell', 1, 110, 'limit');
    const text = m.exportJSON();
    expect(text).toContain('\n  "metas"');
    const other = mk({ storage: null });
    expect(other.importJSON('nope')).toBe(false);
    expect(other.importJSON('{"metas":[]}')).toBe(false);
    expect(other.active().openSymbols()).toEqual([]);
    expect(other.importJSON(text)).toBe(true);
    expect(other.snapshot()).toEqual(m.snapshot());
  });

  it('drops stored orders of accounts that do not exist and fills gaps with defaults', () => {
    const m = mk({ storage: null });
    expect(
      m.loadData({
        metas: [{ id: 'x', name: 'X', rules: { startBalance: 10 } }],
        pending: [
          { id: 'o1', accountId: 'gone', symbol: 'ES', side: 'buy', qty: 1, price: 1, kind: 'limit' },
          { id: 'o2', accountId: 'x', symbol: 'ES', side: 'buy', qty: 1, price: 1, kind: 'limit' },
          { id: 'o3', accountId: 'x', symbol: 'ES', side: 'buy', qty: 1, price: Infinity, kind: 'limit' },
        ],
      }),
    ).toBe(true);
    expect(m.pending.map((o) => o.id)).toEqual(['o2']);
    expect([m.getActiveId(), m.copyMode, m.peak.size]).toEqual(['x', false, 0]);
  });
});
