// @vitest-environment jsdom
// Flatten on Rithmic: the real tracker fed by the order and PnL streams of a simulated
// exchange, over random interleavings (the harness and what may never happen: flattenKit).
import { describe, it, vi } from 'vitest';
import { orderRouter, POLL_MS, resetRouterForTests, setAdapters } from '../trading/router';
import { createAdapters } from './adapters';
import {
  Exchange,
  FATES,
  h,
  holds,
  pick,
  rithmicAnswer,
  rithmicNote,
  rithmicPlayOut,
  rithmicSessionsDrop,
  sign,
  push,
  run,
  tick,
  withFlattenHarness,
  type Fate,
  type Sim,
  type XOrder,
} from './flattenKit';
import { createRithmicTracker } from './rithmic/tracker';
import { HEARD_KEY } from './rithmic/trackerHeard';

withFlattenHarness();

// While a run has the storage full, no heard fill is kept.
let storageFull = false;
const setItem = Storage.prototype.setItem;
function fillsStorage(): void {
  storageFull = false;
  if (vi.isMockFunction(Storage.prototype.setItem)) return;
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
    if (storageFull && key === HEARD_KEY && value.includes('"id"'))
      throw new DOMException('full', 'QuotaExceededError');
    setItem.call(this, key, value);
  });
}

// ---- Rithmic: the real tracker fed by the order and PnL streams ------------------------------

/** How often the account may be asked again between two steps before that is an endless loop. */
const ASKS = 8;

