// @vitest-environment jsdom
// The five brokerage adapters against a scripted desktop shell: what each router call sends,
// how broker records become positions and working orders, and what the user is told.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onNotify } from '../alerts/notify';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';
import { notSavedSeen, onNotSaved } from '../kit/persist';
import { setSettingsReader, type SettingsBag } from '../trading/paperSettings';
import type { NetPosition, Side } from '../trading/orders';
import { activeAdapter, orderRouter, resetRouterForTests, setAdapters } from '../trading/router';
import { createAdapters } from './adapters';
import { alpacaLimitPrice } from './alpaca/adapter';
import { BASIS_KEY, coinbaseProduct, foldFill, PENDING_KEY, readBasis } from './coinbase/adapter';
import type { RithmicTracker, TrackedOrder } from './rithmic/tracker';
import { futuresRoot } from './tastytrade/adapter';

type Answer = (args: Record<string, unknown>) => unknown;
let answers: Record<string, Answer> = {};
let settings: SettingsBag = {};
let notices: [string, string][] = [];
let stopNotices = () => {};
let shim: ReturnType<typeof installTestShim>;

function fakeTracker(): RithmicTracker & {
  orders: TrackedOrder[];
  pos: Record<string, { qty: number; avg: number }>;
  fire(): void;
} {
  const listeners = new Set<() => void>();
  const t = {
    orders: [] as TrackedOrder[],
    pos: {} as Record<string, { qty: number; avg: number }>,
    start: vi.fn(async () => {}),
    workingOrders: (s: string) => t.orders.filter((o) => o.symbol === s),
    order: (id: string) => t.orders.find((o) => o.id === id),
    position: (s: string) => t.pos[s] ?? { qty: 0, avg: 0 },
    holdings: () => Object.entries(t.pos).map(([symbol, p]) => ({ symbol, ...p })),
    heard: () => false,
    tagged: () => undefined,
    inDoubt: () => false,
    contractOf: () => undefined,
    reports: () => 0,
    figured: () => true,
    logins: () => 0,
    confirmedLogin: () => 0,
    restarts: () => 0,
    answered: () => 0,
    noteAsk: () => {},
    asking: () => undefined,
    subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    fire: () => listeners.forEach((l) => l()),
  };
  return t;
}

let tracker = fakeTracker();

function activate(broker: string) {
  settings.activeBroker = broker;
}

const sent = (name: string) => shim.named(name);
const commandNames = () => shim.calls.map((c) => c.name);

beforeEach(() => {
  localStorage.clear();
  settings = { paperFees: false };
  setSettingsReader(() => settings);
  notices = [];
  stopNotices = onNotify((t, x) => notices.push([t, x]));
  answers = {};
  let cids = 0;
  answers.cb_client_order_id = () => `cid-${++cids}`;
  shim = installTestShim(async (name, args) => {
    const a = answers[name];
    if (!a) return null;
    return a(args);
  });
  resetRouterForTests();
  tracker = fakeTracker();
  setAdapters(createAdapters(tracker));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  stopNotices();
  removeTestShim();
  resetRouterForTests();
  setSettingsReader(null);
  vi.restoreAllMocks();
});

const reject = (text: string) => () => Promise.reject(text);

describe('Alpaca', () => {
  it('sends a limit at 187.456 as 187.46 gtc through the router, and a 60 ES order not at all', async () => {
    activate('alpaca');
    orderRouter.placeOrder('AAPL', 'buy', 1, 187.456, 'limit');
    orderRouter.placeOrder('ES', 'buy', 60, 5000, 'limit');
    await flush();
    expect(sent('alpaca_place_order')).toEqual([
      { symbol: 'AAPL', side: 'buy', qty: 1, orderType: 'limit', limitPrice: 187.46, tif: 'gtc' },
    ]);
  });

  it.each([
    [187.456, 187.46],
    [1, 1],
    [0.4567, 0.4567],
    [0.45678, 0.4568],
    [12.345, 12.35],
  ])('limit price %s goes as %s', (price, want) => {
    expect(alpacaLimitPrice(price)).toBe(want);
  });

  it('sends market orders as "day", refuses stops aloud, converts positions and orders', async () => {
    activate('alpaca');
    answers.alpaca_positions = () => [
      { symbol: 'AAPL', qty: 10, side: 'long', avg_entry: 190 },
      { symbol: 'TSLA', qty: 3, side: 'short', avg_entry: 250 },
    ];
    answers.alpaca_orders = () => [
      { id: 'o1', symbol: 'AAPL', side: 'buy', qty: 10, order_type: 'limit', limit_price: 185, stop_price: null },
      { id: 'o2', symbol: 'AAPL', side: 'SELL', qty: 5, order_type: 'stop', limit_price: null, stop_price: null },
    ];
    orderRouter.trade('AAPL', 'buy', 1, 190);
    orderRouter.placeOrder('AAPL', 'buy', 1, 191, 'stop');
    await flush(10);
    expect(sent('alpaca_place_order')).toEqual([
      { symbol: 'AAPL', side: 'buy', qty: 1, orderType: 'market', limitPrice: null, tif: 'day' },
    ]);
    expect(notices).toEqual([['Not sent', 'stop orders is not wired for Alpaca yet — no action taken.']]);
    expect(orderRouter.position('TSLA')).toEqual({ qty: -3, avg: 250 });
    expect(orderRouter.pendingFor('AAPL')).toEqual([
      { id: 'o1', accountId: 'alpaca', symbol: 'AAPL', side: 'buy', qty: 10, price: 185, kind: 'limit' },
      { id: 'o2', accountId: 'alpaca', symbol: 'AAPL', side: 'buy', qty: 5, price: 0, kind: 'stop' },
    ]);
  });
});

