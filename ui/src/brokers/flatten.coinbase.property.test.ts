// @vitest-environment jsdom
// Flatten on Coinbase: the cost basis, first sales that fill whole, in part or not at all,
// answers lost whose sale the history shows at once, late, or only beyond its newest page,
// reloads, in one window or two over one storage and one backend, against a simulated exchange
// over random interleavings (the harness and what may never happen: flattenKit); after all
// has played out the basis is what is left of the coins bought here.
import { beforeAll, describe, it } from 'vitest';
import type { BrokerAdapter } from '../trading/orders';
import { BASIS_KEY, NOT_PLACED_MS } from './coinbase/adapter';
import {
  anotherWindow,
  Exchange,
  FATES,
  h,
  holds,
  pick,
  run,
  thisWindow,
  tick,
  withFlattenHarness,
  type Fate,
  type Sim,
  type Win,
} from './flattenKit';

withFlattenHarness();

// ---- Coinbase: the cost basis, sales whose fate is known late, reloads ----------------------

// Coinbase as the model holds it: the account's coins, and the product's order history, newest
// first, where a sale sent shows at once or late (its answer lost), and others' orders placed
// after it can push it beyond the newest page. The lookup by client order id answers as the
// command does: with the send time, from the whole history since then; without it, from the
// newest page alone.
interface Entry {
  cid: string;
  id: string;
  filled: number;
  /** When the history starts showing it (ms since the epoch). */
  shows: number;
}

const PAGE = 100;
/** How late the history may show a sale whose answer was lost: up to ten minutes. */
const LATE = [0, 30_000, 100_000, 125_000, 300_000, 600_000];