// Limit and stop orders are good till cancelled: an entry that filled part on an earlier day
// still works, its fills already in the position the day began with. The clock crosses the
// 17:00 Chicago roll, where the day's fill totals start again, and a figure just after it may
// still carry the old day's totals. An answer that never came is told by the order stream at
// once, later, or only by the next listing. Entries fill, and stops and targets are hit, one
// contract at a time. The plant lists the working orders only (a model of the other kind,
// which names the day's ended orders too, is kept beside it); a fill may be heard live before
// the listing, and the positions may come before it as well as after. A live figure the PnL
// plant made before a fill may come after the order plant's report of that fill.
function rithmicSim(between = true): Sim {
  fillsStorage();
  const x = new Exchange();
  // The PnL session: down (it says so), or up and silent (it sends nothing, asked or not).
  let pnlUp = true;
  let silent = false;
  const pushFigure = (f: unknown) => {
    if (pnlUp && !silent) push('rithmic-position', f);
  };
  x.hold('ESZ6', -1, [
    ['buy', 'stop', 1, 5010],
    ['buy', 'limit', 1, 4980],
    ['sell', 'limit', 3, 5100, 1],
  ]);
  x.hold('ESH7', 3, [
    ['sell', 'stop', 3, 4990],
    ['sell', 'limit', 2, 5040],
    ['sell', 'limit', 1, 5050],
    ['buy', 'limit', 5, 4900, 2],
  ]);
  let queue: [string, unknown][] = [];
  let fate: Fate = 'ok';
  /** How an order whose answer was lost is told: at once, later, or only by the next listing. */
  let told: 'now' | 'later' | 'listing' = 'now';
  // 15:00 Chicago: the day rolls two hours on, at 17:00.
  let at = Date.UTC(2026, 9, 1, 20);
  const nextRoll = (t: number) => {
    let r = Date.UTC(2026, 9, 1, 22, 5);
    while (r <= t) r += 24 * 3_600_000;
    return r;
  };
  const note = rithmicNote;
  const figure = (c: string) => ({
    symbol: c,
    qty: x.pos.get(c) ?? 0,
    avg: 5000,
    pnl: 0,
    fillBuyQty: x.dayFills.get(c)?.buys ?? 0,
    fillSellQty: x.dayFills.get(c)?.sells ?? 0,
    // The plant stamps each figure with its own time (ssboe, usecs).
    at,
  });
  // The session lists the working orders (with `endedToo`, the day's ended ones as well), then
  // says "listed"; the PnL session sends the positions asked for with the listing. After a
  // login "up" comes first; a window opened while the sessions run is told the same without
  // it. Before the listing an entry may fill and be heard live, and the positions may come.
  const figures = () => {
    for (const c of x.pos.keys()) pushFigure(figure(c));
  };
  // Each ask of a listing is numbered, as the backend answers it.
  let askNo = 0;
  const tell = (login: boolean, code: number) => {
    const endedToo = code % 2 === 1;
    const early = Math.floor(code / 2) % 4;
    if (login) push('rithmic-orders', 'up');
    if (early === 1 || early === 3) {
      fillEntry(Math.floor(code / 8));
      deliver(queue.length);
    }
    if (early >= 2) figures();
    if (endedToo) for (const o of x.done) push('rithmic-order', { ...note(o, 'complete'), snapshot: true });
    for (const o of x.orders) push('rithmic-order', { ...note(o, o.filled > 0 ? 'partial' : 'open'), snapshot: true });
    // A listing answers every ask made before it was written.
    push('rithmic-listing', { asked: askNo });
    push('rithmic-orders', 'listed');
    // The positions are asked once the listing has ended, and an entry or an exit may fill
    // meanwhile: in the figure, its report heard before it or after it, or taken too late for
    // the figure with its report heard first.
    const late = between ? Math.floor(code / 32) % 4 : 0;
    if (late === 0) return figures();
    const held = (o: XOrder) => Math.sign(x.pos.get(o.contract) ?? 0);
    const open = x.orders.filter((o) => o.kind !== 'market' && held(o) !== 0);
    const exits = open.filter((o) => held(o) === -sign(o.side) && !x.markets().some((m) => m.contract === o.contract));
    const entries = open.filter((o) => held(o) === sign(o.side));
    const pool = Math.floor(code / 128) % 2 === 0 ? exits : entries;
    if (!pool.length) return figures();
    const o = pick(pool, Math.floor(code / 256));
    const taken = [...x.pos.keys()].map(figure);
    if (late !== 3) x.fill(o, 1);
    const report = () => push('rithmic-order', note(o, o.filled >= o.qty ? 'complete' : 'partial'));
    if (late === 1) report();
    if (late === 3) {
      x.fill(o, 1);
      report();
      for (const f of taken) pushFigure(f);
      return;
    }
    figures();
    if (late === 2) report();
  };
  // Asked again, a running order session lists the account afresh, the positions after it.
  const reask = () => {
    deliver(queue.length);
    tell(false, 0);
  };
  let running = false;
  let opening = false;
  async function open(code: number): Promise<void> {
    const tracker = createRithmicTracker(() => new Date(at));
    h.settings.activeBroker = 'rithmic';
    resetRouterForTests();
    setAdapters(createAdapters(tracker));
    opening = true;
    await tracker.start();
    opening = false;
    queue = [];
    tell(!running, code);
    running = true;
  }
  // The account asked again since the last step: the program must never ask in an endless
  // loop, whatever its figures say.
  let asks = 0;
  h.answer = (name, args) => {
    if (name === 'rithmic_orders_start') {
      askNo += 1;
      if (opening) return askNo;
      if (++asks > ASKS) x.faults.push(`the account asked again ${asks} times with nothing new`);
      else queueMicrotask(reask);
      return askNo;
    }
    // Asked for a fresh snapshot, the PnL plant sends the positions as they stand.
    if (name === 'rithmic_positions_ask') {
      queueMicrotask(figures);
      return null;
    }
    return rithmicAnswer(x, name, args, { fate, told, queue, push }) ?? null;
  };
  const deliver = (n: number) => {
    for (const e of queue.splice(0, n)) push(...e);
  };
  const playOut = (code: number) => rithmicPlayOut(x, code, queue);
  /** A resting entry (a buy on a long, a sell on a short) fills one more. */
  const fillEntry = (code: number) => {
    const entries = x.orders.filter(
      (o) => o.kind === 'limit' && Math.sign(x.pos.get(o.contract) ?? 0) === sign(o.side),
    );
    if (!entries.length) return;
    const o = pick(entries, code);
    x.fill(o, 1);
    queue.push(['rithmic-order', note(o, o.filled >= o.qty ? 'complete' : 'partial')]);
  };
  /**
   * A resting exit (a stop or a target) is hit and fills one, while the position is open and
   * no flatten works on it (one hit then would take the flatten through flat, whatever was
   * sent). Its report comes at once, after what the stream had still to tell: a press before
   * the broker has told of a fill that shrinks the position would oversell whatever the window
   * did, so the model asks only that a fill told is counted.
   */
  const fillExit = (code: number) => {
    const exits = x.orders.filter(
      (o) =>
        o.kind !== 'market' &&
        Math.sign(x.pos.get(o.contract) ?? 0) === -sign(o.side) &&
        !x.markets().some((m) => m.contract === o.contract),
    );
    if (!exits.length) return;
    const o = pick(exits, code);
    x.fill(o, 1);
    deliver(queue.length);
    push('rithmic-order', note(o, o.filled >= o.qty ? 'complete' : 'partial'));
  };
  let opened = false;
  let settles = 0;
  return {
    x,
    symbols: ['ES', 'ESZ6', 'ESH7'],
    shownAs: (c) => c,
    sends: () => h.shim.named('rithmic_place_order').length,
    async step(code) {
      asks = 0;
      if (!opened) {
        opened = true;
        await open(code);
      }
      const what = code % 10;
      const n = Math.floor(code / 10);
      if (what === 0 || what === 1) {
        fate = pick(FATES, n);
        told = pick(['now', 'later', 'listing'] as const, Math.floor(n / 5));
        orderRouter.flatten(pick(this.symbols, Math.floor(n / 15)), 5000);
      } else if (what === 2) playOut(n);
      else if (what === 8) {
        if (n % 2 === 0) fillEntry(n / 2);
        else fillExit((n - 1) / 2);
      } else if (what === 9) {
        // Just past the next roll; a figure may still carry the old day's totals, even after
        // the new day's first fill. The market halts for the hour before the roll, so no
        // report of the old day is still on its way; a market order is a day order, its rest
        // cancelled at the close.
        for (const o of x.markets()) {
          x.drop(o);
          queue.push(['rithmic-order', note(o, 'Cancelled')]);
        }
        deliver(queue.length);
        const c = pick([...x.pos.keys()], n);
        const old = figure(c);
        at = nextRoll(at);
        x.roll();
        if (n % 3 === 2) {
          fillEntry(Math.floor(n / 3));
          deliver(queue.length);
        }
        if (n % 3 !== 0) pushFigure(old);
      } else if (what === 3) deliver(1 + (n % 3));
      else if (what === 4) pushFigure(figure(pick([...x.pos.keys()], n)));
      else if (what === 5 && (n % 10 === 3 || n % 10 === 7)) {
        // Both sessions drop; the order session is back first, the PnL session seconds on.
        // Or the trader disconnects and connects the same login again.
        queue = [];
        pnlUp = false;
        await rithmicSessionsDrop(push, n % 10 === 7);
        tell(true, Math.floor(n / 10));
        await tick(4_500);
        pnlUp = true;
        push('rithmic-pnl', 'up');
        figures();
      } else if (what === 5) {
        // The order session drops and logs in again: what it had not told yet is lost with it.
        queue = [];
        push('rithmic-orders', 'down');
        tell(true, n);
      } else if (what === 6) await open(n);
      else if (n % 4 === 1) {
        // The PnL plant makes its figures, then a fill lands and the order plant tells it
        // first: the figures, live updates made before the fill, come after its report.
        const made = [...x.pos.keys()].map((c) => ({ ...figure(c), live: true }));
        if (Math.floor(n / 4) % 2 === 0) {
          fillEntry(Math.floor(n / 8));
          deliver(queue.length);
        } else fillExit(Math.floor(n / 8));
        for (const f of made) pushFigure(f);
      } else if (n % 4 === 3) {
        // A market exit of a held contract's whole size, entered at the broker's own
        // application (no tag of this program's), works and is cancelled there.
        const held = [...x.pos].filter(([, q]) => q !== 0);
        if (held.length) {
          const [c, q] = pick(held, Math.floor(n / 4));
          const o = x.add(c, q > 0 ? 'sell' : 'buy', Math.abs(q), 'market');
          push('rithmic-order', note(o, 'open'));
          x.drop(o);
          queue.push(['rithmic-order', note(o, 'Cancelled')]);
        }
      } else if (n % 4 === 2 && Math.floor(n / 4) % 6 === 1) {
        // The PnL plant falls silent for a while (it answers no ask), or speaks again.
        silent = !silent;
        deliver(queue.length);
      } else if (n % 4 === 2 && Math.floor(n / 4) % 6 === 3) {
        // The storage fills up: the fills heard from now on cannot be kept.
        storageFull = true;
        deliver(queue.length);
      } else deliver(queue.length);
      await tick();
    },
    async settle() {
      asks = 0;
      silent = false;
      if (!opened) await open(0);
      for (let i = 0; i < 6 && x.markets().length; i++) playOut(i * 29);
      for (const o of x.markets()) {
        x.drop(o);
        queue.push(['rithmic-order', note(o, 'Cancelled')]);
      }
      deliver(queue.length);
      for (const c of x.pos.keys()) pushFigure(figure(c));
      // The order session logs in again: its listing tells what became of every order.
      push('rithmic-orders', 'down');
      tell(true, settles++ % 2);
      fate = 'ok';
      await tick(POLL_MS);
    },
  };
}