describe('Kraken', () => {
  it('shows a negative quantity as a short and stp / take_profit / trailing_stop as stops', async () => {
    activate('kraken');
    answers.kraken_positions = () => [{ symbol: 'PF_XBTUSD', qty: -0.5, side: 'short', avg_entry: 60000 }];
    answers.kraken_orders = () =>
      ['stp', 'take_profit', 'trailing_stop', 'lmt'].map((t, i) => ({
        id: `k${i}`,
        symbol: 'PF_XBTUSD',
        side: 'buy',
        qty: 1,
        order_type: t,
        limit_price: 1,
        stop_price: 2,
      }));
    orderRouter.placeOrder('PF_XBTUSD', 'sell', 0.1, 61000.123, 'limit');
    await flush(10);
    expect(sent('kraken_place_order')).toEqual([
      { symbol: 'PF_XBTUSD', side: 'sell', qty: 0.1, orderType: 'limit', limitPrice: 61000.123 },
    ]);
    expect(orderRouter.position('PF_XBTUSD')).toEqual({ qty: -0.5, avg: 60000 });
    expect(orderRouter.pendingFor('PF_XBTUSD').map((o) => [o.kind, o.price])).toEqual([
      ['stop', 2],
      ['stop', 2],
      ['stop', 2],
      ['limit', 1],
    ]);
  });
});

