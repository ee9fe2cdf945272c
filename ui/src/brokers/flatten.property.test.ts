// @vitest-environment jsdom
// Flatten on every brokerage against a simulated exchange, over random interleavings of
// presses, fills, partial fills, refusals, answers that never came (with the order placed or
// not), reconnects, polls and reloads. Whatever the sequence, none of these may happen:
// - a position on the other side (a flatten sold more than was held);
// - a contract not held traded;
// - an exit left working on a contract a flatten took flat;
// - a guard that never lifts (once everything has played out, Flatten sends again).
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onNotify } from '../alerts/notify';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';
import { setSettingsReader, type SettingsBag } from '../trading/paperSettings';
import type { BrokerAdapter, Side } from '../trading/orders';
import { orderRouter, POLL_MS, resetRouterForTests, setAdapters } from '../trading/router';
import { createAdapters } from './adapters';
import { BASIS_KEY, NOT_PLACED_MS } from './coinbase/adapter';
import { createRithmicTracker } from './rithmic/tracker';

type Args = Record<string, unknown>;
type Handler = (e: { event: string; payload: unknown }) => void;

let settings: SettingsBag = {};
let notices: [string, string][] = [];
let stopNotices = () => {};
let shim: ReturnType<typeof installTestShim>;
let answer: (name: string, args: Args) => unknown = () => null;
let handlers = new Map<string, Handler>();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 9, 1, 12));
  localStorage.clear();
  settings = { maxOrderQty: 0, maxPositionQty: 0, maxOrderUsd: 0, maxPositionUsd: 0 };
  setSettingsReader(() => settings);
  notices = [];
  stopNotices = onNotify((t, x) => notices.push([t, x]));
  shim = installTestShim(async (name, args) => answer(name, args));
  handlers = new Map();
  shim.shim.listen.mockImplementation(((event: string, h: Handler) => {
    handlers.set(event, h);
    return () => {};
  }) as never);
  resetRouterForTests();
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

// ---- the simulated exchange ----------------------------------------------------------------

type Kind = 'market' | 'limit' | 'stop';
interface XOrder {
  id: string;
  contract: string;
  side: Side;
  qty: number;
  filled: number;
  kind: Kind;
  price: number;
}

/** What became of an order command: taken, refused, or no answer with the order placed or not. */
type Fate = 'ok' | 'refused' | 'maybe-placed' | 'maybe-lost';
const FATES: Fate[] = ['ok', 'ok', 'refused', 'maybe-placed', 'maybe-lost'];
const MAYBE = 'no answer from the broker -- it may have been placed; check your working orders before retrying';

const sign = (side: Side) => (side === 'buy' ? 1 : -1);

class Exchange {
  pos = new Map<string, number>();
  start = new Map<string, number>();
  orders: XOrder[] = [];
  /** The exits each contract started with: none may outlive a flatten that took it flat. */
  exits = new Map<string, string[]>();
  /** Contracts a flatten order's fill took flat. */
  flattenedFlat = new Set<string>();
  faults: string[] = [];
  /** The day's filled units per contract and side (what held at the start came on earlier days). */
  dayFills = new Map<string, { buys: number; sells: number }>();
  /** Orders of the day that ended with fills. */
  done: XOrder[] = [];
  private next = 1;

  hold(contract: string, qty: number, orders: [Side, Kind, number, number][]): void {
    this.pos.set(contract, qty);
    this.start.set(contract, qty);
    const exitSide: Side = qty > 0 ? 'sell' : 'buy';
    for (const [side, kind, q, price] of orders) {
      const o = this.add(contract, side, q, kind, price);
      if (side === exitSide) this.exits.set(contract, [...(this.exits.get(contract) ?? []), o.id]);
    }
  }

  add(contract: string, side: Side, qty: number, kind: Kind, price = 0): XOrder {
    const o: XOrder = { id: `x${this.next++}`, contract, side, qty, filled: 0, kind, price };
    this.orders.push(o);
    return o;
  }