describe('Flatten on Rithmic, sequences once found', () => {
  it.each<[string, number[]]>([
    // A window reopens after its flatten filled: the replay tells the fill before the figure.
    ['a reopened window cancels the exits of a flatten that filled while it reloaded', [0, 7292, 1096, 0]],
    // Flat shown by the figure while the flatten's own report is still on its way.
    ['a press while flat keeps the watch of a flatten still to be reported', [0, 3666, 572, 8924, 160, 0]],
    // A flatten whose answer was lost, told of only by the next listing; a figure repeats.
    ['a flatten whose fate is open holds the guard past a figure that repeats', [2980, 4069, 0]],
    // A window opens and hears, before the listing, a fill of an entry that filled part on an
    // earlier day.
    ['a fill heard before the listing of an order partly filled on an earlier day counts once', [1370]],
    // A flatten fills 1 and its rest ends; a window opened later is listed the working orders
    // only, and flattens what is left.
    [
      'a window opened mid-day counts the fills of the day it was never told',
      [300, 3, 2, 212, 7, 6, 300, 7, 72, 7, 300],
    ],
    // A flatten told of only by the next listing fills; the figure asked with that listing
    // comes after it, and a stop hit before the listing is still counted meanwhile.
    ['a flatten told of by the next listing takes its exits down once flat', [8778, 1730, 5692, 515]],
    // Across the roll: a figure of the new day the same as one the earlier day sent is the new
    // day's, and a repeat of the earlier day's end is told by its size and totals.
    ['a figure of the new day like one of the day before counts', [738, 4649, 4312]],
    ['a repeat of the day before just after the roll is passed over', [9318, 9728, 3049, 7138, 0]],
    ['a listing just after the roll counts from the new day', [7446, 9818, 1529, 570]],
  ])('%s', async (_n, steps) => {
    // Found before fills could land between a listing and its figure.
    await run(() => rithmicSim(false), steps);
  });
});