describe('tastytrade', () => {
  const position = { symbol: '/ESZ5', qty: 2, avg: 5000 };

  it.each([
    ['/ESZ5', 'ES'],
    ['/MESZ25', 'MES'],
    ['/6EH6', '6E'],
    ['AAPL', 'AAPL'],
    ['/BTCUSD', 'BTCUSD'],
    ['/XYZ', 'XYZ'],
  ])('root of %s is %s', (sym, root) => expect(futuresRoot(sym)).toBe(root));

  it('shows /ESZ5 under ES and flattens it as /ESZ5', async () => {
    activate('tastytrade');
    answers.tasty_positions = () => [position];
    answers.tasty_orders = () => [];
    await orderRouter.subscribe(() => {});
    await flush(10);
    expect(orderRouter.position('ES')).toEqual({ qty: 2, avg: 5000 });
    orderRouter.flatten('ES', 5000);
    await flush(10);
    expect(sent('tasty_close_position')).toEqual([{ symbol: '/ESZ5' }]);
  });

  it('two months of one root: each shown with its month and flattened on its own', async () => {
    activate('tastytrade');
    answers.tasty_positions = () => [
      { symbol: '/ESH26', qty: 1, avg: 5100 },
      { symbol: '/ESZ25', qty: -1, avg: 5000 },
    ];
    answers.tasty_orders = () => [
      { id: 'z', symbol: '/ESZ25', side: 'buy', qty: 1, order_type: 'Stop', stop_price: 5050 },
      { id: 'h', symbol: '/ESH26', side: 'sell', qty: 1, order_type: 'Stop', stop_price: 5050 },
    ];
    await orderRouter.subscribe(() => {});
    await flush(10);
    const tasty = createAdapters(tracker)[2];
    await tasty.refresh();
    expect(tasty.holdings()).toEqual([
      { symbol: 'ESH26', qty: 1, avg: 5100 },
      { symbol: 'ESZ25', qty: -1, avg: 5000 },
    ]);
    expect(orderRouter.position('ESH26')).toEqual({ qty: 1, avg: 5100 });
    expect(orderRouter.position('ESZ25')).toEqual({ qty: -1, avg: 5000 });
    expect(orderRouter.pendingFor('ESH26').map((o) => o.id)).toEqual(['h']);
    // The root's chart shows the nearest month, with its orders.
    expect(orderRouter.position('ES')).toEqual({ qty: -1, avg: 5000 });
    expect(orderRouter.pendingFor('ES').map((o) => o.id)).toEqual(['z']);
    orderRouter.flatten('ESH26', 5000);
    await flush(10);
    orderRouter.flatten('ESZ25', 5000);
    await flush(10);
    expect(sent('tasty_close_position')).toEqual([{ symbol: '/ESH26' }, { symbol: '/ESZ25' }]);
  });

  async function withStop(place: (args: Record<string, unknown>) => unknown) {
    activate('tastytrade');
    answers.tasty_positions = () => [position];
    answers.tasty_orders = () => [
      {
        id: 'tp1',
        symbol: '/ESZ5',
        side: 'sell',
        qty: 2,
        order_type: 'Limit',
        limit_price: 5050,
        stop_price: null,
        complex_id: 'cx1',
      },
      {
        id: 'sl1',
        symbol: '/ESZ5',
        side: 'sell',
        qty: 2,
        order_type: 'Stop',
        limit_price: null,
        stop_price: 4950,
        complex_id: 'cx1',
      },
      {
        id: 'other',
        symbol: '/ESZ5',
        side: 'buy',
        qty: 1,
        order_type: 'Limit',
        limit_price: 4900,
        stop_price: null,
        complex_id: null,
      },
    ];
    answers.tasty_place_bracket = place;
    orderRouter.subscribe(() => {});
    await flush(10);
  }

  it('a target change cancels the complex once and places the new pair with the old stop', async () => {
    await withStop(() => null);
    orderRouter.setTarget('ES', 5075);
    await flush(20);
    expect(sent('tasty_cancel_complex')).toEqual([{ id: 'cx1' }]);
    expect(sent('tasty_cancel_order')).toEqual([]);
    expect(sent('tasty_place_bracket')).toEqual([{ symbol: '/ESZ5', exitSide: 'sell', qty: 2, tp: 5075, sl: 4950 }]);
    expect(notices).toEqual([['Bracket placed', 'ES TP 5075 / SL 4950 (tastytrade)']]);
  });

  it('a refused change restores the old pair; refused again, the position is reported unprotected', async () => {
    let n = 0;
    await withStop(() => {
      n++;
      return Promise.reject('insufficient margin');
    });
    orderRouter.setTarget('ES', 5075);
    await flush(20);
    expect(sent('tasty_place_bracket')).toEqual([
      { symbol: '/ESZ5', exitSide: 'sell', qty: 2, tp: 5075, sl: 4950 },
      { symbol: '/ESZ5', exitSide: 'sell', qty: 2, tp: 5050, sl: 4950 },
    ]);
    expect(n).toBe(2);
    expect(notices[0]).toEqual(['bracket failed', 'insufficient margin']);
    expect(notices[1][0]).toBe('POSITION UNPROTECTED');

    notices.length = 0;
    let m = 0;
    answers.tasty_place_bracket = () => (++m === 1 ? Promise.reject('price out of range') : null);
    orderRouter.setStop('ES', 4900);
    await flush(20);
    expect(notices).toEqual([
      ['bracket failed', 'price out of range'],
      ['Bracket restored', 'ES kept its previous exits after the change was rejected'],
    ]);
  });

  it('a failed cancel places nothing', async () => {
    await withStop(() => null);
    answers.tasty_cancel_complex = reject('order not found');
    orderRouter.setTarget('ES', 5075);
    await flush(20);
    expect(sent('tasty_place_bracket')).toEqual([]);
    expect(notices).toEqual([
      ['bracket failed', "couldn't cancel the existing orders on ES — check your working orders before retrying"],
    ]);
  });

  it('a second replacement while the first runs is refused', async () => {
    let release: () => void = () => {};
    await withStop(() => new Promise<null>((r) => (release = () => r(null))));
    orderRouter.setTarget('ES', 5075);
    await flush(10);
    orderRouter.setStop('ES', 4900);
    await flush(10);
    expect(notices).toEqual([['Bracket not changed', 'ES: the previous bracket change is still running.']]);
    release();
    await flush(20);
    expect(sent('tasty_place_bracket')).toHaveLength(1);
    expect(sent('tasty_cancel_complex')).toHaveLength(1);
  });

  it('order notices name side, size, symbol, kind and price', async () => {
    activate('tastytrade');
    orderRouter.mark('AAPL', 190);
    orderRouter.placeOrder('AAPL', 'buy', 3, 195, 'stop');
    orderRouter.trade('AAPL', 'sell', 1, 190);
    await flush(10);
    expect(sent('tasty_place_order')).toEqual([
      { symbol: 'stock:AAPL', side: 'buy', qty: 3, orderType: 'stop', limitPrice: null, stopPrice: 195 },
      { symbol: 'stock:AAPL', side: 'sell', qty: 1, orderType: 'market', limitPrice: null, stopPrice: null },
    ]);
    expect(notices).toEqual([
      ['Order placed', 'buy 3 AAPL stop 195 (tastytrade)'],
      ['Order placed', 'sell 1 AAPL at market (tastytrade)'],
    ]);
  });
});

