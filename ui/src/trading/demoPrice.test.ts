// @vitest-environment jsdom
// No order is priced from demo bars: while a chart draws CL's demo bars because its source
// refuses, the panels have no price to trade at and the paper broker fills nothing, on any
// route; once the source serves, CL trades at the source's price again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onNotify } from '../alerts/notify';
import { FakeShell } from '../bridge/testShell';
import { findInstrument, type Candle, type Instrument } from '../market/instruments';
import { chartData, demoPriceReason, resetMarketDataForTests } from '../market/marketData';
import { setMarketSettingsReader } from '../market/marketSettings';
import { setDataStatus } from '../market/status';
import { FLAT, type BrokerAdapter } from './orders';
import { paperAccounts } from './paper';
import { setSettingsReader, type SettingsBag } from './paperSettings';
import { orderRouter, resetRouterForTests, setAdapters } from './router';

const CL = findInstrument('CL') as Instrument;
const real: Candle[] = [60, 61].map((c, i) => ({
  time: 1_700_000_040 + 60 * i,
  open: 70 + i,
  high: 70.5 + i,
  low: 69.5 + i,
  close: 70.25 + i,
  volume: 10,
}));

let settings: SettingsBag = {};
let notices: [string, string][] = [];
let stop = () => {};
let serves = false;

beforeEach(() => {
  localStorage.clear();
  resetMarketDataForTests();
  resetRouterForTests();
  setDataStatus('sim');
  settings = { paperFees: false, activeBroker: 'paper' };
  setSettingsReader(() => settings);
  setMarketSettingsReader(() => ({ activeBroker: String(settings.activeBroker) }));
  notices = [];
  stop = onNotify((t, x) => notices.push([t, x]));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  paperAccounts.reset(paperAccounts.getActiveId());
  serves = false;
  new FakeShell({
    oauth_connected: false,
    rithmic_connected: false,
    alpaca_connected: false,
    load_history: () => {
      if (!serves) throw 'no history for CL.v.0 (databento entitlement lapsed (requests paused; probing every 10m))';
      return real;
    },
  }).install();
});

afterEach(() => {
  stop();
  delete window.__LODE__;
  resetRouterForTests();
  setAdapters([]);
  setSettingsReader(null);
  setMarketSettingsReader(null);
  vi.restoreAllMocks();
});

describe('a chart drawing demo bars for a source that refuses', () => {
  it('gives the panels no price and the paper broker no fill, until the source serves', async () => {
    const d = chartData(CL);
    const demo = await d.loadHistory();
    expect(d.isDemo()).toBe(true);
    const demoClose = demo[demo.length - 1].close;
    expect(d.lastPrice()).toBeUndefined();
    const why = demoPriceReason('CL');
    expect(why).toBe('the chart shows demo bars until Databento serves CL; demo prices are never traded');

    // The book drawn around the demo bars says its prices are a picture.
    const book = await d.loadBook();
    expect(book.demoPrice).toBe(why);
    expect(orderRouter.noPriceReason('CL', book)).toBe(why);
    expect(orderRouter.priceOf('CL', book.last)).toBeUndefined();

    // Every way a market fill could be asked for is refused, with the reason told.
    orderRouter.trade('CL', 'buy', 1, demoClose);
    expect(paperAccounts.trade('CL', 'buy', 1, demoClose)).toBe(false);
    paperAccounts.flatten('CL', demoClose);
    expect(paperAccounts.active().position('CL').qty).toBe(0);
    expect(paperAccounts.activeView()?.summary.realizedPnl).toBe(0);
    expect(notices).toEqual([
      ['Order blocked', `No price to trade CL at: ${why}.`],
      ['Order blocked', `No price to trade CL at: ${why}.`],
    ]);

    // A brokerage hears nothing of a market order either.
    const calls: string[] = [];
    setAdapters([
      {
        name: 'tastytrade',
        label: 'tastytrade',
        position: () => ({ ...FLAT }),
        pendingFor: () => [],
        connected: async () => true,
        market: async (...a: unknown[]) => (calls.push(`market ${a.join(' ')}`), true),
      } as unknown as BrokerAdapter,
    ]);
    settings.activeBroker = 'tastytrade';
    orderRouter.trade('CL', 'buy', 1, demoClose);
    expect(calls).toEqual([]);
    settings.activeBroker = 'paper';
    setAdapters([]);

    // The source serves: its price is the price, and the box trades at it.
    serves = true;
    await d.loadHistory();
    expect(demoPriceReason('CL')).toBeUndefined();
    const live = await d.loadBook();
    expect(live.demoPrice).toBeUndefined();
    expect(orderRouter.priceOf('CL', live.last)).toBe(71.25);
    orderRouter.trade('CL', 'buy', 1, 71.26);
    expect(paperAccounts.active().position('CL')).toMatchObject({ qty: 1, avg: 71.26 });
  });

  it('lets go of the symbol when the chart goes, and never holds one outside the shell', async () => {
    const d = chartData(CL);
    await d.loadHistory();
    expect(demoPriceReason('CL')).toBeDefined();
    d.dispose();
    expect(demoPriceReason('CL')).toBeUndefined();

    delete window.__LODE__;
    const browser = chartData(CL);
    await browser.loadHistory();
    expect(browser.isDemo()).toBe(true);
    expect(demoPriceReason('CL')).toBeUndefined();
    expect(browser.lastPrice()).toBeDefined();
  });
});
