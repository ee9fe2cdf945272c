// @vitest-environment jsdom
// A Coinbase sale whose answer was lost: looked for in the whole order history since it was
// sent, held (saying why) until that history shows its fate or, read in full, still lacks it
// long after sending, and booked whenever it shows up.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onNotify } from '../../alerts/notify';
import { flush, installTestShim, removeTestShim } from '../../bridge/testShim';
import { setSettingsReader } from '../../trading/paperSettings';
import type { BrokerAdapter } from '../../trading/orders';
import { orderRouter, resetRouterForTests, setAdapters } from '../../trading/router';
import {
  BASIS_KEY,
  createCoinbaseAdapter,
  LATE_LOOK_MS,
  LATE_WATCH_MS,
  NOT_PLACED_MS,
  PENDING_KEY,
  readBasis,
} from './adapter';

const T0 = Date.UTC(2026, 11, 16, 10);
const LOST = 'order state unknown -- check your Coinbase orders before retrying (Coinbase returned 502 Bad Gateway)';
const HELD = 'PF_XBTUSD: the sale of 0.5 sent with client order id cid-1 has no known fill yet';
const LOOK = '. Check your Coinbase orders; nothing more is sold until the order history shows its fate.';

let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
let notices: [string, string][] = [];
let stopNotices = () => {};
let shim: ReturnType<typeof installTestShim>;
let coinbase: BrokerAdapter;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(T0);
  localStorage.clear();
  setSettingsReader(() => ({ activeBroker: 'coinbase' }));
  notices = [];
  stopNotices = onNotify((t, x) => notices.push([t, x]));
  localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: 0.5, avg: 61000 } }));
  answers = {
    cb_client_order_id: () => 'cid-1',
    cb_orders: () => [],
    cb_account: () => ({ usd: 0, holdings: [{ currency: 'BTC', qty: 2 }] }),
    cb_place_order: () => Promise.reject(LOST),
    cb_order_by_client: () => null,
  };
  shim = installTestShim(async (name, args) => (answers[name] ? answers[name](args) : null));
  resetRouterForTests();
  coinbase = createCoinbaseAdapter();
  setAdapters([coinbase]);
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

async function press(): Promise<void> {
  orderRouter.flatten('PF_XBTUSD', 62000);
  await flush(10);
}

async function at(ms: number): Promise<void> {
  vi.setSystemTime(T0 + ms);
  await coinbase.refresh();
}

const guards = () => notices.filter((n) => n[0] === 'Flatten already sent').map((n) => n[1]);
const stored = () => JSON.parse(localStorage.getItem(PENDING_KEY)!) as unknown[];

