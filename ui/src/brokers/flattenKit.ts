// The simulated exchange and harness behind the Flatten properties (flatten.*.property.test.ts):
// Flatten on every brokerage against a simulated exchange, over random interleavings of
// presses, fills, partial fills, refusals, answers that never came (with the order placed or
// not), reconnects, polls and reloads. Whatever the sequence, none of these may happen:
// - a position on the other side (a flatten sold more than was held);
// - a contract not held traded;
// - an exit left working on a contract a flatten took flat;
// - a shown position that differs from the broker's once both streams are heard (where a
//   model says under which symbol the router shows each contract);
// - a guard that never lifts (once everything has played out, Flatten sends again).
// A model may run several windows of the program over one storage and one backend: each
// window is a module graph of its own (its router, adapters and flatten guards), as a
// detached chart window is.
import fc from 'fast-check';
import { afterEach, beforeEach, expect, vi } from 'vitest';
import { onNotify } from '../alerts/notify';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';
import { setSettingsReader, type SettingsBag } from '../trading/paperSettings';
import type { Side } from '../trading/orders';
import { orderRouter, resetRouterForTests, setAdapters } from '../trading/router';
import { ANSWER_MS } from '../trading/routerWatches';
import { createAdapters } from './adapters';
import { switchedLogin } from './rithmic/login';

export type Args = Record<string, unknown>;
type Handler = (e: { event: string; payload: unknown }) => void;

/** What a model reads and sets of the test around it: settings, notices, the shim and its answers. */
export const h = {
  settings: {} as SettingsBag,
  notices: [] as [string, string][],
  shim: undefined as unknown as ReturnType<typeof installTestShim>,
  answer: (() => null) as (name: string, args: Args) => unknown,
  handlers: new Map<string, Handler>(),
};

let stopNotices = () => {};