  /** A flatten order about to be sent: it must trade a held contract, on its exit side, within what is left. */
  checkSend(contract: string, side: Side, qty: number): void {
    const held = this.pos.get(contract) ?? 0;
    const working = this.orders
      .filter((o) => o.contract === contract && o.kind === 'market' && o.side === side)
      .reduce((s, o) => s + o.qty - o.filled, 0);
    if (held === 0) this.faults.push(`traded ${contract}, which is not held`);
    else if (sign(side) === Math.sign(held)) this.faults.push(`a flatten of ${contract} on its entry side`);
    else if (qty + working > Math.abs(held) + 1e-9)
      this.faults.push(`a flatten of ${qty} on ${contract} with ${working} working and ${held} held`);
  }

  fill(o: XOrder, q: number): void {
    o.filled += q;
    const day = this.dayFills.get(o.contract) ?? { buys: 0, sells: 0 };
    if (o.side === 'buy') day.buys += q;
    else day.sells += q;
    this.dayFills.set(o.contract, day);
    const before = this.pos.get(o.contract) ?? 0;
    const after = before + sign(o.side) * q;
    this.pos.set(o.contract, after);
    if (after !== 0 && Math.sign(after) !== Math.sign(this.start.get(o.contract) ?? 0))
      this.faults.push(`${o.contract} turned to ${after}`);
    if (after === 0 && before !== 0 && o.kind === 'market') this.flattenedFlat.add(o.contract);
    if (o.filled >= o.qty) this.drop(o);
  }

  drop(o: XOrder): void {
    if (o.filled > 0 && this.orders.includes(o)) this.done.push(o);
    this.orders = this.orders.filter((x) => x !== o);
  }

  cancel(id: string): boolean {
    const o = this.orders.find((x) => x.id === id);
    if (o) this.drop(o);
    return o !== undefined;
  }

  markets(): XOrder[] {
    return this.orders.filter((o) => o.kind === 'market');
  }

  /** Exits still working on a contract a flatten took flat. */
  leftExits(): string[] {
    const out: string[] = [];
    for (const c of this.flattenedFlat) {
      if ((this.pos.get(c) ?? 0) !== 0) continue;
      for (const id of this.exits.get(c) ?? []) if (this.orders.some((o) => o.id === id)) out.push(`${c} ${id}`);
    }
    return out;
  }
}

/** One brokerage wired to the exchange: the symbols pressed and what each step does. */
interface Sim {
  x: Exchange;
  symbols: string[];
  /** Sizes a press may be answered with (the command named), in the order sent. */
  sends(): number;
  step(code: number): Promise<void>;
  /** Lets everything play out: working flattens end, reports and reads come, time passes. */
  settle(): Promise<void>;
}

const pick = <T>(list: readonly T[], n: number): T => list[n % list.length];

async function tick(ms = 0): Promise<void> {
  if (ms > 0) await vi.advanceTimersByTimeAsync(ms);
  await flush(20);
}

/** Fills part or all of a working market order (random), or ends its rest unfilled. */
function playMarket(x: Exchange, code: number, end: (o: XOrder, filled: boolean) => void): void {
  const m = x.markets();
  if (!m.length) return;
  const o = pick(m, code);
  const r = Math.floor(code / 7) % 4;
  if (r === 3) {
    x.drop(o);
    end(o, false);
    return;
  }
  const left = o.qty - o.filled;
  x.fill(o, r === 0 && left > 1 ? 1 : left);
  end(o, true);
}

// ---- Rithmic: the real tracker fed by the order and PnL streams ------------------------------

