// @vitest-environment jsdom
// No order is priced from demo bars: while a chart draws CL's demo bars because its source
// refuses, the panels have no price to trade at and no order is placed, moved or filled at
// one, on any route; once the source serves, CL trades at the source's price again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onNotify } from '../alerts/notify';
import { FakeShell } from '../bridge/testShell';
import { findInstrument, type Candle, type Instrument } from '../market/instruments';
import { chartData, demoPriceReason, noRealPriceText, resetMarketDataForTests } from '../market/marketData';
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
  for (const o of paperAccounts.allPending()) paperAccounts.cancelOrder(o.id);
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
        market: async (...a: unknown[]) => (calls.push(`market ${a.join(' ')}`), 'sent'),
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

/** What the active paper account holds of CL: its position, its resting orders and its realized result. */
const held = () => ({
  position: paperAccounts.active().position('CL'),
  pending: paperAccounts.pendingFor('CL'),
  realized: paperAccounts.activeView()?.summary.realizedPnl,
});

describe('every way to price an order while CL shows demo bars', () => {
  // Long 1 at 71.25 and a buy limit at 70, both from the source's own price before it
  // stopped serving; then the chart can only draw demo bars.
  let entry = '';
  let why = '';
  beforeEach(async () => {
    expect(paperAccounts.trade('CL', 'buy', 1, 71.25)).toBe(true);
    entry = paperAccounts.placeOrder('CL', 'buy', 1, 70, 'limit');
    expect(entry).not.toBe('');
    await chartData(CL).loadHistory();
    why = demoPriceReason('CL') as string;
    expect(why).toBeDefined();
    notices = [];
  });

  // [the way, its call, the notice's title]; every price is one the same call takes on real prices.
  const ways: [string, () => unknown, string][] = [
    ['quick-trade buy', () => orderRouter.trade('CL', 'buy', 1, 71.26), 'Order blocked'],
    [
      'chart menu order (its risk check)',
      () =>
        orderRouter.riskCheck('CL', { side: 'buy', qty: 1, price: 71, kind: 'limit' }, { positionQty: 1, mark: 71.25 }),
      'Order blocked',
    ],
    ['ladder click', () => orderRouter.placeOrder('CL', 'sell', 1, 72, 'limit'), 'Order blocked'],
    ['paper order placed directly', () => paperAccounts.placeOrder('CL', 'buy', 1, 71, 'limit'), 'Order blocked'],
    ['order line dragged (its reprice check)', () => orderRouter.repriceCheck('CL', entry, 70.5), 'Order not moved'],
    ['order repriced through the router', () => orderRouter.updateOrder('CL', entry, 70.5, 'limit'), 'Order not moved'],
    [
      'order line dropped on the paper broker',
      () => paperAccounts.updateOrder(entry, 70.5, 'limit'),
      'Order not moved',
    ],
    [
      'size change in the editor or pop-up (its risk check)',
      () => orderRouter.riskCheck('CL', { side: 'buy', qty: 2, price: 70, kind: 'limit' }),
      'Order blocked',
    ],
    ["position's TP grip dragged", () => paperAccounts.setTarget('CL', 75), 'Order not moved'],
    ["position's SL grip dragged", () => paperAccounts.setStop('CL', 65), 'Order not moved'],
    ["order's TP grip dragged", () => paperAccounts.setOrderBracket(entry, 'tp', 75), 'Exit not set'],
    ['protective pair placed', () => paperAccounts.placeBracket('CL', 'sell', 1, 75, 65), 'Exit not set'],
  ];

  it.each(ways)('%s is refused with the reason, and nothing changes', (_way, run, title) => {
    const before = held();
    const answer = run();
    expect(answer === undefined || answer === false || answer === '').toBe(true);
    expect(held()).toEqual(before);
    expect(notices).toEqual([[title, noRealPriceText('CL', why)]]);
  });

  it('leaves cancelling alone: a resting order can always be taken off', () => {
    orderRouter.cancelOrder(entry);
    expect(paperAccounts.pendingFor('CL')).toEqual([]);
    expect(notices).toEqual([]);
  });
});

describe('a keyless newcomer who then adds a key', () => {
  it('gets no order at a demo price; once the source serves, its own price trades and nothing made up fills', async () => {
    // No key: the history command refuses and the chart draws demo bars.
    const noKey = () => {
      if (!serves) throw 'no history for CL.v.0';
      return [{ time: 1_700_000_040, open: 72.2, high: 72.3, low: 72.1, close: 72.26, volume: 10 }];
    };
    new FakeShell({
      oauth_connected: false,
      rithmic_connected: false,
      alpaca_connected: false,
      load_history: noKey,
    }).install();
    const demoChart = chartData(CL);
    const demo = await demoChart.loadHistory();
    expect(demoChart.isDemo()).toBe(true);
    const demoClose = demo[demo.length - 1].close;
    const start = paperAccounts.activeView()?.summary.balance;

    // The chart menu's order and a ladder click, at the demo close: nothing rests.
    const order = { side: 'buy' as const, qty: 1, price: demoClose, kind: 'limit' as const };
    if (orderRouter.riskCheck('CL', order, { positionQty: 0, mark: paperAccounts.active().markOf('CL') }))
      paperAccounts.placeOrder('CL', 'buy', 1, demoClose, 'limit');
    orderRouter.placeOrder('CL', 'buy', 1, demoClose, 'limit');
    expect(paperAccounts.pendingFor('CL')).toEqual([]);

    // A key is saved: the chart loads again (a new data object) and the source serves.
    serves = true;
    demoChart.dispose();
    const real = chartData(CL);
    await real.loadHistory();
    expect(real.isDemo()).toBe(false);
    expect(orderRouter.noPriceReason('CL')).toBeUndefined();

    // The source trades at 72.26: nothing fills, the account is as it was.
    orderRouter.mark('CL', 72.26);
    expect(held()).toMatchObject({ position: { qty: 0 }, pending: [], realized: 0 });
    expect(paperAccounts.activeView()?.summary.balance).toBe(start);

    // Now the source's price is the price: a buy limit under it rests and fills at its own price.
    orderRouter.placeOrder('CL', 'buy', 1, 72, 'limit');
    expect(paperAccounts.pendingFor('CL')).toHaveLength(1);
    orderRouter.mark('CL', 71.99);
    expect(paperAccounts.active().position('CL')).toMatchObject({ qty: 1, avg: 72 });
    real.dispose();
  });
});
