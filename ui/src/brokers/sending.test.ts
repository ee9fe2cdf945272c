// @vitest-environment jsdom
// An order is never sent twice: one destination per call, no retry after a refusal or a
// time-out, nothing re-sent by polling, and one brokerage flatten per symbol until the
// broker has reported the position again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onNotify } from '../alerts/notify';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';
import { setSettingsReader, type SettingsBag } from '../trading/paperSettings';
import { orderRouter, POLL_MS, resetRouterForTests, setAdapters } from '../trading/router';
import { createAdapters } from './adapters';
import { BASIS_KEY, NOT_PLACED_MS, PENDING_KEY } from './coinbase/adapter';
import { FATE_OPEN_TEXT } from './rithmic/adapter';
import {
  createRithmicTracker,
  POSITIONS_ASK_MS,
  POSITIONS_ASK_SLOWEST_MS,
  type RithmicTracker,
} from './rithmic/tracker';

let settings: SettingsBag = {};
let notices: [string, string][] = [];
let stopNotices = () => {};
let shim: ReturnType<typeof installTestShim>;
let answers: Record<string, () => unknown> = {};
let pos = { qty: 3, avg: 5000 };
let fire: () => void = () => {};

const tracker: RithmicTracker = {
  start: async () => {},
  workingOrders: () => [],
  order: () => undefined,
  position: () => pos,
  holdings: () => [],
  // Every basket is told of at once.
  heard: () => true,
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
  subscribe: (l) => {
    fire = l;
    return () => {};
  },
};

beforeEach(() => {
  localStorage.clear();
  settings = {};
  setSettingsReader(() => settings);
  notices = [];
  stopNotices = onNotify((t, x) => notices.push([t, x]));
  answers = {};
  let cids = 0;
  answers.cb_client_order_id = () => `cid-${++cids}`;
  pos = { qty: 3, avg: 5000 };
  shim = installTestShim(async (name) => (answers[name] ? answers[name]() : null));
  resetRouterForTests();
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
  vi.useRealTimers();
});

describe('a double flatten sends once', () => {
  it('Rithmic: a second press waits until the tracker reports the position again', async () => {
    settings.activeBroker = 'rithmic';
    let answer: () => void = () => {};
    answers.rithmic_place_order = () => new Promise<string>((r) => (answer = () => r('ok')));
    orderRouter.flatten('ES', 5000);
    orderRouter.flatten('ES', 5000);
    await flush();
    answer();
    await flush();
    orderRouter.flatten('ES', 5000);
    expect(shim.named('rithmic_place_order')).toEqual([
      { symbol: 'ES', side: 'sell', qty: 3, orderType: 'market', limitPrice: null, userTag: expect.any(String) },
    ]);
    // Before the answer, and after it while the broker has not told what became of the order.
    expect(notices.filter((n) => n[0] === 'Flatten already sent')).toEqual([
      ['Flatten already sent', 'ES: waiting for Rithmic to report the position.'],
      [
        'Flatten already sent',
        'ES: what became of the earlier flatten is not known yet: Rithmic has not reported it filled or ended, so nothing more is sent. Look for it among your working orders and fills at Rithmic before you flatten again.',
      ],
    ]);
    // The broker reports the position flat: a later flatten is judged afresh (and refused while flat).
    pos = { qty: 0, avg: 0 };
    fire();
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toHaveLength(1);
    expect(notices.at(-1)).toEqual(['Not sent', 'flatten while flat is not wired for Rithmic yet — no action taken.']);
  });

  it('Coinbase: a double press sells what was bought here once', async () => {
    settings.activeBroker = 'coinbase';
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: 1, avg: 61000 } }));
    answers.cb_orders = () => [];
    let coins = 1;
    answers.cb_account = () => ({ usd: 10, holdings: [{ currency: 'BTC', qty: coins }] });
    answers.cb_place_order = () => {
      coins = 0;
      return { order_id: 'c1', filled_qty: 1, avg_price: 62000 };
    };
    orderRouter.flatten('PF_XBTUSD', 62000);
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(shim.named('cb_place_order')).toEqual([
      { symbol: 'PF_XBTUSD', side: 'sell', qty: 1, orderType: 'market', limitPrice: null, clientOrderId: 'cid-1' },
    ]);
    expect(notices).toEqual([
      ['Flatten already sent', 'PF_XBTUSD: waiting for Coinbase to report the position.'],
      ['Nothing to flatten', 'PF_XBTUSD: nothing was bought here, so nothing is sold. Coins bought elsewhere stay.'],
    ]);
  });

  it('Coinbase: a sale whose fill is not known keeps the guard past a poll', async () => {
    vi.useFakeTimers();
    settings.activeBroker = 'coinbase';
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: 0.5, avg: 61000 } }));
    answers.cb_orders = () => [];
    answers.cb_account = () => ({ usd: 10, holdings: [{ currency: 'BTC', qty: 2 }] });
    answers.cb_place_order = () => ({ order_id: 'c1', filled_qty: 0, avg_price: null, final: false });
    orderRouter.flatten('BTC', 62000);
    await flush(10);
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    orderRouter.flatten('BTC', 62000);
    await flush(10);
    expect(shim.named('cb_place_order')).toHaveLength(1);
    expect(notices.map((n) => n[0])).toEqual(['flatten failed', 'Flatten already sent']);
  });

  /** Coinbase active, 0.5 BTC bought here and held; answers the Coinbase adapter. */
  function coinbaseHolding() {
    settings.activeBroker = 'coinbase';
    localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: 0.5, avg: 61000 } }));
    answers.cb_orders = () => [];
    answers.cb_account = () => ({ usd: 10, holdings: [{ currency: 'BTC', qty: 2 }] });
    return createAdapters(tracker).find((a) => a.name === 'coinbase')!;
  }
  /** A window opened afresh: a new router state and new adapters, the storage kept. */
  function reload() {
    resetRouterForTests();
    const adapters = createAdapters(tracker);
    setAdapters(adapters);
    return adapters.find((a) => a.name === 'coinbase')!;
  }

  it('Coinbase: a sale whose answer is final with nothing filled releases the guard', async () => {
    coinbaseHolding();
    answers.cb_place_order = () => ({ order_id: 'c1', filled_qty: 0, avg_price: null, final: true });
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(shim.named('cb_place_order')).toHaveLength(2);
    expect(notices.filter((n) => n[0].startsWith('Flatten already'))).toEqual([]);
    expect(localStorage.getItem(PENDING_KEY)).toBe('[]');
  });

  it('Coinbase: a pending sale read as ended unfilled releases the guard in the same window', async () => {
    const coinbase = coinbaseHolding();
    answers.cb_place_order = () => ({ order_id: 'c1', filled_qty: 0, avg_price: null, final: false });
    answers.cb_order = () => ({ order_id: 'c1', filled_qty: 0, avg_price: null, final: false });
    setAdapters([coinbase]);
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(shim.named('cb_place_order')).toHaveLength(1);
    answers.cb_order = () => ({ order_id: 'c1', filled_qty: 0, avg_price: null, final: true });
    await coinbase.refresh();
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(shim.named('cb_place_order')).toHaveLength(2);
    expect(notices.filter((n) => n[0].startsWith('Flatten already')).map((n) => n[0])).toEqual([
      'Flatten already sent',
    ]);
  });

  // The sale's answer leaves its fill open; the flatten's own refresh then reads it ended with
  // nothing filled, before the router has the answer: nothing works, the guard lifts.
  it('Coinbase: a sale read as ended unfilled before its answer reached the router releases the guard', async () => {
    vi.useFakeTimers();
    setAdapters([coinbaseHolding()]);
    answers.cb_place_order = () => ({ order_id: 'c1', filled_qty: 0, avg_price: null, final: false });
    answers.cb_order = () => ({ order_id: 'c1', filled_qty: 0, avg_price: null, final: true });
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(shim.named('cb_place_order')).toHaveLength(2);
    expect(notices.filter((n) => n[0].startsWith('Flatten already'))).toEqual([]);
  });

  it.each<[string, boolean]>([
    ['the history shows it filled: booked once, never sold again', true],
    ['the history never shows it: taken as never placed once it is long overdue', false],
  ])('Coinbase: a 5xx to the sale, then a reload: %s', async (_n, placed) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.UTC(2026, 11, 16, 10));
    coinbaseHolding();
    answers.cb_place_order = () =>
      Promise.reject(
        'order state unknown -- check your Coinbase orders before retrying (Coinbase returned 500 Internal Server Error)',
      );
    answers.cb_order_by_client = () => null;
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    // Kept with the client order id it was sent with, made before sending.
    expect(shim.named('cb_place_order')[0]).toMatchObject({ clientOrderId: 'cid-1' });
    expect(JSON.parse(localStorage.getItem(PENDING_KEY)!)).toMatchObject([
      { client: 'cid-1', product: 'BTC-USD', side: 'sell', qty: 0.5 },
    ]);
    let coinbase = reload();
    await coinbase.refresh();
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(shim.named('cb_place_order')).toHaveLength(1);
    // Looked for in the history since it was sent.
    expect(shim.named('cb_order_by_client').at(-1)).toEqual({
      clientOrderId: 'cid-1',
      product: 'BTC-USD',
      since: Date.UTC(2026, 11, 16, 10),
    });
    if (placed) answers.cb_order_by_client = () => ({ order_id: 'c9', filled_qty: 0.5, avg_price: 62000, final: true });
    else vi.setSystemTime(Date.UTC(2026, 11, 16, 10) + NOT_PLACED_MS + 1);
    coinbase = reload();
    await coinbase.refresh();
    // Not placed: no longer holding Flatten, but still looked for in case the history shows it late.
    if (placed) expect(localStorage.getItem(PENDING_KEY)).toBe('[]');
    else expect(JSON.parse(localStorage.getItem(PENDING_KEY)!)).toMatchObject([{ client: 'cid-1', unseen: true }]);
    expect(coinbase.position('PF_XBTUSD')).toEqual(placed ? { qty: 0, avg: 0 } : { qty: 0.5, avg: 61000 });
    answers.cb_place_order = () => ({ order_id: 'c10', filled_qty: 0.5, avg_price: 62000, final: true });
    orderRouter.flatten('PF_XBTUSD', 62000);
    await flush(10);
    expect(shim.named('cb_place_order')).toHaveLength(placed ? 1 : 2);
  });

  it('a refused flatten may be pressed again', async () => {
    settings.activeBroker = 'rithmic';
    answers.rithmic_place_order = () => Promise.reject('order session down');
    orderRouter.flatten('ES', 5000);
    await flush();
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toHaveLength(2);
    expect(notices).toEqual([
      ['flatten failed', 'order session down'],
      ['flatten failed', 'order session down'],
    ]);
  });
});

