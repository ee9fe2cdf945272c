// @vitest-environment jsdom
// The order router: where each call goes, the risk and reprice checks, and polling.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onNotify } from '../alerts/notify';
import { setSettingsReader, type SettingsBag } from './paperSettings';
import { paperAccounts } from './paper';
import { brokerChanged, FLAT, type BrokerAdapter, type WorkingOrder } from './orders';
import {
  activeAdapter,
  brokerHoldings,
  connectedBrokers,
  lastSeenPrice,
  orderRouter,
  POLL_MS,
  resetRouterForTests,
  setAdapters,
  setRouterLog,
  WATCH_KEY,
} from './router';

let settings: SettingsBag = {};
let notices: [string, string][] = [];
let stopNotices = () => {};

type Fake = BrokerAdapter & {
  calls: string[];
  orders: WorkingOrder[];
  pos: Record<string, { qty: number; avg: number }>;
};

function fakeAdapter(name: string, opts: { connected?: boolean } = {}): Fake {
  const calls: string[] = [];
  const fake: Fake = {
    name,
    label: name,
    refreshesAfterCommand: true,
    calls,
    orders: [],
    pos: {},
    refresh: vi.fn(async () => {
      calls.push('refresh');
    }),
    position: (s) => fake.pos[s] ?? { ...FLAT },
    holdings: () => Object.entries(fake.pos).map(([symbol, p]) => ({ symbol, ...p })),
    connected: async () => opts.connected ?? true,
    pendingFor: (s) => fake.orders.filter((o) => o.symbol === s),
    market: async (...a) => (calls.push(`market ${a.join(' ')}`), 'sent' as const),
    order: async (...a) => (calls.push(`order ${a.join(' ')}`), true),
    cancel: async (id) => (calls.push(`cancel ${id}`), true),
    replace: async (...a) => (calls.push(`replace ${a.join(' ')}`), true),
    flatten: async (s) => (calls.push(`flatten ${s}`), 'sent'),
    bracket: async () => true,
    setTarget: async () => true,
    setStop: async () => true,
    orderBracket: async () => true,
  };
  return fake;
}

function clearPaper() {
  if (paperAccounts.replaying) paperAccounts.endReplay();
  const id = paperAccounts.getActiveId();
  for (const s of paperAccounts.active().openSymbols()) paperAccounts.flatten(s, 100);
  for (const o of [...paperAccounts.pendingFor('ES'), ...paperAccounts.pendingFor('AAPL')])
    paperAccounts.cancelOrder(o.id);
  paperAccounts.reset(id);
}

beforeEach(() => {
  settings = { paperFees: false };
  setSettingsReader(() => settings);
  notices = [];
  stopNotices = onNotify((t, x) => notices.push([t, x]));
  resetRouterForTests();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  clearPaper();
});