describe('tastytrade orders and exits', () => {
  async function held(positions: unknown[], orders: unknown[]) {
    activate('tastytrade');
    answers.tasty_positions = () => positions;
    answers.tasty_orders = () => orders;
    orderRouter.subscribe(() => {});
    await flush(10);
  }

  it.each([
    ['Stop', 'stop'],
    ['Stop Limit', 'stop'],
    ['Limit', 'limit'],
    ['Market', 'market'],
  ])('order type %s is a %s order', async (type, kind) => {
    await held(
      [],
      [{ id: 'o1', symbol: '/ESZ5', side: 'buy', qty: 1, order_type: type, limit_price: 1, stop_price: 1 }],
    );
    expect(orderRouter.pendingFor('ES').map((o) => o.kind)).toEqual([kind]);
  });

  it('a stop change on a long with a complex take-profit cancels the complex once and keeps the target', async () => {
    await held(
      [{ symbol: 'AAPL', qty: 10, avg: 190 }],
      [
        { id: 'tp', symbol: 'AAPL', side: 'sell', qty: 10, order_type: 'Limit', limit_price: 210, complex_id: 'c9' },
        { id: 'sl', symbol: 'AAPL', side: 'sell', qty: 10, order_type: 'Stop', stop_price: 180, complex_id: 'c9' },
      ],
    );
    orderRouter.setStop('AAPL', 185);
    await flush(20);
    expect(sent('tasty_cancel_complex')).toEqual([{ id: 'c9' }]);
    expect(sent('tasty_cancel_order')).toEqual([]);
    // An equity position's bracket names the equity, so a ticker never turns into futures.
    expect(sent('tasty_place_bracket')).toEqual([
      { symbol: 'stock:AAPL', exitSide: 'sell', qty: 10, tp: 210, sl: 185 },
    ]);
  });

  it('a partly failed cancel places nothing', async () => {
    await held(
      [{ symbol: '/ESZ5', qty: -1, avg: 5000 }],
      [
        { id: 'a', symbol: '/ESZ5', side: 'buy', qty: 1, order_type: 'Limit', limit_price: 4900 },
        { id: 'b', symbol: '/ESZ5', side: 'buy', qty: 1, order_type: 'Stop', stop_price: 5100 },
      ],
    );
    answers.tasty_cancel_order = (a) => (a.id === 'b' ? Promise.reject('busy') : null);
    orderRouter.setStop('ES', 5050);
    await flush(20);
    expect(sent('tasty_cancel_order')).toEqual([{ id: 'a' }, { id: 'b' }]);
    expect(sent('tasty_place_bracket')).toEqual([]);
    expect(notices).toEqual([
      ['bracket failed', "couldn't cancel the existing orders on ES — check your working orders before retrying"],
    ]);
  });

  it('a refused bracket without earlier exits reports the failure only', async () => {
    await held([{ symbol: '/ESZ5', qty: 1, avg: 5000 }], []);
    answers.tasty_place_bracket = reject('rejected');
    orderRouter.setStop('ES', 4950);
    await flush(20);
    expect(sent('tasty_place_bracket')).toHaveLength(1);
    expect(notices).toEqual([['bracket failed', 'rejected']]);
  });

  it('flatten closes the broker symbol of a known position, and nothing without one', async () => {
    await held([{ symbol: '/MESZ25', qty: 1, avg: 5000 }], []);
    orderRouter.flatten('MES', 5000);
    await flush(10);
    orderRouter.flatten('NQ', 20000);
    await flush(10);
    expect(sent('tasty_close_position')).toEqual([{ symbol: '/MESZ25' }]);
    expect(notices).toEqual([['Not sent', 'flatten while flat is not wired for tastytrade yet — no action taken.']]);
  });

  it.each([
    ['AAPL', 'stock:AAPL'],
    ['ZM', 'stock:ZM'],
    ['ES', 'ES'],
    ['BTC/USD', 'BTC/USD'],
  ])('an order on %s is sent as %s', async (chart, wire) => {
    activate('tastytrade');
    orderRouter.mark(chart, 100);
    orderRouter.placeOrder(chart, 'buy', 1, 99, 'limit');
    await flush(10);
    expect(sent('tasty_place_order')).toEqual([
      { symbol: wire, side: 'buy', qty: 1, orderType: 'limit', limitPrice: 99, stopPrice: null },
    ]);
  });
});