type Handler = (e: { event: string; payload: unknown }) => void;

/** Rithmic active with the real tracker and adapters; answers a function that sends an event. */
async function realRithmic(now = new Date(Date.UTC(2025, 10, 1))): Promise<(event: string, payload: unknown) => void> {
  const handlers = new Map<string, Handler>();
  shim.shim.listen.mockImplementation(((event: string, h: Handler) => {
    handlers.set(event, h);
    return () => {};
  }) as never);
  const real = createRithmicTracker(() => now);
  resetRouterForTests();
  setAdapters(createAdapters(real));
  settings.activeBroker = 'rithmic';
  await real.start();
  return (event, payload) => handlers.get(event)!({ event, payload });
}

/** A Rithmic ESZ6 figure: the position and the day's bought and sold totals it holds. */
const esFigure = (qty: number, fillBuyQty: number, fillSellQty: number) => ({
  symbol: 'ESZ6',
  qty,
  avg: 5000,
  pnl: 0,
  live: false,
  fillBuyQty,
  fillSellQty,
});

/** The market sell of ESZ6 a flatten sends, with its own tag. */
const sellES = (qty: number) => ({
  symbol: 'ESZ6',
  side: 'sell',
  qty,
  orderType: 'market',
  limitPrice: null,
  userTag: expect.any(String),
});

