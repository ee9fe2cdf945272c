// @vitest-environment jsdom
// The Rithmic adapter over a scripted tracker: exits moved rather than stacked, stops kept
// as stops, and the notices and failure reports the user reads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onNotify } from '../../alerts/notify';
import { flush, installTestShim, removeTestShim } from '../../bridge/testShim';
import type { BrokerAdapter } from '../../trading/orders';
import { createRithmicAdapter } from './adapter';
import type { RithmicTracker, TrackedOrder } from './tracker';

let orders: TrackedOrder[] = [];
/** The baskets told of since the adapter was made, in the order first heard. */
let told: TrackedOrder[] = [];
/** The order session's logins, and the last whose listing came. */
let session = { logins: 0, listed: 0 };
let listeners: (() => void)[] = [];
const fire = () => listeners.forEach((l) => l());
let pos: Record<string, { qty: number; avg: number }> = {};
const tracker: RithmicTracker = {
  start: async () => {},
  workingOrders: (s) => orders.filter((o) => o.symbol === s),
  order: (id) => orders.find((o) => o.id === id),
  position: (s) => pos[s] ?? { qty: 0, avg: 0 },
  holdings: () => [],
  // Every basket is told of at once.
  heard: () => true,
  tagged: (tag) => told.find((o) => o.tag === tag),
  inDoubt: () => false,
  contractOf: () => undefined,
  reports: () => 0,
  figured: () => true,
  logins: () => session.logins,
  confirmedLogin: () => session.listed,
  restarts: () => 0,
  answered: () => 0,
  noteAsk: () => {},
  asking: () => undefined,
  subscribe: (l) => {
    listeners.push(l);
    return () => {};
  },
};

let notices: [string, string][] = [];
let stopNotices = () => {};
let shim: ReturnType<typeof installTestShim>;
let failing: Record<string, string> = {};
let adapter: BrokerAdapter;

const rec = (
  id: string,
  side: 'buy' | 'sell',
  priceType: number | null,
  price: number,
  triggerPrice: number | null = null,
) => ({ id, symbol: 'ES', side, qty: 2, filled: 0, price, status: 'open', priceType, triggerPrice }) as TrackedOrder;

beforeEach(() => {
  localStorage.clear();
  orders = [];
  told = [];
  listeners = [];
  session = { logins: 0, listed: 0 };
  pos = { ES: { qty: 2, avg: 5000 } };
  notices = [];
  failing = {};
  stopNotices = onNotify((t, x) => notices.push([t, x]));
  shim = installTestShim(async (name) => (failing[name] ? Promise.reject(failing[name]) : 'ok'));
  adapter = createRithmicAdapter(tracker);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});