describe('Coinbase', () => {
  it.each([
    ['PF_XBTUSD', 'BTC-USD'],
    ['PF_ETHUSD', 'ETH-USD'],
    ['SOL', 'SOL-USD'],
    ['XBT', 'BTC-USD'],
    // The pairs the crypto charts trade, and a product as it is.
    ['BTC/USD', 'BTC-USD'],
    ['ETH/USD', 'ETH-USD'],
    ['BTC-USD', 'BTC-USD'],
    ['ETH/BTC', 'ETH-BTC'],
  ])('maps %s to the product %s', (symbol, product) => {
    expect(coinbaseProduct(symbol)).toBe(product);
  });

  it('a holding opens tt:BTC/USD, whose symbol trades, reads and flattens BTC-USD', async () => {
    activate('coinbase');
    settings.maxOrderUsd = 0;
    settings.maxPositionUsd = 0;
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: 0.5, avg: 60000 } }));
    answers.cb_orders = () => [{ id: 'o1', product: 'BTC-USD', side: 'sell', qty: 0.1, limit_price: 70000 }];
    answers.cb_place_order = () => ({ order_id: 'c', filled_qty: 0.5, avg_price: 62000 });
    answers.cb_account = () => ({ usd: 0, holdings: [{ currency: 'BTC', qty: 0.5 }] });
    const adapter = createAdapters(tracker).find((a) => a.name === 'coinbase')!;
    expect(adapter.holdings()).toEqual([{ symbol: 'BTC', dbSymbol: 'tt:BTC/USD', qty: 0.5, avg: 60000 }]);
    await adapter.refresh();
    expect(adapter.position('BTC/USD')).toEqual({ qty: 0.5, avg: 60000 });
    expect(adapter.pendingFor('BTC/USD').map((o) => o.id)).toEqual(['o1']);
    orderRouter.mark('BTC/USD', 62000);
    orderRouter.trade('BTC/USD', 'buy', 0.5, 62000);
    await flush(10);
    expect(sent('cb_place_order')[0]).toMatchObject({ symbol: 'BTC/USD', side: 'buy', qty: 0.5 });
    expect(readBasis()['BTC-USD']).toEqual({ qty: 1, avg: 61000 });
    expect(Object.keys(readBasis())).toEqual(['BTC-USD']);
    orderRouter.flatten('BTC/USD', 62000);
    await flush(10);
    expect(sent('cb_place_order')[1]).toEqual({
      symbol: 'BTC/USD',
      side: 'sell',
      qty: 0.5,
      orderType: 'market',
      limitPrice: null,
      clientOrderId: 'cid-2',
    });
  });

  it.each([
    ['more than was bought here', 0.5, 10, 0.5],
    ['less than was bought here', 2, 1.25, 1.25],
    ['exactly what was bought here', 1, 1, 1],
  ])('flatten with the account holding %s sells the smaller', async (_n, bought, held, want) => {
    activate('coinbase');
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: bought, avg: 61000 } }));
    answers.cb_account = () => ({ usd: 0, holdings: [{ currency: 'BTC', qty: held }] });
    answers.cb_place_order = () => ({ order_id: 'c', filled_qty: want, avg_price: 62000 });
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(sent('cb_place_order')).toEqual([
      { symbol: 'PF_XBTUSD', side: 'sell', qty: want, orderType: 'market', limitPrice: null, clientOrderId: 'cid-1' },
    ]);
    expect(readBasis()['BTC-USD']).toEqual(bought > want ? { qty: bought - want, avg: 61000 } : { qty: 0, avg: 0 });
  });

  it('flatten with nothing bought here sells nothing and says so', async () => {
    activate('coinbase');
    answers.cb_account = () => ({ usd: 0, holdings: [{ currency: 'BTC', qty: 10 }] });
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(sent('cb_place_order')).toEqual([]);
    expect(notices).toEqual([
      ['Nothing to flatten', 'PF_XBTUSD: nothing was bought here, so nothing is sold. Coins bought elsewhere stay.'],
    ]);
  });

  it('averages the fills the answers report and flattens what was bought here', async () => {
    activate('coinbase');
    // The value limits are off here: this is about the basis, not the risk check.
    settings.maxOrderUsd = 0;
    settings.maxPositionUsd = 0;
    let fill = { filled_qty: 0.5, avg_price: 60010 };
    let coins = 0;
    answers.cb_place_order = () => ({ order_id: 'c', ...fill });
    answers.cb_account = () => ({
      usd: 10,
      holdings: [
        { currency: 'ETH', qty: 3 },
        { currency: 'BTC', qty: coins },
      ],
    });
    orderRouter.mark('PF_XBTUSD', 60000);
    orderRouter.trade('PF_XBTUSD', 'buy', 0.5, 60000);
    await flush(10);
    fill = { filled_qty: 0.5, avg_price: 62010 };
    orderRouter.mark('PF_XBTUSD', 62000);
    orderRouter.trade('PF_XBTUSD', 'buy', 0.5, 62000);
    await flush(10);
    expect(orderRouter.position('PF_XBTUSD')).toEqual({ qty: 1, avg: 61010 });
    // The account holds more than this app bought: only what was bought here is sold.
    coins = 1.25;
    fill = { filled_qty: 1, avg_price: 61500 };
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(sent('cb_place_order').at(-1)).toEqual({
      symbol: 'PF_XBTUSD',
      side: 'sell',
      qty: 1,
      orderType: 'market',
      limitPrice: null,
      clientOrderId: 'cid-3',
    });
    expect(JSON.parse(localStorage.getItem(BASIS_KEY)!)['BTC-USD']).toEqual({ qty: 0, avg: 0 });
  });

  it.each([
    ['both above 0', { filled_qty: 0.2, avg_price: 100 }, { qty: 0.2, avg: 100 }],
    ['nothing filled yet', { filled_qty: 0, avg_price: null }, undefined],
    ['a quantity without a price', { filled_qty: 0.2, avg_price: 0 }, undefined],
    ['an answer without fill fields', { order_id: 'x' }, undefined],
  ])('a market order books its fill only when %s', async (_n, answer, basis) => {
    activate('coinbase');
    settings.maxOrderUsd = 0;
    settings.maxPositionUsd = 0;
    answers.cb_place_order = () => answer;
    orderRouter.mark('PF_ETHUSD', 3000);
    orderRouter.trade('PF_ETHUSD', 'buy', 0.2, 3000);
    await flush(10);
    expect(sent('cb_place_order')).toHaveLength(1);
    expect(readBasis()['ETH-USD']).toEqual(basis);
  });

  const noBtc = [['Nothing to flatten', 'PF_XBTUSD: the Coinbase account holds no BTC to sell.']];
  it.each([
    ['no coin of that kind', { usd: 5, holdings: [{ currency: 'ETH', qty: 2 }] }, noBtc],
    ['a zero balance', { usd: 5, holdings: [{ currency: 'BTC', qty: 0 }] }, noBtc],
    ['an account that cannot be read', null, [['flatten failed', 'not signed in']]],
  ])('flatten sends nothing with %s', async (_n, account, want) => {
    activate('coinbase');
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: 1, avg: 61000 } }));
    answers.cb_account = account === null ? reject('not signed in') : () => account;
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(sent('cb_place_order')).toEqual([]);
    expect(notices).toEqual(want);
    expect(readBasis()['BTC-USD']).toEqual({ qty: 1, avg: 61000 });
  });

  // A sale Coinbase took whose fill the answer could not tell (the fill reads failed).
  const UNREAD = { order_id: 'cb-1', filled_qty: 0, avg_price: null, final: false };
  const UNKNOWN_SALE =
    'order state unknown -- check your Coinbase orders before retrying (the sale of 0.5 was sent as order cb-1; its fill could not be read yet)';
  // The guard says why the sale holds it, and where to look.
  const STILL_OPEN = [
    'Flatten already sent',
    'PF_XBTUSD: the sale of 0.5 sent as order cb-1 has no known fill yet: its order could not be read (Coinbase returned 500 Internal Server Error). Check your Coinbase orders; nothing more is sold until the order history shows its fate.',
  ];

  it('a flatten whose fill is not known says so, never sells again, even after a reload, and books the fill the order history shows', async () => {
    activate('coinbase');
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: 0.5, avg: 60000 } }));
    answers.cb_account = () => ({ usd: 0, holdings: [{ currency: 'BTC', qty: 2 }] });
    answers.cb_orders = () => [];
    answers.cb_place_order = () => UNREAD;
    answers.cb_order = reject('Coinbase returned 500 Internal Server Error');
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(notices).toEqual([['flatten failed', UNKNOWN_SALE]]);
    expect(readBasis()['BTC-USD']).toEqual({ qty: 0.5, avg: 60000 });

    // Pressed again, in this window and after a reload, while the history cannot be read.
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    resetRouterForTests();
    const adapters = createAdapters(tracker);
    setAdapters(adapters);
    const coinbase = adapters.find((a) => a.name === 'coinbase')!;
    await coinbase.refresh();
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(sent('cb_place_order')).toHaveLength(1);
    // In this window the router's guard holds; after the reload the sale's record: both say why.
    expect(notices.slice(1)).toEqual([STILL_OPEN, STILL_OPEN]);
    // Read after the sale and at the reload's refresh.
    expect(sent('cb_order')).toEqual([{ id: 'cb-1' }, { id: 'cb-1' }]);

    // Still not final: nothing booked yet. Then final: the fill comes off the basis, once.
    answers.cb_order = () => ({ order_id: 'cb-1', filled_qty: 0.3, avg_price: 61000, final: false });
    await coinbase.refresh();
    expect(readBasis()['BTC-USD']).toEqual({ qty: 0.5, avg: 60000 });
    answers.cb_order = () => ({ order_id: 'cb-1', filled_qty: 0.5, avg_price: 61000, final: true });
    await Promise.all([coinbase.refresh(), coinbase.refresh()]);
    await coinbase.refresh();
    expect(readBasis()['BTC-USD']).toEqual({ qty: 0, avg: 0 });
    expect(sent('cb_order')).toHaveLength(5);
    notices = [];
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(sent('cb_place_order')).toHaveLength(1);
    expect(notices).toEqual([
      ['Nothing to flatten', 'PF_XBTUSD: nothing was bought here, so nothing is sold. Coins bought elsewhere stay.'],
    ]);
  });

  it('a sale the history shows unfilled frees the basis to be sold again; a buy of unknown fill is booked later', async () => {
    activate('coinbase');
    settings.maxOrderUsd = 0;
    settings.maxPositionUsd = 0;
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: 0.5, avg: 60000 } }));
    answers.cb_account = () => ({ usd: 0, holdings: [{ currency: 'BTC', qty: 2 }] });
    answers.cb_orders = () => [];
    answers.cb_place_order = () => UNREAD;
    const coinbase = createAdapters(tracker).find((a) => a.name === 'coinbase')!;
    expect(await coinbase.flatten('PF_XBTUSD')).toBe('unknown');
    answers.cb_order = () => ({ order_id: 'cb-1', filled_qty: 0, avg_price: null, final: true });
    await coinbase.refresh();
    expect(readBasis()['BTC-USD']).toEqual({ qty: 0.5, avg: 60000 });
    answers.cb_place_order = () => ({ order_id: 'cb-2', filled_qty: 0.5, avg_price: 62000, final: true });
    expect(await coinbase.flatten('PF_XBTUSD')).toBe('ended');
    expect(sent('cb_place_order')).toHaveLength(2);
    expect(readBasis()['BTC-USD']).toEqual({ qty: 0, avg: 0 });

    answers.cb_place_order = () => ({ ...UNREAD, order_id: 'cb-3' });
    expect(await coinbase.market('PF_XBTUSD', 'buy', 0.25)).toBe('unknown');
    expect(notices.at(-1)).toEqual([
      'market order failed',
      'order state unknown -- check your Coinbase orders before retrying (the buy of 0.25 was sent as order cb-3; its fill could not be read yet)',
    ]);
    expect(readBasis()['BTC-USD']).toEqual({ qty: 0, avg: 0 });
    answers.cb_order = () => ({ order_id: 'cb-3', filled_qty: 0.25, avg_price: 63000, final: true });
    await coinbase.refresh();
    expect(readBasis()['BTC-USD']).toEqual({ qty: 0.25, avg: 63000 });
  });

  it('folds fills into the basis: buys average in, sells reduce to 0 and holdings skip it', () => {
    const steps: [Side, number, number, NetPosition][] = [
      ['buy', 2, 100, { qty: 2, avg: 100 }],
      ['buy', 2, 200, { qty: 4, avg: 150 }],
      ['sell', 1, 500, { qty: 3, avg: 150 }],
      ['sell', 5, 500, { qty: 0, avg: 0 }],
    ];
    let p: NetPosition | undefined;
    for (const [side, qty, price, want] of steps) {
      p = foldFill(p, side, qty, price);
      expect(p).toEqual(want);
    }
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': p }));
    activate('coinbase');
    expect(orderRouter.position('PF_XBTUSD')).toEqual({ qty: 0, avg: 0 });
    expect(
      createAdapters(tracker)
        .find((a) => a.name === 'coinbase')!
        .holdings(),
    ).toEqual([]);
  });

  it('reads the stored basis keeping only sound entries, without a prototype', () => {
    localStorage.setItem(
      BASIS_KEY,
      JSON.stringify({
        'BTC-USD': { qty: 1, avg: 5 },
        'ETH-USD': { qty: -1, avg: 5 },
        'SOL-USD': { qty: 1, avg: 'x' },
        __proto__x: 3,
        toString: { qty: 2, avg: 1 },
      }),
    );
    const b = readBasis();
    expect(Object.getPrototypeOf(b)).toBeNull();
    expect(Object.keys(b).sort()).toEqual(['BTC-USD', 'toString']);
    // Damaged text: every whole entry is kept, and the text is copied aside before it is written over.
    const damaged = '{"BTC-USD":{"qty":1,"avg":5}\u0001,"ETH-USD":{"qty":2,"av';
    localStorage.setItem(BASIS_KEY, damaged);
    expect(Object.keys(readBasis())).toEqual(['BTC-USD']);
    // The shapeless entries above were copied aside first: this damage has a copy of its own.
    expect(localStorage.getItem(`${BASIS_KEY}.corrupt-2`)).toBe(damaged);
    expect(JSON.parse(localStorage.getItem(BASIS_KEY)!)).toEqual({ 'BTC-USD': { qty: 1, avg: 5 } });
  });

  it('a damaged record of an open sale still holds Flatten after a reload; its text is copied aside', async () => {
    activate('coinbase');
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: 0.5, avg: 60000 } }));
    const sale = { client: 'cid-0', id: 'cb-1', product: 'BTC-USD', side: 'sell', qty: 0.5, at: Date.now() };
    // A stray byte after the sale's record.
    const damaged = `[${JSON.stringify(sale)}\u0001]`;
    localStorage.setItem(PENDING_KEY, damaged);
    answers.cb_account = () => ({ usd: 0, holdings: [{ currency: 'BTC', qty: 2 }] });
    answers.cb_orders = () => [];
    answers.cb_order = reject('Coinbase returned 500 Internal Server Error');
    const adapters = createAdapters(tracker);
    setAdapters(adapters);
    await adapters.find((a) => a.name === 'coinbase')!.refresh();
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(sent('cb_place_order')).toEqual([]);
    expect(notices).toEqual([STILL_OPEN]);
    expect(localStorage.getItem(`${PENDING_KEY}.corrupt`)).toBe(damaged);
    expect(JSON.parse(localStorage.getItem(PENDING_KEY)!)).toEqual([sale]);
  });

  it('with the storage full, an answered sale comes off the basis in this window and the trader is told it was not saved', async () => {
    activate('coinbase');
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: 0.5, avg: 60000 } }));
    answers.cb_account = () => ({ usd: 0, holdings: [{ currency: 'BTC', qty: 2 }] });
    answers.cb_orders = () => [];
    answers.cb_place_order = () => ({ order_id: 'cb-1', filled_qty: 0.5, avg_price: 62000 });
    const real = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (k.startsWith('lodestone.cb.')) throw new DOMException('full', 'QuotaExceededError');
      real.call(this, k, v);
    });
    const notSaved: [string, string][] = [];
    const off = onNotSaved((k, why) => notSaved.push([k, why]));
    setAdapters(createAdapters(tracker));
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(orderRouter.position('PF_XBTUSD')).toEqual({ qty: 0, avg: 0 });
    expect(notSaved).toEqual([
      [PENDING_KEY, 'full'],
      [BASIS_KEY, 'full'],
    ]);
    // Pressed again: what was sold is not sold twice.
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(sent('cb_place_order')).toHaveLength(1);
    expect(notices.at(-1)).toEqual([
      'Nothing to flatten',
      'PF_XBTUSD: nothing was bought here, so nothing is sold. Coins bought elsewhere stay.',
    ]);
    off();
    for (const [k] of notSaved) notSavedSeen(k);
  });
});