describe('one flatten per position, with the real Rithmic tracker and adapters', () => {
  // The contract held, never the root the backend would resolve to its front month.
  const SELL_3 = {
    symbol: 'ESZ5',
    side: 'sell',
    qty: 3,
    orderType: 'market',
    limitPrice: null,
    userTag: expect.any(String),
  };

  // Long 3 ES as the PnL session reports it; events go to the real tracker.
  async function long3(
    now = new Date(Date.UTC(2025, 10, 1)),
    qty = 3,
  ): Promise<(event: string, payload: unknown) => void> {
    const push = await realRithmic(now);
    push('rithmic-orders', 'up');
    push('rithmic-orders', 'listed');
    push('rithmic-position', { symbol: 'ESZ5', qty, avg: 5000, pnl: 0 });
    answers.rithmic_place_order = () => 'b9';
    return push;
  }
  const flatten3 = { basketId: 'b9', symbol: 'ESZ5', side: 'sell', qty: 3 };
  const MAYBE = 'no answer from the order plant -- it may have been placed; check your working orders before retrying';
  const guardNotices = () => notices.filter((n) => n[0] === 'Flatten already sent');

  it('the order’s own ack keeps the guard; its fill, ahead of the PnL session, ends flat', async () => {
    const push = await long3();
    orderRouter.flatten('ES', 5000);
    await flush();
    push('rithmic-order', { ...flatten3, filled: 0, price: 0, status: 'open' });
    orderRouter.flatten('ES', 5000);
    await flush();
    push('rithmic-order', { ...flatten3, filled: 3, price: 4999.75, status: 'complete' });
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([SELL_3]);
    expect(guardNotices()).toHaveLength(1);
    expect(orderRouter.position('ES')).toEqual({ qty: 0, avg: 0 });
    expect(notices.at(-1)).toEqual(['Not sent', 'flatten while flat is not wired for Rithmic yet — no action taken.']);
    // The PnL session catching up, late or first with an older figure, changes nothing.
    push('rithmic-position', { symbol: 'ESZ5', qty: 3, avg: 5000, pnl: -12.5 });
    push('rithmic-position', { symbol: 'ESZ5', qty: 0, avg: 0, pnl: 0 });
    expect(orderRouter.position('ES')).toEqual({ qty: 0, avg: 0 });
  });

  it('a press while the earlier flatten’s fate is open says what holds it, what brings it back, that the ticket trades, and where to look', async () => {
    const push = await long3();
    answers.rithmic_place_order = () => Promise.reject(MAYBE);
    orderRouter.flatten('ES', 5000);
    await flush();
    push('rithmic-position', { symbol: 'ESZ5', qty: 3, avg: 5000, pnl: 0 });
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([SELL_3]);
    expect(notices.at(-1)).toEqual(['Flatten already sent', FATE_OPEN_TEXT('ES')]);
    // What holds it, what brings it back, that the ticket still trades, and where to look.
    for (const said of [
      /answer to the earlier flatten was lost/,
      /Flatten comes back once/,
      /ticket still go out/,
      /R \| Trader's order list or ask your broker's trade desk/,
    ])
      expect(notices.at(-1)![1]).toMatch(said);
  });

  // A lost answer has the working orders listed again; only a listing tied to an ask made
  // after it (by the number the ask answered) settles what became of the order.
  it.each<[string, (push: (e: string, p: unknown) => void, asked: number) => void, string | null]>([
    [
      'a listing answering the ask made after the loss, without the order: it never reached the plant',
      (push, asked) => {
        push('rithmic-listing', { asked });
        push('rithmic-orders', 'listed');
      },
      null,
    ],
    [
      'a listing answering a later ask settles it too',
      (push, asked) => {
        push('rithmic-listing', { asked: asked + 3 });
        push('rithmic-orders', 'listed');
      },
      null,
    ],
    [
      'a listing asked before the press settles nothing',
      (push, asked) => {
        push('rithmic-listing', { asked: asked - 1 });
        push('rithmic-orders', 'listed');
      },
      'Flatten already sent',
    ],
    [
      'a listing that cannot be tied to an ask settles nothing',
      (push) => push('rithmic-orders', 'listed'),
      'Flatten already sent',
    ],
    [
      'a listing that names the order by its tag: it works, and is not sent again',
      (push, asked) => {
        const tag = (shim.named('rithmic_place_order')[0] as { userTag: string }).userTag;
        push('rithmic-order', {
          ...flatten3,
          basketId: 'b77',
          filled: 0,
          price: 0,
          status: 'open',
          snapshot: true,
          userTag: tag,
        });
        push('rithmic-listing', { asked });
        push('rithmic-orders', 'listed');
      },
      'Flatten already working',
    ],
  ])('%s', async (_l, listing, refusal) => {
    let asks = 40;
    answers.rithmic_orders_start = () => ++asks;
    const push = await long3();
    answers.rithmic_place_order = () => Promise.reject(MAYBE);
    const before = shim.named('rithmic_orders_start').length;
    orderRouter.flatten('ES', 5000);
    await flush();
    // The lost answer has the account listed again at once.
    expect(shim.named('rithmic_orders_start')).toHaveLength(before + 1);
    listing(push, asks);
    const told = notices.length;
    answers.rithmic_place_order = () => 'b10';
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual(refusal ? [SELL_3] : [SELL_3, SELL_3]);
    expect(notices.slice(told).map((n) => n[0])).toEqual(refusal ? [refusal] : []);
  });

  it('a PnL report of the same size, another symbol or a quote does not release it', async () => {
    const push = await long3();
    orderRouter.flatten('ES', 5000);
    await flush();
    push('rithmic-position', { symbol: 'ESZ5', qty: 3, avg: 5000, pnl: 25 });
    push('rithmic-position', { symbol: 'NQH6', qty: 1, avg: 18000, pnl: 0 });
    push('rithmic-orders', 'up');
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([SELL_3]);
    expect(guardNotices()).toHaveLength(1);
  });

  // Sequences of presses, answers and events on long 3 ES. Steps: 'press' presses Flatten,
  // 'answer' lets a held answer come, ['order', filled, status] is an event of the flatten
  // order (its basket named by the answer, else b9), ['pnl', qty] a PnL figure of ES,
  // ['session', state] the order session's state ("down", "up", "listed").
  // Afterwards: the sizes sent, the position, and the titles of the notices a press got
  // instead of a send.
  type Step =
    'press' | 'answer' | ['order', number, string] | ['manual', number, string] | ['pnl', number] | ['session', string];
  it.each<[string, 'basket' | 'unknown' | 'refused' | 'held', Step[], number[], number, string[]]>([
    [
      'an open fate holds the guard; the order did go through and fills',
      'unknown',
      ['press', 'press', ['order', 0, 'open'], 'press', ['order', 3, 'complete'], 'press'],
      [3],
      0,
      ['Flatten already sent', 'Flatten already sent', 'Not sent'],
    ],
    [
      // The position unchanged says nothing: the order may be working, queued or unfilled.
      'an open fate holds the guard past a figure of the same size',
      'unknown',
      ['press', 'press', ['pnl', 3], 'press', ['pnl', 3], 'press'],
      [3],
      3,
      ['Flatten already sent', 'Flatten already sent', 'Flatten already sent'],
    ],
    [
      'an open fate: the order told of later works, and fills',
      'unknown',
      ['press', ['pnl', 3], ['order', 0, 'open'], 'press', ['order', 3, 'complete']],
      [3],
      0,
      ['Flatten already sent'],
    ],
    [
      'an open fate: the order told of as cancelled lifts the guard',
      'unknown',
      ['press', ['pnl', 3], 'press', ['order', 0, 'Cancelled'], 'press'],
      [3, 3],
      3,
      ['Flatten already sent'],
    ],
    [
      // A market sell of the flatten's contract and size, entered at the broker's own
      // application, works and is cancelled: it is not the flatten, whose tag it lacks.
      'an open fate: an order of its shape without its tag says nothing of it',
      'unknown',
      ['press', ['manual', 0, 'open'], ['manual', 0, 'Cancelled'], ['pnl', 3], 'press'],
      [3],
      3,
      ['Flatten already sent'],
    ],
    [
      // Working orders alone cannot tell a filled order from one never placed.
      'an open fate: a listing after a login that does not hold it settles nothing; the figure after it does',
      'unknown',
      [
        'press',
        ['pnl', 3],
        ['session', 'down'],
        ['session', 'up'],
        'press',
        ['session', 'listed'],
        'press',
        ['pnl', 3],
        'press',
      ],
      [3, 3],
      3,
      ['Flatten already sent', 'Flatten already sent'],
    ],
    [
      'a partial fill keeps the guard while the rest works; a second press does not oversell',
      'basket',
      ['press', ['order', 0, 'open'], ['order', 1, 'partial'], 'press', ['pnl', 2], 'press', ['order', 3, 'complete']],
      [3],
      0,
      ['Flatten already sent', 'Flatten already sent'],
    ],
    [
      'a partly filled flatten whose rest is cancelled: the next press closes what is left',
      'basket',
      ['press', ['order', 0, 'open'], ['order', 1, 'partial'], ['order', 1, 'Cancelled'], 'press'],
      [3, 2],
      2,
      [],
    ],
    [
      'a flatten rejected with no fill lifts the guard',
      'basket',
      ['press', ['order', 0, 'open'], ['order', 0, 'rejected'], ['pnl', 3], 'press'],
      [3, 3],
      3,
      [],
    ],
    [
      'a flatten rejected before its answer came lifts the guard',
      'held',
      ['press', ['order', 0, 'rejected'], 'press', 'answer', 'press'],
      [3, 3],
      3,
      ['Flatten already sent'],
    ],
    [
      'a flatten filled before its answer came ends flat',
      'held',
      ['press', ['order', 3, 'complete'], 'answer', 'press'],
      [3],
      0,
      ['Not sent'],
    ],
    ['a plain refusal lifts the guard', 'refused', ['press', 'press'], [3, 3], 3, []],
  ])('%s', async (_n, answer, steps, sizes, qty, held) => {
    const push = await long3();
    let release: () => void = () => {};
    answers.rithmic_place_order = () => {
      if (answer === 'unknown') return Promise.reject(MAYBE);
      if (answer === 'refused') return Promise.reject('order session down');
      if (answer === 'held') return new Promise<string>((r) => (release = () => r('b9')));
      return 'b9';
    };
    const guards = ['Flatten already sent', 'Flatten already working', 'Not sent'];
    const before = () => notices.filter((n) => guards.includes(n[0])).length;
    for (const step of steps) {
      if (step === 'press') orderRouter.flatten('ES', 5000);
      else if (step === 'answer') release();
      else if (step[0] === 'pnl') push('rithmic-position', { symbol: 'ESZ5', qty: step[1], avg: 5000, pnl: 0 });
      else if (step[0] === 'session') push('rithmic-orders', step[1]);
      else if (step[0] === 'manual')
        push('rithmic-order', { ...flatten3, basketId: 'm1', priceType: 2, filled: step[1], status: step[2] });
      else {
        // The plant's notifications of the flatten echo the tag it was sent with.
        const userTag = (shim.named('rithmic_place_order')[0] as { userTag: string }).userTag;
        push('rithmic-order', { ...flatten3, priceType: 2, filled: step[1], price: 4999.75, status: step[2], userTag });
      }
      await flush();
    }
    expect(shim.named('rithmic_place_order').map((a) => (a as { qty: number }).qty)).toEqual(sizes);
    expect(orderRouter.position('ES').qty).toBe(qty);
    expect(notices.filter((n) => guards.includes(n[0])).map((n) => n[0])).toEqual(held);
    expect(before()).toBe(held.length);
  });

  it('contract months: each month held is flattened on its own, in its own contract', async () => {
    const push = await long3();
    push('rithmic-position', { symbol: 'ESZ5', qty: 0, avg: 0, pnl: 0 });
    push('rithmic-position', { symbol: 'ESH6', qty: 2, avg: 5100, pnl: 0 });
    // One month held: shown under the root as today, the flatten trades that month.
    expect(orderRouter.position('ES')).toEqual({ qty: 2, avg: 5100 });
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([{ ...SELL_3, symbol: 'ESH6', qty: 2 }]);
    push('rithmic-order', {
      ...flatten3,
      symbol: 'ESH6',
      qty: 2,
      priceType: 2,
      filled: 2,
      price: 5101,
      status: 'complete',
    });
    push('rithmic-position', { symbol: 'ESH6', qty: 0, avg: 0, pnl: 0 });
    // Two months, whichever reported last: two positions, each flattened in its own month.
    push('rithmic-position', { symbol: 'ESH6', qty: 1, avg: 5100, pnl: 0 });
    push('rithmic-position', { symbol: 'ESZ5', qty: -1, avg: 5000, pnl: 0 });
    expect(orderRouter.position('ESH6')).toEqual({ qty: 1, avg: 5100 });
    expect(orderRouter.position('ESZ5')).toEqual({ qty: -1, avg: 5000 });
    answers.rithmic_place_order = () => 'b10';
    orderRouter.flatten('ESH6', 5000);
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order').slice(1)).toEqual([
      { ...SELL_3, symbol: 'ESH6', qty: 1 },
      { ...SELL_3, symbol: 'ESZ5', side: 'buy', qty: 1 },
    ]);
  });

  it('once a flatten has taken the position flat, its stop and target are cancelled, entries stay', async () => {
    const push = await long3();
    const rest = (basketId: string, side: string, priceType: number, price: number) =>
      push('rithmic-order', {
        basketId,
        symbol: 'ESZ5',
        side,
        qty: 3,
        filled: 0,
        price,
        triggerPrice: price,
        priceType,
        status: 'open',
      });
    rest('s1', 'sell', 4, 4990);
    rest('t1', 'sell', 1, 5020);
    rest('e1', 'buy', 1, 4900);
    answers.rithmic_cancel_order = () => Promise.reject('cancel rejected');
    const cancels = () => shim.named('rithmic_cancel_order').map((a) => (a as { basketId: string }).basketId);
    orderRouter.flatten('ES', 5000);
    await flush();
    push('rithmic-order', { ...flatten3, priceType: 2, filled: 0, price: 0, status: 'open' });
    push('rithmic-order', { ...flatten3, priceType: 2, filled: 2, price: 4999.75, status: 'partial' });
    await flush();
    // Still open: it stays protected.
    expect(cancels()).toEqual([]);
    push('rithmic-order', { ...flatten3, priceType: 2, filled: 3, price: 4999.75, status: 'complete' });
    await flush(10);
    expect(cancels().sort()).toEqual(['s1', 't1']);
    expect(notices.filter((n) => n[0] === 'Exit still working').map((n) => n[1])).toEqual([
      'ES (ESZ5): the sell stop 3 @ 4990 that protected the flattened position could not be cancelled at Rithmic; it could open a new position. Cancel it there.',
      'ES (ESZ5): the sell limit 3 @ 5020 that protected the flattened position could not be cancelled at Rithmic; it could open a new position. Cancel it there.',
    ]);
  });

  // A contract's own orders, resting: [basket, contract, side, price type (1 limit, 4 stop), price, qty].
  type Rest = [string, string, 'buy' | 'sell', number, number, number];
  const rest = (push: (e: string, p: unknown) => void, [basketId, symbol, side, priceType, price, qty]: Rest) =>
    push('rithmic-order', {
      basketId,
      symbol,
      side,
      qty,
      filled: 0,
      price,
      triggerPrice: price,
      priceType,
      status: 'open',
    });
  const cancelled = () =>
    shim
      .named('rithmic_cancel_order')
      .map((a) => (a as { basketId: string }).basketId)
      .sort();
  const fill = (basketId: string, symbol: string, side: string, qty: number, price = 5000) => ({
    basketId,
    symbol,
    side,
    qty,
    priceType: 2,
    filled: qty,
    price,
    status: 'complete',
  });

  it('two months: each Flatten trades one month and, once it is flat, clears that month’s exits alone', async () => {
    const push = await long3(new Date(Date.UTC(2026, 9, 1)));
    push('rithmic-position', { symbol: 'ESZ5', qty: 0, avg: 0, pnl: 0 });
    push('rithmic-position', { symbol: 'ESZ6', qty: -1, avg: 5000, pnl: 0 });
    push('rithmic-position', { symbol: 'ESH7', qty: 1, avg: 5020, pnl: 0 });
    for (const r of [
      ['s6', 'ESZ6', 'buy', 4, 5010, 1],
      ['l6', 'ESZ6', 'buy', 1, 4980, 1],
      ['s7', 'ESH7', 'sell', 4, 5040, 1],
    ] as Rest[])
      rest(push, r);
    answers.rithmic_place_order = () => 'f1';
    orderRouter.flatten('ES', 5000);
    await flush();
    push('rithmic-order', fill('f1', 'ESZ6', 'buy', 1));
    await flush(10);
    expect(cancelled()).toEqual(['l6', 's6']);
    expect(orderRouter.position('ES')).toEqual({ qty: 1, avg: 5020 });
    answers.rithmic_place_order = () => 'f2';
    orderRouter.flatten('ES', 5000);
    await flush();
    push('rithmic-order', fill('f2', 'ESH7', 'sell', 1, 5030));
    await flush(10);
    expect(shim.named('rithmic_place_order')).toEqual([
      { ...SELL_3, symbol: 'ESZ6', side: 'buy', qty: 1 },
      { ...SELL_3, symbol: 'ESH7', qty: 1 },
    ]);
    expect(cancelled()).toEqual(['l6', 's6', 's7']);
    expect(notices.filter((n) => n[0].startsWith('Flatten already'))).toEqual([]);
  });

  it.each<[string, number, Rest[], [string, number][], number, string[]]>([
    [
      'a stop of 3 after 1 was sold by hand',
      3,
      [
        ['s1', 'ESZ5', 'sell', 4, 4990, 3],
        ['e1', 'ESZ5', 'buy', 1, 4950, 1],
      ],
      [['h1', 1]],
      2,
      ['s1'],
    ],
    [
      'two stops of 2 on long 2',
      2,
      [
        ['s1', 'ESZ5', 'sell', 4, 4990, 2],
        ['s2', 'ESZ5', 'sell', 4, 4985, 2],
        ['t1', 'ESZ5', 'sell', 1, 5020, 2],
      ],
      [],
      2,
      ['s1', 's2', 't1'],
    ],
  ])(
    'once flat, every exit of the contract goes whatever its size: %s',
    async (_n, held, orders, byHand, size, want) => {
      const push = await long3(undefined, held);
      for (const r of orders) rest(push, r);
      for (const [id, qty] of byHand) push('rithmic-order', fill(id, 'ESZ5', 'sell', qty));
      orderRouter.flatten('ES', 5000);
      await flush();
      push('rithmic-order', fill('b9', 'ESZ5', 'sell', size));
      await flush(10);
      expect(shim.named('rithmic_place_order')).toEqual([{ ...SELL_3, qty: size }]);
      expect(orderRouter.position('ES').qty).toBe(0);
      expect(cancelled()).toEqual(want);
    },
  );

  it('a flatten order lost in a reconnect: the figure after the next login’s listing shows it ended and the guard lifts', async () => {
    const push = await long3();
    rest(push, ['e1', 'ESZ5', 'buy', 1, 4950, 1]);
    orderRouter.flatten('ES', 5000);
    await flush();
    // The listing of the login it was sent on does not tell of it: it is still on its way.
    push('rithmic-orders', 'listed');
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(orderRouter.pendingFor('ES').map((o) => [o.id, o.kind, o.qty])).toEqual([
      ['e1', 'limit', 1],
      ['b9', 'market', 3],
    ]);
    // The session drops and logs in again; the listing names the entry alone, the position is unchanged.
    push('rithmic-orders', 'down');
    push('rithmic-orders', 'up');
    rest(push, ['e1', 'ESZ5', 'buy', 1, 4950, 1]);
    push('rithmic-orders', 'listed');
    push('rithmic-position', { symbol: 'ESZ5', qty: 3, avg: 5000, pnl: 0 });
    await flush();
    expect(orderRouter.pendingFor('ES').map((o) => o.id)).toEqual(['e1']);
    answers.rithmic_place_order = () => 'b10';
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([SELL_3, SELL_3]);
    expect(guardNotices()).toEqual([
      [
        'Flatten already sent',
        `ES: ${'what became of the earlier flatten is not known yet: Rithmic has not reported it filled or ended, so nothing more is sent. Look for it among your working orders and fills at Rithmic before you flatten again.'}`,
      ],
    ]);
  });

  /** The tastytrade adapter alone in the router, its view read once. */
  async function tastyOnly() {
    const tasty = createAdapters(tracker)[2];
    resetRouterForTests();
    setAdapters([tasty]);
    await tasty.refresh();
    return tasty;
  }

  it('tastytrade: once flat, the exits are cancelled too', async () => {
    settings.activeBroker = 'tastytrade';
    let positions = [{ symbol: '/ESZ5', qty: 2, avg: 5000 }];
    let orders = [
      { id: 'sl', symbol: '/ESZ5', side: 'sell', qty: 2, order_type: 'Stop', stop_price: 4990 },
      { id: 'tp', symbol: '/ESZ5', side: 'sell', qty: 2, order_type: 'Limit', limit_price: 5020 },
      { id: 'en', symbol: '/ESZ5', side: 'buy', qty: 1, order_type: 'Limit', limit_price: 4900 },
    ];
    answers.tasty_positions = () => positions;
    answers.tasty_orders = () => orders;
    answers.tasty_close_position = () => {
      positions = [];
      return null;
    };
    answers.tasty_cancel_order = () => {
      orders = orders.filter((o) => o.id === 'en');
      return null;
    };
    await tastyOnly();
    orderRouter.flatten('ES', 5000);
    await flush(20);
    expect(shim.named('tasty_cancel_order')).toEqual([{ id: 'sl' }, { id: 'tp' }]);
    expect(notices.filter((n) => n[0] === 'Exit still working')).toEqual([]);
  });

  it('tastytrade, two months: each Flatten closes one month and cancels that month’s exits alone', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.UTC(2026, 9, 1));
    settings.activeBroker = 'tastytrade';
    let positions = [
      { symbol: '/ESZ6', qty: -1, avg: 5000 },
      { symbol: '/ESH7', qty: 1, avg: 5020 },
    ];
    let orders = [
      { id: 's6', symbol: '/ESZ6', side: 'buy', qty: 1, order_type: 'Stop', stop_price: 5010 },
      { id: 'l6', symbol: '/ESZ6', side: 'buy', qty: 1, order_type: 'Limit', limit_price: 4980 },
      { id: 's7', symbol: '/ESH7', side: 'sell', qty: 1, order_type: 'Stop', stop_price: 5040 },
    ];
    answers.tasty_positions = () => positions;
    answers.tasty_orders = () => orders;
    answers.tasty_close_position = () => {
      const { symbol } = shim.named('tasty_close_position').at(-1) as { symbol: string };
      positions = positions.filter((p) => p.symbol !== symbol);
      return null;
    };
    answers.tasty_cancel_order = () => {
      const { id } = shim.named('tasty_cancel_order').at(-1) as { id: string };
      orders = orders.filter((o) => o.id !== id);
      return null;
    };
    await tastyOnly();
    expect(orderRouter.position('ES')).toEqual({ qty: -1, avg: 5000 });
    orderRouter.flatten('ES', 5000);
    await flush(20);
    expect(shim.named('tasty_cancel_order')).toEqual([{ id: 's6' }, { id: 'l6' }]);
    expect(orderRouter.position('ES')).toEqual({ qty: 1, avg: 5020 });
    orderRouter.flatten('ES', 5000);
    await flush(20);
    expect(shim.named('tasty_close_position')).toEqual([{ symbol: '/ESZ6' }, { symbol: '/ESH7' }]);
    expect(shim.named('tasty_cancel_order')).toEqual([{ id: 's6' }, { id: 'l6' }, { id: 's7' }]);
    expect(orders).toEqual([]);
  });

  it.each<[string, boolean]>([
    ['nothing came of it: the same figure a poll later keeps the guard, the trading day’s end lifts it', false],
    ['it works at tastytrade: held while the market exit works, lifted once flat', true],
  ])('tastytrade, an open fate: %s', async (_n, works) => {
    vi.useFakeTimers();
    // 10:00 in Chicago: the trading day ends at 17:00.
    vi.setSystemTime(Date.UTC(2026, 9, 1, 15));
    settings.activeBroker = 'tastytrade';
    let positions = [{ symbol: '/ESZ5', qty: 3, avg: 5000 }];
    let orders: unknown[] = [];
    answers.tasty_positions = () => positions;
    answers.tasty_orders = () => orders;
    answers.tasty_close_position = () =>
      Promise.reject(
        'no answer from tastytrade -- the order may have been placed; check your working orders before retrying',
      );
    const tasty = await tastyOnly();
    orderRouter.flatten('ES', 5000);
    await flush(10);
    if (works) orders = [{ id: 'o1', symbol: '/ESZ5', side: 'sell', qty: 3, order_type: 'Market' }];
    orderRouter.flatten('ES', 5000);
    await vi.advanceTimersByTimeAsync(POLL_MS);
    orderRouter.flatten('ES', 5000);
    await flush(10);
    if (works) {
      expect(tasty.pendingFor('ES').map((o) => [o.kind, o.qty])).toEqual([['market', 3]]);
      positions = [];
      orders = [];
      await tasty.refresh();
      await flush(10);
      answers.tasty_close_position = () => null;
      positions = [{ symbol: '/ESZ5', qty: 1, avg: 5000 }];
      await tasty.refresh();
      orderRouter.flatten('ES', 5000);
      await flush(10);
    } else {
      // A read a poll after the answer still shows 3: it may be from before a fill.
      expect(shim.named('tasty_close_position')).toHaveLength(1);
      vi.setSystemTime(Date.UTC(2026, 9, 1, 22, 1));
      await tasty.refresh();
      answers.tasty_close_position = () => null;
      orderRouter.flatten('ES', 5000);
      await flush(10);
    }
    expect(shim.named('tasty_close_position')).toEqual([{ symbol: '/ESZ5' }, { symbol: '/ESZ5' }]);
    expect(guardNotices()).toHaveLength(2);
  });

  it('Alpaca: a close answered without its order holds through a moved size until it reads flat', async () => {
    settings.activeBroker = 'alpaca';
    let qty = '3';
    answers.alpaca_positions = () => [{ symbol: 'AAPL', qty, side: 'long', avg_entry: '190' }];
    answers.alpaca_orders = () => [];
    const alpaca = createAdapters(tracker)[0];
    resetRouterForTests();
    setAdapters([alpaca]);
    await alpaca.refresh();
    orderRouter.flatten('AAPL', 190);
    await flush(10);
    await alpaca.refresh();
    orderRouter.flatten('AAPL', 190);
    await flush(10);
    expect(shim.named('alpaca_close_position')).toHaveLength(1);
    // The close is looked up among the day's orders and not found yet: a moved size may be
    // its own part fill, so it holds.
    qty = '1';
    await alpaca.refresh();
    orderRouter.flatten('AAPL', 190);
    await flush(10);
    expect(shim.named('alpaca_close_position')).toHaveLength(1);
    expect(shim.named('alpaca_find_close').length).toBeGreaterThan(0);
    qty = '0';
    await alpaca.refresh();
    qty = '2';
    await alpaca.refresh();
    orderRouter.flatten('AAPL', 190);
    await flush(10);
    expect(shim.named('alpaca_close_position')).toHaveLength(2);
    const notice = `AAPL: ${'what became of the earlier flatten is not known yet: Alpaca has not reported it filled or ended, so nothing more is sent. Look for it among your working orders and fills at Alpaca before you flatten again. Flatten comes back once the close is found at Alpaca and has ended, once Alpaca shows the position flat, or when the trading day ends at 17:00 Chicago time. Orders from the ticket still go out.'}`;
    expect(guardNotices()).toEqual([
      ['Flatten already sent', notice],
      ['Flatten already sent', notice],
    ]);
  });
});