function rithmicSim(): Sim {
  const x = new Exchange();
  x.hold('ESZ6', -1, [
    ['buy', 'stop', 1, 5010],
    ['buy', 'limit', 1, 4980],
  ]);
  x.hold('ESH7', 3, [
    ['sell', 'stop', 3, 4990],
    ['sell', 'limit', 2, 5040],
    ['sell', 'limit', 1, 5050],
    ['buy', 'limit', 1, 4900],
  ]);
  let queue: [string, unknown][] = [];
  let fate: Fate = 'ok';
  const push = (event: string, payload: unknown) => handlers.get(event)?.({ event, payload });
  const priceType = (o: XOrder) => (o.kind === 'market' ? 2 : o.kind === 'stop' ? 4 : 1);
  const note = (o: XOrder, status: string) => ({
    basketId: o.id,
    symbol: o.contract,
    side: o.side,
    qty: o.qty,
    filled: o.filled,
    price: o.kind === 'market' ? (o.filled > 0 ? 5000 : 0) : o.price,
    triggerPrice: o.kind === 'stop' ? o.price : null,
    priceType: priceType(o),
    status,
  });
  const figure = (c: string) => ({
    symbol: c,
    qty: x.pos.get(c) ?? 0,
    avg: 5000,
    pnl: 0,
    fillBuyQty: x.dayFills.get(c)?.buys ?? 0,
    fillSellQty: x.dayFills.get(c)?.sells ?? 0,
  });
  // The session lists the day's orders, working and filled, then says "listed"; the PnL
  // session sends its snapshot. After a login "up" comes first; a window opened while the
  // sessions run is told the same without it.
  const tell = (login: boolean) => {
    if (login) push('rithmic-orders', 'up');
    for (const o of x.done) push('rithmic-order', note(o, 'complete'));
    for (const o of x.orders) push('rithmic-order', note(o, o.filled > 0 ? 'partial' : 'open'));
    push('rithmic-orders', 'listed');
    for (const c of x.pos.keys()) push('rithmic-position', figure(c));
  };
  let running = false;
  async function open(): Promise<void> {
    const tracker = createRithmicTracker(() => new Date(Date.UTC(2026, 9, 1)));
    settings.activeBroker = 'rithmic';
    resetRouterForTests();
    setAdapters(createAdapters(tracker));
    await tracker.start();
    queue = [];
    tell(!running);
    running = true;
  }
  answer = (name, args) => {
    if (name === 'rithmic_cancel_order') {
      const o = x.orders.find((q) => q.id === args.basketId);
      if (!o || !x.cancel(o.id)) return Promise.reject('no such order');
      queue.push(['rithmic-order', note(o, 'Cancelled')]);
      return null;
    }
    if (name !== 'rithmic_place_order') return null;
    const contract = String(args.symbol);
    const side = args.side as Side;
    const qty = Number(args.qty);
    x.checkSend(contract, side, qty);
    if (fate === 'refused') return Promise.reject('rithmic rejected the order: 5 bad route');
    if (fate === 'maybe-lost') return Promise.reject(MAYBE);
    const o = x.add(contract, side, qty, 'market');
    if (fate === 'maybe-placed') {
      // The plant tells of the order on the order stream even though the answer was lost.
      push('rithmic-order', note(o, 'open'));
      return Promise.reject(MAYBE);
    }
    queue.push(['rithmic-order', note(o, 'open')]);
    return o.id;
  };
  const deliver = (n: number) => {
    for (const e of queue.splice(0, n)) push(...e);
  };
  const playOut = (code: number) =>
    playMarket(x, code, (o, filled) =>
      queue.push(['rithmic-order', note(o, filled ? (o.filled >= o.qty ? 'complete' : 'partial') : 'rejected')]),
    );
  let opened = false;
  return {
    x,
    symbols: ['ES', 'ESZ6', 'ESH7'],
    sends: () => shim.named('rithmic_place_order').length,
    async step(code) {
      if (!opened) {
        opened = true;
        await open();
      }
      const what = code % 8;
      const n = Math.floor(code / 8);
      if (what === 0 || what === 1) {
        fate = pick(FATES, n);
        orderRouter.flatten(pick(this.symbols, Math.floor(n / 5)), 5000);
      } else if (what === 2) playOut(n);
      else if (what === 3) deliver(1 + (n % 3));
      else if (what === 4) push('rithmic-position', figure(pick([...x.pos.keys()], n)));
      else if (what === 5) {
        // The order session drops and logs in again: what it had not told yet is lost with it.
        queue = [];
        push('rithmic-orders', 'down');
        tell(true);
      } else if (what === 6) await open();
      else deliver(queue.length);
      await tick();
    },
    async settle() {
      if (!opened) await open();
      for (let i = 0; i < 6 && x.markets().length; i++) playOut(i * 29);
      for (const o of x.markets()) x.drop(o);
      deliver(queue.length);
      for (const c of x.pos.keys()) push('rithmic-position', figure(c));
      fate = 'ok';
      await tick(POLL_MS);
    },
  };
}