/** A fresh router, storage, shim and clock around each test of the file that calls it. */
export function withFlattenHarness(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.UTC(2026, 9, 1, 12));
    localStorage.clear();
    h.settings = { maxOrderQty: 0, maxPositionQty: 0, maxOrderUsd: 0, maxPositionUsd: 0 };
    setSettingsReader(() => h.settings);
    h.notices = [];
    stopNotices = onNotify((t, x) => h.notices.push([t, x]));
    h.answer = () => null;
    h.shim = installTestShim(async (name, args) => h.answer(name, args));
    h.handlers = new Map();
    h.shim.shim.listen.mockImplementation(((event: string, fn: Handler) => {
      h.handlers.set(event, fn);
      return () => {};
    }) as never);
    // An event a window sends to every window comes back through the backend.
    h.shim.shim.emit.mockImplementation((async (event: string, payload: unknown) => {
      h.handlers.get(event)?.({ event, payload });
      return null;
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
}

/** One window of the program as a model drives it. */
export interface Win {
  orderRouter: typeof orderRouter;
  resetRouterForTests: typeof resetRouterForTests;
  setAdapters: typeof setAdapters;
  createAdapters: typeof createAdapters;
}

/** The window the test file itself imports. */
export const thisWindow: Win = { orderRouter, resetRouterForTests, setAdapters, createAdapters };

/**
 * Another window: the interface's modules loaded again, sharing this one's storage, clock,
 * settings, notices and backend (the shim), as a detached chart window shares the program's.
 */
export async function anotherWindow(): Promise<Win> {
  vi.resetModules();
  const [router, brokers, notices, settings] = await Promise.all([
    import('../trading/router'),
    import('./adapters'),
    import('../alerts/notify'),
    import('../trading/paperSettings'),
  ]);
  notices.onNotify((t, x) => h.notices.push([t, x]));
  settings.setSettingsReader(() => h.settings);
  return {
    orderRouter: router.orderRouter,
    resetRouterForTests: router.resetRouterForTests,
    setAdapters: router.setAdapters,
    createAdapters: brokers.createAdapters,
  };
}

export const DAY_MS = 86_400_000;

/** Pushes a backend event to the listener the interface registered for it. */
export const push = (event: string, payload: unknown) => h.handlers.get(event)?.({ event, payload });

/** Runs the property over random step sequences, each from a clean slate. */
export async function holds(make: () => Sim, numRuns = 150): Promise<void> {
  await fc.assert(
    fc.asyncProperty(sequences, async (steps) => {
      localStorage.clear();
      h.notices = [];
      h.shim.calls.length = 0;
      await run(make, steps);
    }),
    // FLATTEN_SEED replays (or widens) a run on a seed of one's choosing.
    { numRuns, ...(process.env.FLATTEN_SEED && { seed: Number(process.env.FLATTEN_SEED) }) },
  );
}

// ---- the simulated exchange ----------------------------------------------------------------

export type Kind = 'market' | 'limit' | 'stop';
export interface XOrder {
  id: string;
  contract: string;
  side: Side;
  qty: number;
  filled: number;
  kind: Kind;
  price: number;
  /** The tag it was sent with (Rithmic's user_tag); none for one entered elsewhere. */
  tag?: string;
}

/** What became of an order command: taken, refused, or no answer with the order placed or not. */
export type Fate = 'ok' | 'refused' | 'maybe-placed' | 'maybe-lost';
export const FATES: Fate[] = ['ok', 'ok', 'refused', 'maybe-placed', 'maybe-lost'];
export const MAYBE = 'no answer from the broker -- it may have been placed; check your working orders before retrying';

export const sign = (side: Side) => (side === 'buy' ? 1 : -1);

export class Exchange {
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

  /** A position held from earlier days, with its orders (each with what it filled on those days). */
  hold(contract: string, qty: number, orders: [Side, Kind, number, number, number?][]): void {
    this.pos.set(contract, qty);
    this.start.set(contract, qty);
    const exitSide: Side = qty > 0 ? 'sell' : 'buy';
    for (const [side, kind, q, price, filled] of orders) {
      const o = this.add(contract, side, q, kind, price);
      o.filled = filled ?? 0;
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

  /** The trading day ends: its fill totals start again and its ended orders are no longer listed. */
  roll(): void {
    this.dayFills.clear();
    this.done = [];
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
export interface Sim {
  x: Exchange;
  symbols: string[];
  /** Sizes a press may be answered with (the command named), in the order sent. */
  sends(): number;
  step(code: number): Promise<void>;
  /** Lets everything play out: working flattens end, reports and reads come, time passes. */
  settle(): Promise<void>;
  /** The symbol under which the router shows a contract's position, where the model checks it. */
  shownAs?(contract: string): string;
  /** The router of the window the final checks use (this file's when absent). */
  router?: typeof orderRouter;
}

export const pick = <T>(list: readonly T[], n: number): T => list[n % list.length];

export async function tick(ms = 0): Promise<void> {
  if (ms > 0) await vi.advanceTimersByTimeAsync(ms);
  await flush(20);
}

/** Fills part or all of a working market order (random), or ends its rest unfilled. */
export function playMarket(x: Exchange, code: number, end: (o: XOrder, filled: boolean) => void): void {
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

/** A report of the Rithmic order stream about `o`, as the backend sends it. */
export const rithmicNote = (o: XOrder, status: string) => ({
  basketId: o.id,
  symbol: o.contract,
  side: o.side,
  qty: o.qty,
  filled: o.filled,
  price: o.kind === 'market' ? (o.filled > 0 ? 5000 : 0) : o.price,
  triggerPrice: o.kind === 'stop' ? o.price : null,
  priceType: o.kind === 'market' ? 2 : o.kind === 'stop' ? 4 : 1,
  status,
  // The plant echoes the order's user_tag on each notification.
  userTag: o.tag ?? null,
});

/** When the order stream tells of an order whose answer was lost. */
export type Told = 'now' | 'later' | 'listing';
type Report = [string, unknown];

/**
 * The Rithmic plant's answer to a cancel or a market order in the models, the reports it
 * queues for the stream, and `undefined` for any other command (the model's own).
 */
export function rithmicAnswer(
  x: Exchange,
  name: string,
  args: Args,
  how: { fate: Fate; told: Told; queue: Report[]; push: (event: string, payload: unknown) => void },
): unknown {
  const { fate, told, queue, push } = how;
  if (name === 'rithmic_cancel_order') {
    const o = x.orders.find((q) => q.id === args.basketId);
    if (!o || !x.cancel(o.id)) return Promise.reject('no such order');
    queue.push(['rithmic-order', rithmicNote(o, 'Cancelled')]);
    return null;
  }
  if (name !== 'rithmic_place_order') return undefined;
  const contract = String(args.symbol);
  const side = args.side as Side;
  const qty = Number(args.qty);
  x.checkSend(contract, side, qty);
  if (fate === 'refused') return Promise.reject('rithmic rejected the order: 5 bad route');
  if (fate === 'maybe-lost') return Promise.reject(MAYBE);
  const o = x.add(contract, side, qty, 'market');
  if (typeof args.userTag === 'string') o.tag = args.userTag;
  if (fate === 'maybe-placed') {
    // The plant tells of the order on the order stream even though the answer was lost.
    if (told === 'now') push('rithmic-order', rithmicNote(o, 'open'));
    else if (told === 'later') queue.push(['rithmic-order', rithmicNote(o, 'open')]);
    return Promise.reject(MAYBE);
  }
  queue.push(['rithmic-order', rithmicNote(o, 'open')]);
  return o.id;
}

/**
 * Both Rithmic sessions drop, and where `again` the trader presses Disconnect, then Connect
 * with the login of `pushEvent`'s backend: each press switches the program's login. Answers
 * how many times the order session had been asked for when Connect was pressed.
 */
export async function rithmicSessionsDrop(
  pushEvent: (event: string, payload: unknown) => void,
  again: boolean,
): Promise<number> {
  if (again) switchedLogin();
  pushEvent('rithmic-pnl', 'down');
  pushEvent('rithmic-orders', 'down');
  await tick();
  const asked = h.shim.named('rithmic_orders_start').length;
  if (again) switchedLogin();
  await tick();
  return asked;
}

/** Plays out a working market order on the Rithmic models, its report queued for the stream. */
export function rithmicPlayOut(x: Exchange, code: number, queue: Report[]): void {
  playMarket(x, code, (o, filled) =>
    queue.push(['rithmic-order', rithmicNote(o, filled ? (o.filled >= o.qty ? 'complete' : 'partial') : 'rejected')]),
  );
}

// ---- the property ----------------------------------------------------------------------------

export async function run(make: () => Sim, steps: number[]): Promise<void> {
  const sim = make();
  for (const s of steps) await sim.step(s);
  // A window that sent a flatten and went (closed, reloaded) answers it no more.
  await tick(ANSWER_MS + 1);
  await sim.settle();
  const { x } = sim;
  const orderRouter = sim.router ?? thisWindow.orderRouter;
  expect(x.faults).toEqual([]);
  expect(x.leftExits()).toEqual([]);
  // Once both streams are heard, the position shown is the broker's.
  if (sim.shownAs)
    for (const [c, qty] of x.pos)
      expect(
        orderRouter.position(sim.shownAs(c)).qty,
        `${c} shown ${JSON.stringify(orderRouter.position(sim.shownAs(c)))}`,
      ).toBe(qty);
  // Every guard has lifted: a press on each symbol still held sends, nothing says "already".
  h.notices = [];
  for (const symbol of sim.symbols) {
    const before = sim.sends();
    const pos = orderRouter.position(symbol).qty;
    orderRouter.flatten(symbol, 5000);
    await tick();
    expect(
      h.notices.filter((n) => n[0].startsWith('Flatten already')),
      `${symbol}: ${h.notices}`,
    ).toEqual([]);
    if (pos !== 0)
      expect(
        sim.sends(),
        `${symbol} held ${pos} ${JSON.stringify(h.notices)} ${JSON.stringify(orderRouter.position(symbol))}`,
      ).toBe(before + 1);
    await sim.settle();
  }
  expect(x.faults).toEqual([]);
  expect(x.leftExits()).toEqual([]);
}

export const sequences = fc.array(fc.nat(10_000), { minLength: 1, maxLength: 30 });