describe('no resend', () => {
  const cases: [string, string, string][] = [
    ['a rejected order', 'alpaca', 'insufficient buying power'],
    ['a timed-out order', 'alpaca', 'timed out waiting for the broker'],
    ['a rejected Kraken order', 'kraken', 'Order rejected'],
  ];
  it.each(cases)('%s is reported once and never sent again, not even by polling', async (_l, broker, text) => {
    vi.useFakeTimers();
    settings.activeBroker = broker;
    answers[`${broker}_place_order`] = () => Promise.reject(text);
    answers[`${broker}_positions`] = () => [];
    answers[`${broker}_orders`] = () => [];
    const off = orderRouter.subscribe(() => {});
    orderRouter.trade('AAPL', 'buy', 1, 100);
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    off();
    expect(shim.named(`${broker}_place_order`)).toHaveLength(1);
    expect(shim.named(`${broker}_positions`).length).toBe(4);
    expect(notices).toEqual([['market order failed', text]]);
  });

  it('each call reaches one destination: nothing lands on paper while a brokerage is active', async () => {
    settings.activeBroker = 'alpaca';
    orderRouter.trade('AAPL', 'buy', 1, 100);
    await flush();
    settings.activeBroker = 'paper';
    expect(orderRouter.position('AAPL')).toEqual({ qty: 0, avg: 0 });
    expect(shim.calls.filter((c) => c.name.endsWith('_place_order')).map((c) => c.name)).toEqual([
      'alpaca_place_order',
    ]);
  });
});