afterEach(() => {
  stopNotices();
  resetRouterForTests();
  setSettingsReader(null);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('destination of each call', () => {
  const cases: [string, string, boolean, string | undefined][] = [
    ['paper', 'paper', false, undefined],
    ['an unknown name', 'etrade', false, undefined],
    ['a replay under tastytrade', 'tastytrade', true, undefined],
    ['tastytrade', 'tastytrade', false, 'tastytrade'],
  ];
  it.each(cases)('%s', (_label, broker, replay, expected) => {
    const tasty = fakeAdapter('tastytrade');
    setAdapters([fakeAdapter('alpaca'), tasty]);
    settings.activeBroker = broker;
    if (replay) paperAccounts.beginReplay();
    expect(activeAdapter()?.name).toBe(expected);
    expect(orderRouter.isLive()).toBe(expected !== undefined);
    orderRouter.mark('ES', 100);
    orderRouter.placeOrder('ES', 'buy', 1, 99, 'limit');
    if (expected) {
      expect(tasty.calls).toContain('order ES buy 1 99 limit');
      expect(paperAccounts.pendingFor('ES')).toEqual([]);
    } else {
      expect(tasty.calls.filter((c) => c.startsWith('order'))).toEqual([]);
      expect(orderRouter.pendingFor('ES').map((o) => [o.side, o.qty, o.price, o.kind])).toEqual([
        ['buy', 1, 99, 'limit'],
      ]);
    }
  });

  it('goes back to tastytrade after the replay ends', () => {
    const tasty = fakeAdapter('tastytrade');
    setAdapters([tasty]);
    settings.activeBroker = 'tastytrade';
    paperAccounts.beginReplay();
    orderRouter.trade('ES', 'buy', 1, 100);
    expect(tasty.calls).toEqual([]);
    paperAccounts.endReplay();
    orderRouter.trade('ES', 'buy', 1, 100);
    expect(tasty.calls).toEqual(['market ES buy 1']);
  });

  it('with an adapter, markOf is empty and the check uses the last price the chart marked', () => {
    const alpaca = fakeAdapter('alpaca');
    setAdapters([alpaca]);
    settings.activeBroker = 'alpaca';
    expect(orderRouter.markOf('ES')).toBeUndefined();
    // Without a known price the band cannot apply.
    orderRouter.placeOrder('ES', 'buy', 1, 80, 'limit');
    expect(alpaca.calls).toEqual(['order ES buy 1 80 limit']);
    orderRouter.mark('ES', 100);
    expect(orderRouter.markOf('ES')).toBeUndefined();
    orderRouter.placeOrder('ES', 'buy', 1, 80, 'limit');
    expect(alpaca.calls).toHaveLength(1);
    expect(notices[0][0]).toBe('Order blocked');
    expect(notices[0][1]).toContain('20.0% from the market (100)');
  });

  it('a buy of 60 ES is blocked before any broker hears of it', () => {
    const alpaca = fakeAdapter('alpaca');
    setAdapters([alpaca]);
    const warn = vi.mocked(console.warn);
    for (const broker of ['alpaca', 'paper']) {
      settings.activeBroker = broker;
      orderRouter.trade('ES', 'buy', 60, 100);
    }
    expect(alpaca.calls).toEqual([]);
    expect(paperAccounts.active().position('ES').qty).toBe(0);
    expect(notices.map((n) => n[0])).toEqual(['Order blocked', 'Order blocked']);
    expect(notices[0][1]).toBe(
      'Order of 60 contracts exceeds your 50 contracts per-order limit. Raise it in Settings if this is intended.',
    );
    expect(warn.mock.calls[0][0]).toBe('[risk] BLOCKED');
  });

  it('an allowed order writes its risk record to the application log', () => {
    const lines: string[] = [];
    setRouterLog((m) => lines.push(m));
    orderRouter.mark('ES', 100);
    expect(orderRouter.riskCheck('ES', { side: 'buy', qty: 2, kind: 'limit', price: 99 })).toBe(true);
    expect(lines).toHaveLength(1);
    expect(lines[0].startsWith('[risk] allowed {')).toBe(true);
    expect(JSON.parse(lines[0].slice('[risk] allowed '.length))).toMatchObject({
      symbol: 'ES',
      unit: 'contract',
      side: 'buy',
      kind: 'limit',
      qty: 2,
      price: 99,
      mark: 100,
      notional: 200,
      positionBefore: 0,
      positionAfter: 2,
    });
  });
});

describe('prices during a replay', () => {
  it('replayed prices reach the replay account alone; live prices keep reaching the real account', () => {
    const real = paperAccounts.getActiveId();
    orderRouter.placeOrder('ES', 'buy', 1, 98.3, 'limit');
    paperAccounts.beginReplay();
    orderRouter.placeOrder('ES', 'buy', 1, 101.88, 'stop');
    // A replayed price under the real order's limit and over the replay order's stop.
    orderRouter.mark('ES', 98, 'replay');
    expect(paperAccounts.brokers.get(real)?.position('ES').qty).toBe(0);
    expect(paperAccounts.brokers.get(real)?.markOf('ES')).toBeUndefined();
    expect(lastSeenPrice('ES')).toBeUndefined();
    expect(paperAccounts.pending.filter((o) => o.accountId === real)).toHaveLength(1);
    orderRouter.mark('ES', 102.1, 'replay');
    expect(orderRouter.position('ES')).toEqual({ qty: 1, avg: 102.1 });
    // A live price meanwhile fills the real account's order and leaves the replay alone.
    orderRouter.mark('ES', 98.2);
    expect(paperAccounts.brokers.get(real)?.position('ES')).toEqual(expect.objectContaining({ qty: 1, avg: 98.3 }));
    expect(orderRouter.markOf('ES')).toBe(102.1);
    paperAccounts.endReplay();
    expect(paperAccounts.getActiveId()).toBe(real);
    expect(orderRouter.markOf('ES')).toBe(98.2);
  });

  it('a replayed price outside a replay moves nothing', () => {
    orderRouter.placeOrder('ES', 'buy', 1, 98.3, 'limit');
    orderRouter.mark('ES', 90, 'replay');
    expect(orderRouter.position('ES').qty).toBe(0);
    expect(orderRouter.markOf('ES')).toBeUndefined();
    expect(lastSeenPrice('ES')).toBeUndefined();
  });

  it('a replayed bar whose high reaches a replay stop fills it there; the real account never sees the bar', () => {
    const real = paperAccounts.getActiveId();
    orderRouter.placeOrder('CL', 'sell', 1, 101, 'limit');
    const bar = { open: 101.98, high: 102.08, low: 101.9, close: 102 };
    orderRouter.markReplayed('CL', [bar]);
    expect(paperAccounts.pending).toHaveLength(1);
    paperAccounts.beginReplay();
    orderRouter.mark('CL', 101.98, 'replay');
    orderRouter.placeOrder('CL', 'buy', 1, 102.02, 'stop');
    orderRouter.markReplayed('CL', [bar]);
    expect(orderRouter.position('CL')).toMatchObject({ qty: 1, avg: 102.02 });
    expect(paperAccounts.brokers.get(real)?.markOf('CL')).toBeUndefined();
    expect(paperAccounts.pending.filter((o) => o.accountId === real)).toHaveLength(1);
  });

  it('priceOf is the replayed price alone during a replay, never a live one', () => {
    orderRouter.mark('ES', 100.01);
    expect(orderRouter.priceOf('ES', 99)).toBe(100.01);
    paperAccounts.beginReplay();
    expect(orderRouter.priceOf('ES', 99)).toBeUndefined();
    orderRouter.mark('ES', 101.98, 'replay');
    expect(orderRouter.priceOf('ES', 99)).toBe(101.98);
    orderRouter.trade('ES', 'buy', 1, orderRouter.priceOf('ES') ?? 0);
    expect(orderRouter.position('ES')).toEqual({ qty: 1, avg: 101.98 });
    paperAccounts.endReplay();
    expect(orderRouter.priceOf('AAPL', 7)).toBe(7);
  });
});

describe('reprice check', () => {
  const cases: [string, () => string, number, boolean][] = [
    ['a limit from 1% to 15% away is refused', () => paperAccounts.placeOrder('ES', 'buy', 1, 99, 'limit'), 85, false],
    ['a limit from 1% to 5% away is allowed', () => paperAccounts.placeOrder('ES', 'buy', 1, 99, 'limit'), 95, true],
    [
      'a protective leg may go anywhere',
      () => {
        paperAccounts.trade('ES', 'buy', 2, 100);
        paperAccounts.setStop('ES', 98);
        return paperAccounts.pendingFor('ES').find((o) => o.oco)!.id;
      },
      50,
      true,
    ],
    [
      'an order that reduces the position may go anywhere',
      () => {
        paperAccounts.trade('ES', 'buy', 2, 100);
        return paperAccounts.placeOrder('ES', 'sell', 1, 101, 'limit');
      },
      150,
      true,
    ],
  ];
  it.each(cases)('%s', (_label, make, price, allowed) => {
    paperAccounts.mark('ES', 100);
    const id = make();
    expect(orderRouter.repriceCheck('ES', id, price)).toBe(allowed);
    expect(notices.filter((n) => n[0] === 'Order not moved').length).toBe(allowed ? 0 : 1);
  });
});

describe('polling', () => {
  it('starts with a subscriber, serves one adapter, stops with the last subscriber and on paper', () => {
    vi.useFakeTimers();
    const alpaca = fakeAdapter('alpaca');
    const kraken = fakeAdapter('kraken');
    setAdapters([alpaca, kraken]);
    settings.activeBroker = 'alpaca';
    const off1 = orderRouter.subscribe(() => {});
    const off2 = orderRouter.subscribe(() => {});
    expect(alpaca.refresh).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(POLL_MS * 2);
    expect(alpaca.refresh).toHaveBeenCalledTimes(3);
    expect(kraken.refresh).not.toHaveBeenCalled();

    settings.activeBroker = 'kraken';
    orderRouter.refreshActiveBroker();
    vi.advanceTimersByTime(POLL_MS);
    expect(alpaca.refresh).toHaveBeenCalledTimes(3);
    expect(kraken.refresh).toHaveBeenCalledTimes(2);

    off1();
    off1();
    vi.advanceTimersByTime(POLL_MS);
    expect(kraken.refresh).toHaveBeenCalledTimes(3);
    off2();
    vi.advanceTimersByTime(POLL_MS * 3);
    expect(kraken.refresh).toHaveBeenCalledTimes(3);

    orderRouter.subscribe(() => {});
    expect(kraken.refresh).toHaveBeenCalledTimes(4);
    settings.activeBroker = 'paper';
    orderRouter.refreshActiveBroker();
    vi.advanceTimersByTime(POLL_MS * 3);
    expect(kraken.refresh).toHaveBeenCalledTimes(4);
  });
});

describe('across brokers', () => {
  it('lists connected brokers in table order, Rithmic only while active, and their holdings', async () => {
    const alpaca = fakeAdapter('alpaca');
    alpaca.pos.AAPL = { qty: 5, avg: 190 };
    const kraken = fakeAdapter('kraken', { connected: false });
    const coinbase = fakeAdapter('coinbase');
    const rithmic = fakeAdapter('rithmic');
    rithmic.pos.ES = { qty: 1, avg: 5000 };
    setAdapters([alpaca, kraken, fakeAdapter('tastytrade'), coinbase, rithmic]);
    settings.activeBroker = 'paper';
    expect(await connectedBrokers()).toEqual(['alpaca', 'tastytrade', 'coinbase']);
    settings.activeBroker = 'rithmic';
    expect(await connectedBrokers()).toEqual(['alpaca', 'tastytrade', 'coinbase', 'rithmic']);
    const h = await brokerHoldings();
    expect(h).toEqual([
      { broker: 'alpaca', holdings: [{ symbol: 'AAPL', qty: 5, avg: 190 }] },
      { broker: 'rithmic', holdings: [{ symbol: 'ES', qty: 1, avg: 5000 }] },
    ]);
    expect(kraken.refresh).not.toHaveBeenCalled();
    expect(alpaca.refresh).toHaveBeenCalled();
  });
});

describe('flatten watches kept across windows', () => {
  // Window A's flatten of ESZ6 has no known fill yet; this window (B) was opened before it.
  const watchA = { broker: 'tastytrade', symbol: 'ESZ6', contract: 'ESZ6', qty: -1 };
  const clean = JSON.stringify([watchA]);
  // A stray byte after A's record, then a record cut short.
  const damaged = `[${JSON.stringify(watchA)}\u0001,{"broker":"tastytrade","sym`;

  afterEach(() => {
    localStorage.removeItem(WATCH_KEY);
    localStorage.removeItem(`${WATCH_KEY}.corrupt`);
  });

  it.each([
    ['as written', clean],
    ['damaged', damaged],
  ])(
    'a flatten and its release here keep the record window A stored %s; A reloads and cancels its exits at flat',
    async (_n, stored) => {
      const tasty = fakeAdapter('tastytrade');
      tasty.pos.ESZ6 = { qty: -1, avg: 5000 };
      tasty.pos.NQZ6 = { qty: 2, avg: 20000 };
      tasty.orders = [
        { id: 's1', accountId: 'tastytrade', symbol: 'ESZ6', side: 'buy', qty: 1, price: 5010, kind: 'stop' },
      ];
      tasty.flatten = async (s) => (tasty.calls.push(`flatten ${s}`), 'refused');
      setAdapters([tasty]);
      settings.activeBroker = 'tastytrade';
      localStorage.setItem(WATCH_KEY, stored);

      orderRouter.flatten('NQZ6', 20000);
      await Promise.resolve();
      await Promise.resolve();
      if (stored === damaged) {
        // The press that meets the damage sends nothing: a guard may be missing from the
        // list. The list is read back clean, and the next press sends.
        expect(tasty.calls).toEqual([]);
        orderRouter.flatten('NQZ6', 20000);
        await Promise.resolve();
        await Promise.resolve();
      }
      expect(tasty.calls).toEqual(['flatten NQZ6']);
      expect(JSON.parse(localStorage.getItem(WATCH_KEY)!)).toEqual([watchA]);
      expect(localStorage.getItem(`${WATCH_KEY}.corrupt`)).toBe(stored === damaged ? damaged : null);

      // Window A reloads; then its flatten fills and the broker reports ESZ6 flat.
      resetRouterForTests();
      setAdapters([tasty]);
      tasty.pos.ESZ6 = { qty: 0, avg: 0 };
      brokerChanged();
      await Promise.resolve();
      expect(tasty.calls).toEqual(['flatten NQZ6', 'cancel s1']);
      expect(JSON.parse(localStorage.getItem(WATCH_KEY)!)).toEqual([]);
    },
  );
});