// ---- brokers read by polling: tastytrade (two months of ES), Alpaca, Kraken -----------------

interface Polled {
  name: string;
  symbols: string[];
  hold: (x: Exchange) => void;
  /** The close command and the contract it closes from its arguments. */
  close: string;
  contractOf: (args: Args) => string;
  positions: string;
  orders: string;
  cancel: string;
  position: (contract: string, qty: number) => Args;
  order: (o: XOrder) => Args;
}

/** An order as a list command answers it, its type in the broker's own words. */
const listed = (o: XOrder, types: Record<Kind, string>) => ({
  id: o.id,
  symbol: o.contract,
  side: o.side,
  qty: o.qty - o.filled,
  order_type: types[o.kind],
  limit_price: o.kind === 'limit' ? o.price : null,
  stop_price: o.kind === 'stop' ? o.price : null,
});

const TASTY: Polled = {
  name: 'tastytrade',
  symbols: ['ES', 'ESZ6', 'ESH7'],
  hold: (x) => {
    x.hold('/ESZ6', -1, [
      ['buy', 'stop', 1, 5010],
      ['buy', 'limit', 1, 4980],
    ]);
    x.hold('/ESH7', 3, [
      ['sell', 'stop', 3, 4990],
      ['sell', 'limit', 2, 5040],
      ['sell', 'stop', 2, 4985],
      ['buy', 'limit', 1, 4900],
    ]);
  },
  close: 'tasty_close_position',
  contractOf: (a) => String(a.symbol),
  positions: 'tasty_positions',
  orders: 'tasty_orders',
  cancel: 'tasty_cancel_order',
  position: (symbol, qty) => ({ symbol, qty, avg: 5000 }),
  order: (o) => listed(o, { market: 'Market', stop: 'Stop', limit: 'Limit' }),
};

const ALPACA: Polled = {
  name: 'alpaca',
  symbols: ['AAPL'],
  hold: (x) =>
    x.hold('AAPL', 3, [
      ['sell', 'stop', 3, 180],
      ['sell', 'limit', 3, 200],
      ['buy', 'limit', 1, 170],
    ]),
  close: 'alpaca_close_position',
  contractOf: (a) => String(a.symbol),
  positions: 'alpaca_positions',
  orders: 'alpaca_orders',
  cancel: 'alpaca_cancel_order',
  position: (symbol, qty) => ({
    symbol,
    qty: String(Math.abs(qty)),
    side: qty < 0 ? 'short' : 'long',
    avg_entry: '190',
  }),
  order: (o) => ({
    id: o.id,
    symbol: o.contract,
    side: o.side,
    qty: String(o.qty - o.filled),
    order_type: o.kind,
    limit_price: o.kind === 'limit' ? String(o.price) : null,
    stop_price: o.kind === 'stop' ? String(o.price) : null,
  }),
};

const KRAKEN: Polled = {
  name: 'kraken',
  symbols: ['PF_XBTUSD'],
  hold: (x) =>
    x.hold('PF_XBTUSD', -2, [
      ['buy', 'stop', 2, 66000],
      ['buy', 'limit', 1, 60000],
      ['sell', 'limit', 1, 70000],
    ]),
  close: 'kraken_close_position',
  contractOf: (a) => String(a.symbol),
  positions: 'kraken_positions',
  orders: 'kraken_orders',
  cancel: 'kraken_cancel_order',
  position: (symbol, qty) => ({ symbol, qty, avg_entry: 62000 }),
  order: (o) => listed(o, { market: 'mkt', stop: 'stp', limit: 'lmt' }),
};