describe('a Rithmic flatten trades the broker’s position', () => {
  async function rithmic(): Promise<(event: string, payload: unknown) => void> {
    const push = await realRithmic();
    answers.rithmic_place_order = () => 'b9';
    return push;
  }
  const snapshot = (qty: number, fillBuyQty: number) => esFigure(qty, fillBuyQty, 0);
  const sell = sellES;

  it('a replayed partial fill the snapshot holds is sold once', async () => {
    const push = await rithmic();
    push('rithmic-position', snapshot(1, 1));
    push('rithmic-order', {
      basketId: 'L',
      symbol: 'ESZ6',
      side: 'buy',
      qty: 3,
      filled: 1,
      price: 5000,
      status: 'open',
    });
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([sell(1)]);
  });

  it('the fill of a limit working at login is sold with the rest at once', async () => {
    const push = await rithmic();
    push('rithmic-order', {
      basketId: 'L',
      symbol: 'ESZ6',
      side: 'buy',
      qty: 1,
      filled: 0,
      price: 4990,
      status: 'open',
    });
    push('rithmic-position', snapshot(2, 0));
    push('rithmic-order', { basketId: 'L', filled: 1, price: 4990, status: 'complete' });
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([sell(3)]);
  });
});

describe('a Rithmic flatten acts on the broker’s figure, never on a guess', () => {
  const figure = (qty: number, fillSellQty: number) => esFigure(qty, 0, fillSellQty);
  const limit = { basketId: 'L', symbol: 'ESZ6', side: 'sell', qty: 4, price: 5050, priceType: 1 };
  const stop = { basketId: 'S', symbol: 'ESZ6', side: 'sell', qty: 5, price: 0, priceType: 4, triggerPrice: 4950 };
  const sell = sellES;
  const CONFIRMING = [
    'Flatten not sent',
    "ES: Rithmic has not confirmed this position yet (a fill may or may not be in its last figure), so nothing was sent; it is being asked again. Flatten comes back once the position shows confirmed. Orders from the ticket still go out. If it stays unconfirmed, check the position and the day's fills in R | Trader or with your broker.",
  ];

  it('a fresh window whose first figure may hold a fill heard before it sends nothing until the broker confirms', async () => {
    const push = await realRithmic();
    answers.rithmic_place_order = () => 'b9';
    const listing = (filled: number) => {
      push('rithmic-order', { ...limit, filled, status: filled > 0 ? 'partial' : 'open', snapshot: true });
      push('rithmic-order', { ...stop, filled: 0, status: 'open', snapshot: true });
      push('rithmic-orders', 'listed');
    };
    push('rithmic-orders', 'up');
    listing(0);
    // The limit fills 2, heard before the figure asked with the listing, which holds them.
    push('rithmic-order', { ...limit, filled: 2, status: 'partial' });
    push('rithmic-position', figure(3, 2));
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([]);
    expect(notices.at(-1)).toEqual(CONFIRMING);
    // The account is listed again, and asked again by the press; at a calmer moment its figure settles it.
    expect(shim.named('rithmic_orders_start')).toHaveLength(3);
    listing(2);
    push('rithmic-position', figure(3, 2));
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([sell(3)]);
    expect(shim.named('rithmic_cancel_order')).toEqual([]);
  });

  it('exits go only once the broker’s word says flat, never at a flat shown as the nearest guess', async () => {
    const push = await realRithmic();
    answers.rithmic_place_order = () => 'b9';
    push('rithmic-orders', 'up');
    push('rithmic-order', { ...stop, filled: 0, status: 'open', snapshot: true });
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(3, 0));
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([sell(3)]);
    const flatten = { basketId: 'b9', symbol: 'ESZ6', side: 'sell', qty: 3, price: 4999.75, priceType: 2 };
    push('rithmic-order', { ...flatten, filled: 0, status: 'open' });
    // Another window opens: the account is listed again. The flatten fills 1, heard before the
    // figure asked with that listing, which holds it; then 1 more, heard after.
    push('rithmic-order', { ...stop, filled: 0, status: 'open', snapshot: true });
    push('rithmic-order', { ...flatten, filled: 0, status: 'open', snapshot: true });
    push('rithmic-orders', 'listed');
    push('rithmic-order', { ...flatten, filled: 1, status: 'partial' });
    push('rithmic-position', figure(2, 1));
    push('rithmic-order', { ...flatten, filled: 2, status: 'partial' });
    await flush();
    // Long 1: nothing shown as flat on a guess cancels the stop or lifts the guard.
    expect(shim.named('rithmic_cancel_order')).toEqual([]);
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toHaveLength(1);
    // The broker's word: the figure asked again, then the flatten's last fill and its figure.
    push('rithmic-order', { ...stop, filled: 0, status: 'open', snapshot: true });
    push('rithmic-order', { ...flatten, filled: 2, status: 'partial', snapshot: true });
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(1, 2));
    expect(orderRouter.position('ES').qty).toBe(1);
    push('rithmic-order', { ...flatten, filled: 3, status: 'complete' });
    push('rithmic-position', figure(0, 3));
    await flush();
    expect(shim.named('rithmic_cancel_order')).toEqual([{ basketId: 'S' }]);
    expect(shim.named('rithmic_place_order')).toHaveLength(1);
  });
});