describe('Rithmic', () => {
  it('places with notices, reprices only tracked limits and never refreshes after a command', async () => {
    activate('rithmic');
    tracker.orders = [
      { id: 'b1', symbol: 'ES', contract: 'ESZ5', side: 'buy', qty: 2, filled: 0, price: 4990, status: 'open' },
    ];
    tracker.pos.ES = { qty: 1, avg: 5000 };
    orderRouter.mark('ES', 5000);
    orderRouter.trade('ES', 'buy', 1, 5000);
    orderRouter.placeOrder('ES', 'sell', 1, 5010, 'limit');
    orderRouter.updateOrder('ES', 'b1', 4995, 'limit');
    orderRouter.updateOrder('ES', 'zz', 4995, 'limit');
    orderRouter.updateOrder('ES', 'b1', 4995, 'stop');
    await flush(10);
    expect(sent('rithmic_place_order')).toEqual([
      { symbol: 'ES', side: 'buy', qty: 1, orderType: 'market', limitPrice: null, userTag: expect.any(String) },
      { symbol: 'ES', side: 'sell', qty: 1, orderType: 'limit', limitPrice: 5010, userTag: expect.any(String) },
    ]);
    expect(sent('rithmic_modify_order')).toEqual([{ basketId: 'b1', symbol: 'ES', qty: 2, limitPrice: 4995 }]);
    expect([...notices].sort()).toEqual([
      ['Not sent', 'reprice of an order it has no record of is not wired for Rithmic yet — no action taken.'],
      ['Not sent', 'repricing a stop is not wired for Rithmic yet — no action taken.'],
      ['Order placed', 'buy 1 ES at market (Rithmic)'],
      ['Order placed', 'sell 1 ES limit 5010 (Rithmic)'],
    ]);
    expect(orderRouter.pendingFor('ES')).toEqual([
      { id: 'b1', accountId: 'rithmic', symbol: 'ES', side: 'buy', qty: 2, price: 4990, kind: 'limit' },
    ]);
    expect(tracker.start).not.toHaveBeenCalled();
  });

  it('sets a stop over the position and refuses one while flat', async () => {
    activate('rithmic');
    tracker.pos.ES = { qty: -2, avg: 5000 };
    orderRouter.setStop('ES', 5020);
    orderRouter.setTarget('NQ', 18000);
    await flush(10);
    expect(sent('rithmic_place_bracket')).toEqual([
      { symbol: 'ES', side: 'buy', qty: 2, takeProfit: null, stopLoss: 5020, userTag: expect.any(String) },
    ]);
    expect([...notices].sort()).toEqual([
      ['Not sent', 'a target with no position to protect is not wired for Rithmic yet — no action taken.'],
      ['Stop placed', 'ES at 5020 (Rithmic)'],
    ]);
  });
});