function coinbaseSim(windows: readonly Win[] = [thisWindow], lateness: readonly number[] = LATE): Sim {
  const x = new Exchange();
  // 0.5 bought here; the account holds 2 (coins bought elsewhere are not this position's).
  const BOUGHT = 0.5;
  x.hold('BTC-USD', 2, [['sell', 'limit', 0.5, 70000]]);
  localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: BOUGHT, avg: 60000 } }));
  let fate: Fate | 'unread' = 'ok';
  // How much of the next sale fills at once (an IOC: all, half or none), how late a lost one shows.
  let fill = 1;
  let late = 0;
  let sold = 0;
  const adapters: (BrokerAdapter | undefined)[] = windows.map(() => undefined);
  // Newest last, with the orders placed elsewhere.
  const history: Entry[] = [];
  let nextId = 1;
  let cids = 0;
  async function open(w: number): Promise<void> {
    const win = windows[w];
    win.resetRouterForTests();
    h.settings.activeBroker = 'coinbase';
    const a = win.createAdapters().find((b) => b.name === 'coinbase')!;
    adapters[w] = a;
    win.setAdapters([a]);
    await a.refresh();
  }
  const openAll = async () => {
    for (let w = 0; w < windows.length; w++) await open(w);
  };
  const read = (e: Entry) => ({
    order_id: e.id,
    filled_qty: e.filled,
    avg_price: e.filled > 0 ? 62000 : null,
    final: true,
  });
  const shown = () => history.filter((e) => e.shows <= Date.now());
  h.answer = (name, args) => {
    if (name === 'cb_client_order_id') return `cid${++cids}`;
    if (name === 'cb_account') return { usd: 0, holdings: [{ currency: 'BTC', qty: x.pos.get('BTC-USD') ?? 0 }] };
    if (name === 'cb_orders')
      return x.orders.map((o) => ({ id: o.id, product: o.contract, side: o.side, qty: o.qty, limit_price: o.price }));
    if (name === 'cb_cancel_order') return x.cancel(String(args.id)) ? null : Promise.reject('cancel failed');
    if (name === 'cb_order') {
      const e = history.find((v) => v.id === args.id);
      return e ? read(e) : Promise.reject('Coinbase answered without the order');
    }
    if (name === 'cb_order_by_client') {
      const list = shown();
      const pages = typeof args.since === 'number' ? list : list.slice(-PAGE);
      const e = pages.find((v) => v.cid === args.clientOrderId);
      return e ? read(e) : null;
    }
    if (name !== 'cb_place_order') return null;
    const qty = Number(args.qty);
    if (args.side !== 'sell') return Promise.reject('only sales here');
    x.checkSend('BTC-USD', 'sell', qty);
    if (fate === 'refused') return Promise.reject('Insufficient balance in source account');
    const server =
      'order state unknown -- check your Coinbase orders before retrying (Coinbase returned 502 Bad Gateway)';
    if (fate === 'maybe-lost') return Promise.reject(server);
    const e: Entry = {
      cid: String(args.clientOrderId),
      id: `cb-${nextId++}`,
      filled: qty * fill,
      shows: Date.now() + (fate === 'maybe-placed' ? late : 0),
    };
    history.push(e);
    sold += e.filled;
    if (sold > BOUGHT + 1e-9) x.faults.push(`sold ${sold}, more than the ${BOUGHT} bought here`);
    const o = x.add('BTC-USD', 'sell', qty, 'market');
    x.fill(o, e.filled);
    x.drop(o);
    if (fate === 'maybe-placed') return Promise.reject(server);
    if (fate === 'unread') return { order_id: e.id, filled_qty: 0, avg_price: null, final: false };
    return read(e);
  };
  let opened = false;
  const FATES_CB: (Fate | 'unread')[] = [...FATES, 'unread'];
  return {
    x,
    symbols: ['BTC', 'PF_XBTUSD', 'BTC/USD'],
    sends: () => h.shim.named('cb_place_order').length,
    async step(code) {
      if (!opened) {
        opened = true;
        await openAll();
      }
      const what = code % 6;
      const n = Math.floor(code / 6);
      // The window the step happens in.
      const w = (n % 7) % windows.length;
      if (what <= 1) {
        fate = pick(FATES_CB, n);
        fill = pick([1, 0.5, 0], Math.floor(n / 6));
        late = pick(lateness, Math.floor(n / 18));
        windows[w].orderRouter.flatten(pick(this.symbols, Math.floor(n / 108)), 62000);
      } else if (what === 2) await adapters[w]!.refresh();
      else if (what === 3) await tick(60_000 * (1 + (n % 5)));
      else if (what === 4) {
        // Orders placed elsewhere, filling the history's newest page.
        for (let i = 0; i < 60; i++)
          history.push({ cid: 'elsewhere', id: `cb-${nextId++}`, filled: 0, shows: Date.now() });
      } else await open(w);
      await tick();
    },
    async settle() {
      if (!opened) await openAll();
      fate = 'ok';
      fill = 1;
      await tick(Math.max(...lateness) + NOT_PLACED_MS + 1);
      for (const a of adapters) await a!.refresh();
      for (const a of adapters) await a!.refresh();
      await tick();
      // Every sale has shown or was never placed: the basis is what was bought here less what sold.
      const basis = adapters[0]!.position('BTC').qty;
      if (Math.abs(basis - (BOUGHT - sold)) > 1e-9)
        x.faults.push(`the basis shows ${basis} with ${BOUGHT - sold} left`);
    },
  };
}

describe('Flatten on Coinbase, sequences once found', () => {
  it.each<[string, number[]]>([
    // A sale's answer is lost; the history shows it 12.5 minutes after its send, after it
    // was taken as not placed and looked for; Flatten is pressed soon after it shows.
    [
      'a sale shown after it was taken as not placed is booked before another is sized',
      [126, ...Array<number>(12).fill(3), 2, 3, 0],
    ],
  ])('%s', async (_n, steps) => {
    await run(() => coinbaseSim([thisWindow], [0, 750_000]), steps);
  });

  it.each<[string, number[]]>([
    // A sale's answer is lost and half of it filled; it shows in the history only ten minutes
    // after its send. The window reloads three minutes on, and Flatten is pressed.
    ['a sale the history has not shown yet holds Flatten for as long as it may still show', [5778, 3, 3, 3, 5, 0]],
  ])('%s', async (_n, steps) => {
    await run(() => coinbaseSim(), steps);
  });
});

describe('Flatten over random interleavings', () => {
  it('Coinbase', async () => {
    await holds(() => coinbaseSim(), Number(process.env.FLATTEN_RUNS) || undefined);
  });
});

describe('Flatten on Coinbase in two windows over one storage and one backend', () => {
  let windows: Win[] = [];
  beforeAll(async () => {
    windows = [thisWindow, await anotherWindow()];
  });

  it('Coinbase', async () => {
    await holds(() => coinbaseSim(windows), Number(process.env.FLATTEN_RUNS) || undefined);
  });
});