describe('a Rithmic figure that trails the fills heard today is not taken over them', () => {
  const figure = (qty: number, fillSellQty: number) => esFigure(qty, 3, fillSellQty);
  /** Long 3 as listed, then a flatten that fills `filled` of it, heard from the order stream. */
  async function flattened(filled: number) {
    const push = await realRithmic();
    answers.rithmic_place_order = () => 'b9';
    push('rithmic-orders', 'up');
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(3, 0));
    orderRouter.flatten('ES', 5000);
    await flush();
    const flatten = { basketId: 'b9', symbol: 'ESZ6', side: 'sell', qty: 3, price: 4999.75, priceType: 2 };
    push('rithmic-order', { ...flatten, filled, status: 'complete' });
    await flush();
    expect(orderRouter.position('ES').qty).toBe(3 - filled);
    return push;
  }

  it('the figure asked with a listing after a flatten’s fill was heard, still without it, is asked again', async () => {
    const push = await flattened(3);
    // Another window opens and the account is listed again; the PnL plant, a connection of
    // its own, has not made the fill into its figure yet.
    const asked = shim.named('rithmic_orders_start').length;
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(3, 0));
    await flush();
    expect(orderRouter.position('ES').qty).toBe(0);
    expect(shim.named('rithmic_orders_start')).toHaveLength(asked + 1);
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toHaveLength(1);
    // Asked again, it has caught up.
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(0, 3));
    expect(orderRouter.position('ES').qty).toBe(0);
  });

  // The PnL plant sends a figure when it has one; a program that only waits for it may hold a
  // doubt for an hour, past the roll. It is asked a moment after the last fill report instead.
  it('a fill heard with no figure since has the PnL plant asked for the positions; a figure that holds it ends the asks', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const push = await flattened(2);
    expect(shim.named('rithmic_positions_ask')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(POSITIONS_ASK_MS);
    expect(shim.named('rithmic_positions_ask')).toHaveLength(1);
    push('rithmic-position', figure(1, 2));
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(shim.named('rithmic_positions_ask')).toHaveLength(1);
    expect(orderRouter.position('ES')).toEqual({ qty: 1, avg: 5000 });
  });

  it('a PnL plant that stays silent is asked less and less often, then once a minute, and the doubt stays shown and says what was asked and what to check', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const push = await flattened(2);
    // The figure asked with a listing still lacks the fill: the position is in doubt.
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(3, 0));
    await flush();
    expect(orderRouter.position('ES')).toMatchObject({ unconfirmed: true });
    await vi.advanceTimersByTimeAsync(POSITIONS_ASK_MS);
    expect(shim.named('rithmic_positions_ask')).toHaveLength(1);
    expect(orderRouter.position('ES').asked).toMatch(
      /^Rithmic's PnL plant has been asked for a fresh position snapshot \(once since \d\d:\d\d:\d\d\) and has not answered yet\.$/,
    );
    // Silent for an hour: asked less and less often, then once a minute for as long as it lasts.
    await vi.advanceTimersByTimeAsync(3_600_000);
    const asks = shim.named('rithmic_positions_ask').length;
    expect(asks).toBeGreaterThan(50);
    await vi.advanceTimersByTimeAsync(POSITIONS_ASK_SLOWEST_MS);
    expect(shim.named('rithmic_positions_ask')).toHaveLength(asks + 1);
    const shown = orderRouter.position('ES');
    expect(shown.unconfirmed).toBe(true);
    expect(shown.asked).toMatch(
      new RegExp(
        `asked for a fresh position snapshot ${asks + 1} times since .* has not answered; it is asked again every minute`,
      ),
    );
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toHaveLength(1);
    const said = notices.at(-1)!;
    expect(said[0]).toBe('Flatten not sent');
    for (const part of [
      /has not answered; it is asked again every minute/,
      /Orders from the ticket still go out/,
      /check the position and the day's fills in R \| Trader/,
    ])
      expect(said[1]).toMatch(part);
    // The press asks the account again; the figure then holds the fill and the doubt ends.
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(1, 2));
    expect(orderRouter.position('ES')).toEqual({ qty: 1, avg: 5000 });
  });

  it('a figure that keeps trailing is asked again a few times, not without end, and Flatten waits for one that holds the fill', async () => {
    const push = await flattened(2);
    // Every listing's figure still lacks the fill: each is answered with the account asked
    // again, until that has been tried enough.
    const asked = shim.named('rithmic_orders_start').length;
    for (let i = 0; i < 6; i++) {
      push('rithmic-orders', 'listed');
      push('rithmic-position', figure(3, 0));
      await flush();
    }
    expect(shim.named('rithmic_orders_start')).toHaveLength(asked + 2);
    // Meanwhile the position is in doubt: nothing is sized from it.
    notices = [];
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toHaveLength(1);
    expect(notices.map((n) => n[0])).toEqual(['Flatten not sent']);
    // A figure that holds the fill ends the doubt.
    push('rithmic-position', { ...figure(1, 2), live: true });
    await flush();
    orderRouter.flatten('ES', 5000);
    await flush();
    expect(shim.named('rithmic_place_order')).toEqual([
      expect.objectContaining({ side: 'sell', qty: 3 }),
      expect.objectContaining({ side: 'sell', qty: 1 }),
    ]);
  });
});