describe('every command failure is "{action} failed" with the backend text', () => {
  const cases: [string, string, () => void, string][] = [
    ['alpaca', 'alpaca_place_order', () => orderRouter.trade('AAPL', 'buy', 1, 190), 'market order failed'],
    ['alpaca', 'alpaca_cancel_order', () => orderRouter.cancelOrder('x'), 'cancel failed'],
    [
      'kraken',
      'kraken_close_position',
      () => {
        // Flatten goes out once Kraken has reported the position.
        answers.kraken_positions = () => [{ symbol: 'PF_XBTUSD', qty: 1, avg_entry: 60000 }];
        answers.kraken_orders = () => [];
        void activeAdapter()!
          .refresh()
          .then(() => orderRouter.flatten('PF_XBTUSD', 1));
      },
      'flatten failed',
    ],
    [
      'tastytrade',
      'tasty_place_order',
      () => orderRouter.placeOrder('AAPL', 'buy', 1, 190, 'limit'),
      'limit order failed',
    ],
    [
      'coinbase',
      'cb_place_order',
      () => orderRouter.placeOrder('PF_XBTUSD', 'buy', 0.01, 60000, 'limit'),
      'limit order failed',
    ],
    ['rithmic', 'rithmic_cancel_order', () => orderRouter.cancelOrder('b1'), 'cancel failed'],
  ];
  it.each(cases)('%s %s', async (broker, command, act, title) => {
    activate(broker);
    answers[command] = reject('No account connected.');
    act();
    await flush(10);
    expect(notices).toEqual([[title, 'No account connected.']]);
    expect(commandNames().filter((n) => n === command)).toHaveLength(1);
  });
});