function polledSim(p: Polled): Sim {
  const x = new Exchange();
  p.hold(x);
  let fate: Fate = 'ok';
  let adapter: BrokerAdapter | undefined;
  async function open(): Promise<void> {
    resetRouterForTests();
    settings.activeBroker = p.name;
    adapter = createAdapters().find((a) => a.name === p.name)!;
    setAdapters([adapter]);
    await adapter.refresh();
  }
  answer = (name, args) => {
    if (name === p.positions) return [...x.pos].filter(([, q]) => q !== 0).map(([c, q]) => p.position(c, q));
    if (name === p.orders) return x.orders.map(p.order);
    if (name === p.cancel) return x.cancel(String(args.id)) ? null : Promise.reject('order not found');
    if (name !== p.close) return null;
    const contract = p.contractOf(args);
    const held = x.pos.get(contract) ?? 0;
    // The broker closes the whole position it holds.
    const side: Side = held > 0 ? 'sell' : 'buy';
    if (fate === 'refused' || held === 0) return Promise.reject('position not found');
    x.checkSend(contract, side, Math.abs(held));
    if (fate === 'maybe-lost') return Promise.reject(MAYBE);
    x.add(contract, side, Math.abs(held), 'market');
    return fate === 'maybe-placed' ? Promise.reject(MAYBE) : null;
  };
  let opened = false;
  return {
    x,
    symbols: p.symbols,
    sends: () => shim.named(p.close).length,
    async step(code) {
      if (!opened) {
        opened = true;
        await open();
      }
      const what = code % 6;
      const n = Math.floor(code / 6);
      if (what <= 1) {
        fate = pick(FATES, n);
        orderRouter.flatten(pick(this.symbols, Math.floor(n / 5)), 5000);
      } else if (what === 2) playMarket(x, n, () => {});
      else if (what === 3) await adapter!.refresh();
      else if (what === 4) await tick(POLL_MS);
      else await open();
      await tick();
    },
    async settle() {
      if (!opened) await open();
      for (let i = 0; i < 6 && x.markets().length; i++) playMarket(x, i * 29, () => {});
      for (const o of x.markets()) x.drop(o);
      fate = 'ok';
      await adapter!.refresh();
      await tick(POLL_MS);
      await adapter!.refresh();
      await tick(POLL_MS);
    },
  };
}

// ---- Coinbase: the cost basis, sales whose fate is known late, reloads ----------------------

function coinbaseSim(): Sim {
  const x = new Exchange();
  // 0.5 bought here; the account holds 2 (coins bought elsewhere are not this position's).
  const BOUGHT = 0.5;
  x.hold('BTC-USD', 2, [['sell', 'limit', 0.5, 70000]]);
  localStorage.setItem(BASIS_KEY, JSON.stringify({ 'BTC-USD': { qty: BOUGHT, avg: 60000 } }));
  let fate: Fate | 'unread' = 'ok';
  let sold = 0;
  let adapter: BrokerAdapter | undefined;
  const history = new Map<string, { id: string; filled: number }>();
  let nextId = 1;
  let cids = 0;
  async function open(): Promise<void> {
    resetRouterForTests();
    settings.activeBroker = 'coinbase';
    adapter = createAdapters().find((a) => a.name === 'coinbase')!;
    setAdapters([adapter]);
    await adapter.refresh();
  }
  const read = (h: { id: string; filled: number }) => ({
    order_id: h.id,
    filled_qty: h.filled,
    avg_price: h.filled > 0 ? 62000 : null,
    final: true,
  });
  let part = 0;
  answer = (name, args) => {
    if (name === 'cb_client_order_id') return `cid${++cids}`;
    if (name === 'cb_account') return { usd: 0, holdings: [{ currency: 'BTC', qty: x.pos.get('BTC-USD') ?? 0 }] };
    if (name === 'cb_orders')
      return x.orders.map((o) => ({ id: o.id, product: o.contract, side: o.side, qty: o.qty, limit_price: o.price }));
    if (name === 'cb_cancel_order') return x.cancel(String(args.id)) ? null : Promise.reject('cancel failed');
    if (name === 'cb_order') {
      const h = [...history.values()].find((v) => v.id === args.id);
      return h ? read(h) : Promise.reject('Coinbase answered without the order');
    }
    if (name === 'cb_order_by_client') {
      const h = history.get(String(args.clientOrderId));
      return h ? read(h) : null;
    }
    if (name !== 'cb_place_order') return null;
    const qty = Number(args.qty);
    if (args.side !== 'sell') return Promise.reject('only sales here');
    x.checkSend('BTC-USD', 'sell', qty);
    if (fate === 'refused') return Promise.reject('Insufficient balance in source account');
    const server = 'order state unknown -- check your Coinbase orders before retrying (Coinbase returned 500)';
    if (fate === 'maybe-lost') return Promise.reject(server);
    // A market IOC: all, part or none of it fills at once.
    const filled = [qty, qty / 2, 0][part++ % 3];
    const h = { id: `cb-${nextId++}`, filled };
    history.set(String(args.clientOrderId), h);
    sold += filled;
    if (sold > BOUGHT + 1e-9) x.faults.push(`sold ${sold}, more than the ${BOUGHT} bought here`);
    const o = x.add('BTC-USD', 'sell', qty, 'market');
    x.fill(o, filled);
    x.drop(o);
    if (fate === 'maybe-placed') return Promise.reject(server);
    if (fate === 'unread') return { order_id: h.id, filled_qty: 0, avg_price: null, final: false };
    return read(h);
  };
  let opened = false;
  const FATES_CB: (Fate | 'unread')[] = [...FATES, 'unread'];
  return {
    x,
    symbols: ['BTC', 'PF_XBTUSD', 'BTC/USD'],
    sends: () => shim.named('cb_place_order').length,
    async step(code) {
      if (!opened) {
        opened = true;
        await open();
      }
      const what = code % 5;
      const n = Math.floor(code / 5);
      if (what <= 1) {
        fate = pick(FATES_CB, n);
        orderRouter.flatten(pick(this.symbols, Math.floor(n / 6)), 62000);
      } else if (what === 2) await adapter!.refresh();
      else if (what === 3) await tick(NOT_PLACED_MS / 2);
      else await open();
      await tick();
    },
    async settle() {
      if (!opened) await open();
      fate = 'ok';
      await tick(NOT_PLACED_MS + 1);
      await adapter!.refresh();
      await adapter!.refresh();
      await tick();
    },
  };
}

