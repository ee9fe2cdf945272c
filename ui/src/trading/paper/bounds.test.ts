// @vitest-environment jsdom
// Quantities and prices past the paper bound are refused with a reason, before a product of
// them can overflow to Infinity (stored as null, which a reload would drop from the balance).
import { beforeEach, describe, expect, it } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import type { PaperAccounts } from './manager';
import { DAY1, setUpBrokerHarness } from './testkit';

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

const HUGE = 1e300;
const QTY_TEXT = 'Quantity 1e+300 is more than the largest paper quantity, 1,000,000,000.';
const PRICE_TEXT = 'Price 1e+300 is more than the largest paper price, 1,000,000,000.';

// Each row starts from a long 1 ES @ 100 with a resting sell limit at 120 (its id is passed).
const rows: [string, (m: PaperAccounts, orderId: string) => unknown, string][] = [
  ['market trade quantity', (m) => m.trade('ES', 'buy', HUGE, 100), QTY_TEXT],
  ['market trade price', (m) => m.trade('ES', 'buy', 1, HUGE), PRICE_TEXT],
  // A market trade at Infinity has no price to fill at: refusals.test.ts ("Order blocked").
  ['resting order quantity', (m) => m.placeOrder('ES', 'buy', HUGE, 90, 'limit'), QTY_TEXT],
  ['resting order price', (m) => m.placeOrder('ES', 'sell', 1, HUGE, 'limit'), PRICE_TEXT],
  ['attached take-profit', (m) => m.placeOrder('ES', 'buy', 1, 90, 'limit', { bracketTp: HUGE }), PRICE_TEXT],
  ['trailing distance', (m) => m.placeOrder('ES', 'sell', 1, 90, 'stop', { trail: HUGE }), PRICE_TEXT],
  ['repriced order', (m, id) => m.updateOrder(id, HUGE, 'limit'), PRICE_TEXT],
  ['resized order', (m, id) => m.updateOrderQty(id, HUGE), QTY_TEXT],
  ['order exit', (m, id) => m.setOrderBracket(id, 'tp', HUGE), PRICE_TEXT],
  ['protective pair quantity', (m) => m.placeBracket('ES', 'sell', HUGE, 120, 80), QTY_TEXT],
  ['protective pair target', (m) => m.placeBracket('ES', 'sell', 1, HUGE, 80), PRICE_TEXT],
  ['moved target', (m) => m.setTarget('ES', HUGE), PRICE_TEXT],
  ['flatten price', (m) => m.flatten('ES', HUGE), PRICE_TEXT],
];
// A quantity that is no number above 0 is refused aloud too, never dropped silently.
const QTY_REFUSED = 'Order quantity must be a positive number.';
for (const qty of [NaN, 0, -1]) {
  rows.push(
    [`market trade of ${qty}`, (m) => m.trade('ES', 'buy', qty, 100), QTY_REFUSED],
    [`resting order of ${qty}`, (m) => m.placeOrder('ES', 'buy', qty, 90, 'limit'), QTY_REFUSED],
    [`resize to ${qty}`, (m, id) => m.updateOrderQty(id, qty), QTY_REFUSED],
  );
}

describe('paper quantity and price bounds', () => {
  it.each(rows)('refuses a %s with a reason and changes nothing', (_name, act, text) => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    const orderId = m.placeOrder('ES', 'sell', 1, 120, 'limit');
    const before = JSON.stringify(m.snapshot());
    notices.length = 0;
    act(m, orderId);
    expect(notices).toEqual([['Order refused', text]]);
    expect(JSON.stringify(m.snapshot())).toBe(before);
    expect(mk().activeView()?.summary.balance).toBe(m.activeView()?.summary.balance);
  });

  it('accepts the bound itself, and the balance survives a reload', () => {
    const m = mk();
    m.trade('ES', 'buy', 1e9, 1e9);
    m.trade('ES', 'sell', 1e9, 1e9 - 1);
    expect(notices).toEqual([]);
    const balance = m.activeView()?.summary.balance;
    expect(Number.isFinite(balance)).toBe(true);
    expect(mk().activeView()?.summary.balance).toBe(balance);
  });

  it('ignores a streamed price beyond the bound', () => {
    const m = mk();
    m.trade('ES', 'buy', 1e9, 100);
    m.mark('ES', HUGE);
    expect(m.active().markOf('ES')).toBe(100);
    expect(Number.isFinite(m.activeView()?.summary.equity)).toBe(true);
    expect(notices).toEqual([]);
  });
});