describe('a Coinbase sale whose answer was lost', () => {
  it('holds Flatten, saying why, until the history read in full still lacks it long after sending', async () => {
    await press();
    await at(10_000);
    await press();
    // A read that fails is no answer: the guard holds, and says so.
    answers.cb_order_by_client = () => Promise.reject('Coinbase returned 503 Service Unavailable');
    await at(NOT_PLACED_MS + 1);
    await press();
    expect(guards()).toEqual([
      `${HELD}: the order history since it was sent does not show it yet; it counts as not placed if the history read in full still lacks it 11 minutes after sending${LOOK}`,
      `${HELD}: the order history since it was sent could not be read in full (Coinbase returned 503 Service Unavailable)${LOOK}`,
    ]);
    expect(shim.named('cb_place_order')).toHaveLength(1);
    // Every look reads the history from the send on.
    expect(shim.named('cb_order_by_client')).toContainEqual({ clientOrderId: 'cid-1', product: 'BTC-USD', since: T0 });

    // Read in full, still without it: not placed. Flatten is free again, the basis untouched.
    answers.cb_order_by_client = () => null;
    await at(NOT_PLACED_MS + 2);
    expect(readBasis()['BTC-USD']).toEqual({ qty: 0.5, avg: 61000 });
    expect(coinbase.pendingFor('PF_XBTUSD')).toEqual([]);
    answers.cb_client_order_id = () => 'cid-2';
    answers.cb_place_order = () => ({ order_id: 'cb-2', filled_qty: 0, avg_price: null, final: true });
    await press();
    expect(shim.named('cb_place_order')).toHaveLength(2);
    expect(guards()).toHaveLength(2);
  });

  it('is booked whenever the history shows it, also after it was taken as not placed', async () => {
    await press();
    await at(NOT_PLACED_MS + 1);
    expect(stored()).toMatchObject([{ client: 'cid-1', unseen: true }]);
    // Looked for again, once a minute: shown late, filled, it comes off the basis.
    answers.cb_order_by_client = () => ({ order_id: 'cb-1', filled_qty: 0.5, avg_price: 62000, final: true });
    const looks = shim.named('cb_order_by_client').length;
    await at(NOT_PLACED_MS + 2);
    expect(shim.named('cb_order_by_client')).toHaveLength(looks);
    await at(NOT_PLACED_MS + 1 + LATE_LOOK_MS);
    expect(shim.named('cb_order_by_client')).toHaveLength(looks + 1);
    expect(readBasis()['BTC-USD']).toEqual({ qty: 0, avg: 0 });
    expect(stored()).toEqual([]);
  });

  // Taken as not placed, it shows in the history before its next look is due; Flatten is
  // pressed then. The press looks for it at once, in the history since its send.
  it.each<[string, () => unknown, number, string]>([
    [
      'shown filled: booked first, so nothing is left to sell',
      () => ({ order_id: 'cb-1', filled_qty: 0.5, avg_price: 62000, final: true }),
      1,
      'Nothing to flatten',
    ],
    [
      'shown still working: the press is held by it',
      () => ({ order_id: 'cb-1', filled_qty: 0.1, avg_price: 62000, final: false }),
      1,
      'Flatten already sent',
    ],
    [
      'the history cannot be read: nothing is sold',
      () => Promise.reject('Coinbase returned 503 Service Unavailable'),
      1,
      'Flatten not sent',
    ],
    ['not shown: the press sizes from the basis as it stands', () => null, 2, 'flatten failed'],
  ])('a press after a sale taken as not placed reads the history first: %s', async (_n, shown, sends, title) => {
    await press();
    await at(NOT_PLACED_MS + 1);
    expect(stored()).toMatchObject([{ client: 'cid-1', unseen: true }]);
    answers.cb_order_by_client = shown;
    answers.cb_client_order_id = () => 'cid-2';
    vi.setSystemTime(T0 + NOT_PLACED_MS + 2);
    notices = [];
    const from = shim.calls.length;
    await press();
    // Its history since its send is read before anything else is asked or sent.
    expect(shim.calls[from]).toEqual({
      name: 'cb_order_by_client',
      args: { clientOrderId: 'cid-1', product: 'BTC-USD', since: T0 },
    });
    expect(shim.named('cb_place_order')).toHaveLength(sends);
    expect(notices.map((n) => n[0])).toContain(title);
  });

  it('shown late still working, holds Flatten again; past a day it is no longer looked for', async () => {
    await press();
    await at(NOT_PLACED_MS + 1);
    answers.cb_order_by_client = () => ({ order_id: 'cb-1', filled_qty: 0.1, avg_price: 62000, final: false });
    await at(NOT_PLACED_MS + 1 + LATE_LOOK_MS);
    expect(stored()).toEqual([{ client: 'cid-1', id: 'cb-1', product: 'BTC-USD', side: 'sell', qty: 0.5, at: T0 }]);
    expect(coinbase.pendingFor('PF_XBTUSD')).toMatchObject([{ id: 'cb-1', side: 'sell', qty: 0.5, kind: 'market' }]);

    localStorage.setItem(
      PENDING_KEY,
      JSON.stringify([{ client: 'cid-9', product: 'BTC-USD', side: 'sell', qty: 0.5, at: T0, unseen: true }]),
    );
    const looks = shim.named('cb_order_by_client').length;
    await at(LATE_WATCH_MS + 1);
    expect(shim.named('cb_order_by_client')).toHaveLength(looks);
    expect(stored()).toEqual([]);
  });
});