afterEach(() => {
  stopNotices();
  removeTestShim();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const names = () => shim.calls.map((c) => c.name);

describe('exits are moved, not stacked', () => {
  it.each([
    ['setStop', 'stop', rec('s1', 'sell', 4, 0, 4980), { orderType: 'stop' }, 'Stop placed'],
    ['setTarget', 'target', rec('t1', 'sell', 1, 5050), {}, 'Target placed'],
  ] as const)('%s with one resting exit modifies it, three times in a row', async (op, _w, exit, extra, title) => {
    // An entry-side order of the same kind is no exit and stays out of it.
    orders = [exit, rec('e1', 'buy', exit.priceType ?? null, 4900, 4900)];
    for (const p of [4970, 4975, 4960]) await adapter[op]('ES', p);
    expect(names()).toEqual(['rithmic_modify_order', 'rithmic_modify_order', 'rithmic_modify_order']);
    expect(shim.named('rithmic_modify_order')[2]).toEqual({
      basketId: exit.id,
      symbol: 'ES',
      qty: 2,
      limitPrice: 4960,
      ...extra,
    });
    expect(notices[2]).toEqual([title, 'ES at 4960 (Rithmic)']);
  });

  it.each([
    ['setStop', { takeProfit: null, stopLoss: 5020 }, 'Stop placed'],
    ['setTarget', { takeProfit: 4900, stopLoss: null }, 'Target placed'],
  ] as const)('%s with none places a one-leg bracket on the exit side for the position', async (op, legs, title) => {
    pos = { ES: { qty: -3, avg: 5000 } };
    // A limit exit is no stop and a stop is no target.
    orders = [rec('x', 'buy', op === 'setStop' ? 1 : 4, 4950, 4950)];
    const price = legs.stopLoss ?? legs.takeProfit;
    expect(await adapter[op]('ES', price)).toBe(true);
    expect(shim.named('rithmic_place_bracket')).toEqual([
      { symbol: 'ES', side: 'buy', qty: 3, ...legs, userTag: expect.any(String) },
    ]);
    expect(notices).toEqual([[title, `ES at ${price} (Rithmic)`]]);
  });

  it.each([
    ['setStop', [rec('a', 'sell', 4, 0, 4980), rec('b', 'sell', 3, 4975, 4980)], 'stops'],
    ['setTarget', [rec('a', 'sell', 1, 5050), rec('b', 'sell', null, 5060)], 'targets'],
  ] as const)('%s with two sends nothing and says so', async (op, two, word) => {
    orders = [...two];
    expect(await adapter[op]('ES', 5000)).toBe(false);
    expect(names()).toEqual([]);
    expect(notices).toEqual([
      ['Not sent', `moving one of several ${word} is not wired for Rithmic yet — no action taken.`],
    ]);
  });

  it.each([
    ['setStop', 'removing a stop (needs bracket-leg tracking)', 'ES', null],
    ['setStop', 'repricing a stop-limit', 'ES', 4970],
    ['setTarget', 'a target with no position to protect', 'NQ', 18000],
  ] as const)('%s refuses: %s', async (op, text, symbol, price) => {
    orders = [rec('sl', 'sell', 3, 4965, 4970)];
    expect(await adapter[op](symbol, price)).toBe(false);
    expect(names()).toEqual([]);
    expect(notices).toEqual([['Not sent', `${text} is not wired for Rithmic yet — no action taken.`]]);
  });
});

describe('stops stay stops', () => {
  it('shows stops at their trigger, market orders as market exits, the rest as limits', () => {
    orders = [
      rec('a', 'sell', 4, 0, 4980),
      rec('b', 'sell', 3, 4975, 4981),
      rec('c', 'buy', 1, 4950),
      rec('d', 'buy', null, 4940),
      // A flatten partly filled at 4999: a market exit with what it still has to fill.
      { ...rec('m', 'sell', 2, 4999), qty: 3, filled: 1 },
    ];
    expect(adapter.pendingFor('ES').map((o) => [o.id, o.kind, o.price, o.qty, o.accountId])).toEqual([
      ['a', 'stop', 4980, 2, 'rithmic'],
      ['b', 'stop', 4981, 2, 'rithmic'],
      ['c', 'limit', 4950, 2, 'rithmic'],
      ['d', 'limit', 4940, 2, 'rithmic'],
      ['m', 'market', 0, 2, 'rithmic'],
    ]);
  });

  it.each([
    [
      'a stop',
      rec('a', 'sell', 4, 0, 4980),
      'stop',
      { basketId: 'a', symbol: 'ES', qty: 2, limitPrice: 4970, orderType: 'stop' },
      null,
    ],
    ['a limit', rec('c', 'buy', 1, 4950), 'limit', { basketId: 'c', symbol: 'ES', qty: 2, limitPrice: 4970 }, null],
    ['a stop-limit', rec('b', 'sell', 3, 4975, 4980), 'stop', null, 'repricing a stop-limit'],
    ['an unknown order', rec('z', 'sell', 1, 1), 'limit', null, 'reprice of an order it has no record of'],
  ] as const)('replace of %s', async (_n, o, kind, sent, refused) => {
    if (o.id !== 'z') orders = [o];
    expect(await adapter.replace(o.id, 4970, kind)).toBe(sent !== null);
    expect(shim.named('rithmic_modify_order')).toEqual(sent ? [sent] : []);
    expect(notices).toEqual(
      refused ? [['Not sent', `${refused} is not wired for Rithmic yet — no action taken.`]] : [],
    );
  });
});

describe('orders, notices and failure reports', () => {
  it.each([
    [
      'market',
      (a: BrokerAdapter) => a.market('ES', 'buy', 1),
      'rithmic_place_order',
      { symbol: 'ES', side: 'buy', qty: 1, orderType: 'market', limitPrice: null, userTag: expect.any(String) },
      ['Order placed', 'buy 1 ES at market (Rithmic)'],
      'market order failed',
    ],
    [
      'order',
      (a: BrokerAdapter) => a.order('ES', 'sell', 2, 5010, 'stop'),
      'rithmic_place_order',
      { symbol: 'ES', side: 'sell', qty: 2, orderType: 'stop', limitPrice: 5010, userTag: expect.any(String) },
      ['Order placed', 'sell 2 ES stop 5010 (Rithmic)'],
      'stop order failed',
    ],
    [
      'bracket',
      (a: BrokerAdapter) => a.bracket('ES', 'sell', 2, 5050, null),
      'rithmic_place_bracket',
      { symbol: 'ES', side: 'sell', qty: 2, takeProfit: 5050, stopLoss: null, userTag: expect.any(String) },
      ['Bracket placed', 'ES target 5050 / stop none (Rithmic)'],
      'bracket failed',
    ],
    [
      'flatten',
      (a: BrokerAdapter) => a.flatten('ES').then((r) => (typeof r === 'string' ? r : r.fate)),
      'rithmic_place_order',
      { symbol: 'ES', side: 'sell', qty: 2, orderType: 'market', limitPrice: null, userTag: expect.any(String) },
      null,
      'flatten failed',
    ],
  ] as const)('%s', async (_n, act, command, args, notice, failTitle) => {
    // A flatten tells what became of it, the other commands whether they were taken.
    const taken = async () => [true, 'sent'].includes(await act(adapter));
    expect(await taken()).toBe(true);
    expect(shim.named(command)).toEqual([args]);
    expect(notices).toEqual(notice ? [notice] : []);
    notices = [];
    failing[command] = 'No account connected.';
    expect(await taken()).toBe(false);
    expect(shim.named(command)).toHaveLength(2);
    expect(notices).toEqual([[failTitle, 'No account connected.']]);
  });

  it('connected is false on any error', async () => {
    failing.rithmic_connected = 'boom';
    expect(await adapter.connected()).toBe(false);
  });

  it('never refreshes after a command and a bracket with no leg sends nothing', async () => {
    expect(adapter.refreshesAfterCommand).toBe(false);
    expect(await adapter.bracket('ES', 'sell', 1, null, null)).toBe(false);
    await flush();
    expect(names()).toEqual([]);
  });
});

describe('a flatten whose answer was lost is known by its tag, not by its shape', () => {
  const LOST = 'no answer from the broker -- it may have been placed; check your working orders before retrying';
  const sell = (id: string, extra: Partial<TrackedOrder> = {}) =>
    ({ ...rec(id, 'sell', 2, 0), contract: 'ES', ...extra }) as TrackedOrder;
  /** The tag each flatten was sent with, in the order sent. */
  const tags = () => shim.named('rithmic_place_order').map((a) => (a as { userTag: string }).userTag);

  it.each<[string, (tag: string) => TrackedOrder, boolean]>([
    ['the order told of with its tag', (tag) => sell('b2', { tag }), false],
    // A market sell of its contract and size entered at the broker's own application.
    ['not a market sell of its shape without a tag', () => sell('b2'), true],
    ['not one of its shape with another tag', () => sell('b2', { tag: 'lode-other' }), true],
  ])('%s', async (_n, report, open) => {
    failing = { rithmic_place_order: LOST };
    expect(await adapter.flatten('ES')).toBe('unknown');
    expect(adapter.fateOpen?.('ES')).toBe(true);
    told.push(report(tags()[0]));
    expect(adapter.fateOpen?.('ES')).toBe(open);
  });

  it('every order sent carries a tag of its own', async () => {
    await adapter.market('ES', 'sell', 2);
    await adapter.order('ES', 'sell', 2, 5010, 'limit');
    await adapter.flatten('ES');
    await adapter.bracket('ES', 'sell', 2, 5050, 4950);
    const sent = [...shim.named('rithmic_place_order'), ...shim.named('rithmic_place_bracket')].map(
      (a) => (a as { userTag: unknown }).userTag,
    );
    expect(sent.every((t) => typeof t === 'string' && /^[A-Za-z0-9._:-]{1,64}$/.test(t))).toBe(true);
    expect(new Set(sent).size).toBe(4);
  });

  it('two windows’ lost flattens each take their own report, whichever comes first', async () => {
    failing = { rithmic_place_order: LOST };
    const other = createRithmicAdapter(tracker);
    await other.flatten('ES');
    await adapter.flatten('ES');
    const [first, second] = tags();
    told.push(sell('b2', { tag: second }));
    expect(other.fateOpen?.('ES')).toBe(true);
    expect(adapter.fateOpen?.('ES')).toBe(false);
    told.push(sell('b1', { tag: first }));
    expect(other.fateOpen?.('ES')).toBe(false);
  });

  it('one the listing after a later login did not name is over', async () => {
    failing = { rithmic_place_order: LOST };
    await adapter.flatten('ES');
    session = { logins: 1, listed: 1 };
    fire();
    expect(adapter.fateOpen?.('ES')).toBe(false);
  });
});
