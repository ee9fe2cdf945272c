// @vitest-environment jsdom
// The window's order routing: charts' prices reach the router, and the router re-reads the
// active broker when the setting changes or a broker connects.
import { afterEach, describe, expect, it } from 'vitest';
import { markFromChart } from '../chart/chartLive';
import { resetSettingsForTests, updateSettings } from '../settings/store';
import { onBrokerChange } from '../trading/orders';
import { adapters, lastSeenPrice, resetRouterForTests } from '../trading/router';
import { installOrderRouting } from './orderRouting';

let uninstall = () => {};
afterEach(() => {
  uninstall();
  resetRouterForTests();
  resetSettingsForTests();
});

describe('order routing wiring', () => {
  it('registers the five adapters, takes chart prices, and re-reads the broker on change', () => {
    uninstall = installOrderRouting();
    expect(adapters().map((a) => a.name)).toEqual(['alpaca', 'kraken', 'tastytrade', 'coinbase', 'rithmic']);
    markFromChart('ES', 5012.25);
    expect(lastSeenPrice('ES')).toBe(5012.25);
    let fired = 0;
    const off = onBrokerChange(() => fired++);
    updateSettings({ activeBroker: 'alpaca' });
    updateSettings({ activeBroker: 'alpaca' });
    window.dispatchEvent(new Event('lodestone:broker-conn-changed'));
    off();
    expect(fired).toBe(2);
    uninstall();
    markFromChart('ES', 1);
    expect(lastSeenPrice('ES')).toBe(5012.25);
    expect(adapters()).toEqual([]);
  });
});