describe('Flatten on Rithmic, fills between a listing and its figure', () => {
  it.each<[string, number[]]>([
    // Short 1: the buy target fills once the listing has ended, the figure asked after it holds
    // that fill and its report comes after the figure.
    ['a fill in the figure asked with the listing, heard after it, counts once', [330, 0]],
    // Short 1: the figure is taken, then the buy stop fills and is heard before the figure comes.
    ['a fill heard before the figure asked with the listing, not in it, counts', [97, 0]],
    // The first window's figure leaves a fill in doubt: the account is listed again at once.
    ['a figure that leaves fills in doubt has the account listed again', [9010, 7139, 238, 0]],
    // Just past the roll the figure asked with a listing is the new day's, the same as the
    // earlier day's last (short 1, bought 1, sold 1): it is taken, by its own time.
    ['a figure of the new day like the day before’s end, asked with a listing, counts', [8994, 8709, 6248, 755, 0]],
    ['and so after a re-listing and a reconnect an hour on', [358, 8809, 8288, 415, 0]],
    // A figure stamped on a day no event was heard on, told after the next roll: it holds
    // every fill heard until then, none of the new day's.
    ['a figure of a day between, told after the next roll, starts the day from its position', [2, 9999, 9989, 0]],
    // A flatten fills part before the roll, its rest cancelled at the close; a window opened
    // after the roll counts that fill in the earlier day.
    ['a flatten filled in part before the roll counts in the day it filled', [2208, 0, 9272, 329, 6716]],
    // Long 4 with the day's buy; just past the roll the figure from before it repeats, the
    // account is listed again and a resting buy fills after the listing: the figure asked with
    // it holds that buy in the new day's totals, and a flatten sells 5, not 6.
    [
      'a listing anchored on a figure of the old day counts the new day’s first fill once',
      [4782, 4288, 3499, 1695, 2140],
    ],
    // Long 5 with a buy heard after the roll that the figure repeated from before it does not
    // hold; the PnL plant falls silent and the account is listed: the listing's figure never
    // comes, the buy still counts, and the flatten of 5 takes the exits down once flat.
    [
      'a listing whose figure a silent PnL plant never sends keeps a fill the last figure lacks',
      [2699, 1987, 760, 4730],
    ],
    // Short 3 by the old day's end, the PnL plant silent since before a window reopened: just
    // past the roll the first figure is one stamped before it, with the old day's totals (2
    // sold), then the new day's own (none sold). The first tells how the old day ended; the
    // new day's figures are taken and a flatten buys 3.
    [
      'a window reopened while the PnL plant is silent reads a figure stamped before the roll as that day’s',
      [7267, 4046, 3667, 2448, 5849, 0],
    ],
  ])('%s', async (_n, steps) => {
    await run(rithmicSim, steps);
  });
});

describe('Flatten over random interleavings', () => {
  it('Rithmic', async () => {
    await holds(rithmicSim, Number(process.env.FLATTEN_RUNS) || undefined);
  });
});