// ---- the property ----------------------------------------------------------------------------

async function run(make: () => Sim, steps: number[]): Promise<void> {
  const sim = make();
  for (const s of steps) await sim.step(s);
  await sim.settle();
  const { x } = sim;
  expect(x.faults).toEqual([]);
  expect(x.leftExits()).toEqual([]);
  // Every guard has lifted: a press on each symbol still held sends, nothing says "already".
  notices = [];
  for (const symbol of sim.symbols) {
    const before = sim.sends();
    const pos = orderRouter.position(symbol).qty;
    orderRouter.flatten(symbol, 5000);
    await tick();
    expect(
      notices.filter((n) => n[0].startsWith('Flatten already')),
      `${symbol}: ${notices}`,
    ).toEqual([]);
    if (pos !== 0) expect(sim.sends(), `${symbol} held ${pos}`).toBe(before + 1);
    await sim.settle();
  }
  expect(x.faults).toEqual([]);
  expect(x.leftExits()).toEqual([]);
}

const sequences = fc.array(fc.nat(10_000), { minLength: 1, maxLength: 30 });

describe('Flatten on Rithmic, sequences once found', () => {
  it.each<[string, number[]]>([
    // A window reopens after its flatten filled: the replay tells the fill before the figure.
    ['a reopened window cancels the exits of a flatten that filled while it reloaded', [0, 5834, 878, 0]],
    // Flat shown by the figure while the flatten's own report is still on its way.
    ['a press while flat keeps the watch of a flatten still to be reported', [0, 2934, 458, 7140, 768, 0]],
  ])('%s', async (_n, steps) => {
    await run(rithmicSim, steps);
  });
});

describe('Flatten over random interleavings', () => {
  it.each<[string, () => Sim]>([
    ['Rithmic', rithmicSim],
    ['tastytrade', () => polledSim(TASTY)],
    ['Alpaca', () => polledSim(ALPACA)],
    ['Kraken', () => polledSim(KRAKEN)],
    ['Coinbase', coinbaseSim],
  ])('%s', async (_n, make) => {
    await fc.assert(
      fc.asyncProperty(sequences, async (steps) => {
        localStorage.clear();
        notices = [];
        shim.calls.length = 0;
        await run(make, steps);
      }),
      { numRuns: 150 },
    );
  });
});
