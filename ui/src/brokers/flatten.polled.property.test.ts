// @vitest-environment jsdom
// Flatten on the brokers whose view is read by polling (tastytrade with two months of ES,
// Alpaca, Kraken) against a simulated exchange, over random interleavings (the harness and
// what may never happen: flattenKit), in one window or in two over one storage and one
// backend. A positions read may serve an old figure for a while, the close command's own
// read as well as the interface's. A close that is answered names its order, which is then
// read by its id (its status in the broker's words); one whose answer is lost, or answered
// without its order, names none: the broker is then asked for it (Kraken by its client order
// id, Alpaca and tastytrade among the day's orders), and may not list it for a few look-ups yet.
// The broker stamps the orders it takes by its own clock, up to several seconds either way of
// the program's: a look-up among the day's orders must list the close all the same.
import { beforeAll, describe, it, vi } from 'vitest';
import { POLL_MS } from '../trading/router';
import type { BrokerAdapter, Side } from '../trading/orders';
import {
  anotherWindow,
  DAY_MS,
  Exchange,
  FATES,
  h,
  holds,
  MAYBE,
  pick,
  playMarket,
  run,
  tick,
  thisWindow,
  withFlattenHarness,
  type Args,
  type Fate,
  type Kind,
  type Sim,
  type Win,
  type XOrder,
} from './flattenKit';

withFlattenHarness();

const NAMELESS_TASTY =
  'tastytrade took the close without naming its order -- the order may have been placed; check your working orders before retrying';

// ---- brokers read by polling: tastytrade (two months of ES), Alpaca, Kraken -----------------

interface Polled {
  name: string;
  symbols: string[];
  hold: (x: Exchange) => void;
  /** The close command and the contract it closes from its arguments. */
  close: string;
  /** The ticket's order command, and the contract a ticket order of the symbol trades. */
  place: string;
  placeContract: (symbol: string) => string;
  /** The one-order read, and the broker's status words: working, filled, ended unfilled. */
  read: string;
  words: [string, string, string];
  contractOf: (args: Args) => string;
  positions: string;
  orders: string;
  cancel: string;
  position: (contract: string, qty: number) => Args;
  /** The symbol under which the router shows a contract's position. */
  shownAs: (contract: string) => string;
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
  place: 'tasty_place_order',
  placeContract: (s) => `/${s}`,
  read: 'tasty_order',
  words: ['Live', 'Filled', 'Cancelled'],
  contractOf: (a) => String(a.symbol),
  positions: 'tasty_positions',
  orders: 'tasty_orders',
  cancel: 'tasty_cancel_order',
  position: (symbol, qty) => ({ symbol, qty, avg: 5000 }),
  shownAs: (c) => c.slice(1),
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
  place: 'alpaca_place_order',
  placeContract: (s) => s,
  read: 'alpaca_order',
  words: ['partially_filled', 'filled', 'canceled'],
  contractOf: (a) => String(a.symbol),
  positions: 'alpaca_positions',
  orders: 'alpaca_orders',
  cancel: 'alpaca_cancel_order',
  shownAs: (c) => c,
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
  place: 'kraken_place_order',
  placeContract: (s) => s,
  read: 'kraken_order',
  words: ['ENTERED_BOOK', 'FULLY_EXECUTED', 'CANCELLED'],
  contractOf: (a) => String(a.symbol),
  positions: 'kraken_positions',
  orders: 'kraken_orders',
  cancel: 'kraken_cancel_order',
  position: (symbol, qty) => ({ symbol, qty, avg_entry: 62000 }),
  shownAs: (c) => c,
  order: (o) => listed(o, { market: 'mkt', stop: 'stp', limit: 'lmt' }),
};

// A broker's reads fail at times (a time-out, a 5xx, a session to sign in again), the one-order
// read too, for minutes on end: the view then stays as it was last read. Alpaca may replace a
// working close by another order. After a close is placed, the positions reads may serve the
// figure from before it for a while (a cached read), whoever reads it, the close command's own
// read among them, until a read serves the figure as it stands; a close may fill at once.
// The broker refuses a close larger than what it holds (its close rules), but a close sent
// when it holds nothing, or while another works, is a fault all the same.
function polledSim(p: Polled, windows: readonly Win[] = [thisWindow]): Sim {
  const x = new Exchange();
  p.hold(x);
  let fate: Fate = 'ok';
  let readsFail = false;
  let missLookups = false;
  // Alpaca replaces a working close by another order (an order change at the broker): read by
  // its id it says "replaced" from then on, while the replacement carries on at the exchange.
  let replaces = false;
  const replaced = new Set<string>();
  let cached = new Map<string, number>();
  let stale = 0;
  // A read has served the figures as they stand since the last close was placed (until then,
  // more reads may serve the old ones).
  let caughtUp = true;
  // What the next close does: fill at once; the reads after it that serve the old figure.
  let atOnce = false;
  let staleAfter = 0;
  const adapters: (BrokerAdapter | undefined)[] = windows.map(() => undefined);
  // The close orders by id, as the one-order read finds them.
  const named = new Map<string, XOrder>();
  // The closes whose answer named no order: when each was placed and by which client id, and
  // how many look-ups still miss it (the broker does not list it yet).
  const lostCloses: { o: XOrder; at: number; clientId: unknown; misses: number }[] = [];
  let nameless = false;
  let lookupMisses = 0;
  // When the last close of each contract was sent (the program's clock).
  const lastClose = new Map<string, number>();
  // Kraken and Alpaca may not list a close just placed for a few reads of the orders.
  let listLag = 0;
  // When the broker stamps each order it took (its clock), and how far that clock is ahead
  // of the program's (up to several seconds either way).
  const created = new Map<XOrder, number>();
  let skew = 0;
  const take = (o: XOrder) => {
    created.set(o, Date.now() + skew);
    return o;
  };
  let unlisted: { o: XOrder; reads: number } | undefined;
  const positions = () => {
    if (stale > 0) {
      stale -= 1;
      return cached;
    }
    caughtUp = true;
    return x.pos;
  };
  async function open(w: number): Promise<void> {
    const win = windows[w];
    win.resetRouterForTests();
    h.settings.activeBroker = p.name;
    const a = win.createAdapters().find((b) => b.name === p.name)!;
    adapters[w] = a;
    win.setAdapters([a]);
    await a.refresh();
  }
  h.answer = (name, args) => {
    if ((name === p.positions || name === p.orders) && readsFail) return Promise.reject('HTTP 503 Service Unavailable');
    if (name === p.positions) return [...positions()].filter(([, q]) => q !== 0).map(([c, q]) => p.position(c, q));
    if (name === p.orders) {
      const hide = unlisted && unlisted.reads-- > 0 ? unlisted.o : undefined;
      return x.orders.filter((o) => o !== hide).map(p.order);
    }
    if (name === p.cancel) return x.cancel(String(args.id)) ? null : Promise.reject('order not found');
    if (name === p.read) {
      const o = named.get(String(args.id));
      if (!o || readsFail) return Promise.reject(o ? 'HTTP 503 Service Unavailable' : 'order not found');
      const [working, filled, ended] = p.words;
      // Kraken tells of an order it no longer lists by the fills it finds for it, and that
      // lookup can miss them all.
      if (p.name === 'alpaca' && (replaced.has(o.id) || (replaces && x.orders.includes(o)))) {
        replaced.add(o.id);
        return { id: o.id, status: 'replaced', qty: o.qty, filled_qty: o.filled };
      }
      if (missLookups && p.name === 'kraken' && !x.orders.includes(o))
        return { id: o.id, status: 'closed', qty: o.qty, filled_qty: 0 };
      const status = x.orders.includes(o) ? working : o.filled >= o.qty ? filled : ended;
      return { id: o.id, status, qty: o.qty, filled_qty: o.filled };
    }
    if (name === 'kraken_find_order') {
      if (readsFail) return Promise.reject('HTTP 503 Service Unavailable');
      const found = lostCloses.find((l) => l.clientId === args.clientId);
      if (!found || found.misses-- > 0) return null;
      return { id: found.o.id, status: 'accepted', qty: found.o.qty, filled_qty: found.o.filled };
    }
    if (name === 'alpaca_find_close' || name === 'tasty_find_close') {
      // Every market order of the side on the contract since the whole second asked, as the
      // broker stamped it, whatever its status: closes and ticket orders alike. A lost close
      // may not be listed for a few look-ups yet.
      if (readsFail) return Promise.reject('HTTP 503 Service Unavailable');
      const from = Math.floor(Number(args.after) / 1000) * 1000;
      // A look-up is for the contract's last close, sent while no other could be: one that
      // asks from after the broker stamped it takes the two clocks to agree.
      const sought = lostCloses.find((l) => l.o.contract === args.symbol && l.at >= (lastClose.get(l.o.contract) ?? 0));
      if (sought && sought.o.side === args.side && created.get(sought.o)! < from)
        x.faults.push(`a look-up of ${sought.o.id} asks from after the broker stamped it`);
      const [working, filled, ended] = p.words;
      return [...created]
        .filter(([o, at]) => o.contract === args.symbol && o.side === args.side && o.kind === 'market' && at >= from)
        .filter(([o]) => {
          const lost = lostCloses.find((l) => l.o === o);
          return !lost || lost.misses-- <= 0;
        })
        .map(([o]) => ({
          id: o.id,
          status: x.orders.includes(o) ? working : o.filled >= o.qty ? filled : ended,
          qty: o.qty,
          filled_qty: o.filled,
        }));
    }
    if (name === p.place) {
      // A ticket order: a market order of the broker's, taken (and filled at once) or
      // refused, or its answer lost with the order taken or not.
      const contract = p.placeContract(String(args.symbol));
      if (ticketFate === 'refused') return Promise.reject('order rejected: insufficient buying power');
      if (ticketFate === 'maybe-lost') return Promise.reject(MAYBE);
      const o = take(x.add(contract, args.side as Side, Number(args.qty), 'market'));
      x.fill(o, o.qty);
      return ticketFate === 'maybe-placed' ? Promise.reject(MAYBE) : { id: o.id, status: 'filled', qty: o.qty };
    }
    if (name !== p.close) return null;
    const contract = p.contractOf(args);
    lastClose.set(contract, Date.now());
    // The broker closes the whole position its own read holds.
    const held = positions().get(contract) ?? 0;
    const side: Side = held > 0 ? 'sell' : 'buy';
    if (fate === 'refused' || held === 0) return Promise.reject('position not found');
    x.checkSend(contract, side, Math.abs(held));
    if (fate === 'maybe-lost') return Promise.reject(MAYBE);
    if (Math.abs(held) > Math.abs(x.pos.get(contract) ?? 0)) return Promise.reject('position not found');
    const o = take(x.add(contract, side, Math.abs(held), 'market'));
    cached = new Map(x.pos);
    caughtUp = false;
    stale = staleAfter;
    if (atOnce) x.fill(o, o.qty);
    named.set(o.id, o);
    if (p.name !== 'tastytrade') unlisted = { o, reads: listLag };
    if (fate === 'maybe-placed') lostCloses.push({ o, at: Date.now(), clientId: args.clientId, misses: lookupMisses });
    return fate === 'maybe-placed'
      ? nameless
        ? p.name === 'tastytrade'
          ? Promise.reject(NAMELESS_TASTY)
          : {}
        : Promise.reject(MAYBE)
      : { id: o.id, status: 'accepted', qty: o.qty, filled_qty: 0 };
  };
  let opened = false;
  const openAll = async () => {
    for (let w = 0; w < windows.length; w++) await open(w);
  };
  let ticketFate: Fate = 'ok';
  /**
   * A ticket order of 1 on the exit side of a position of 2 or more (it never takes one flat
   * or across), sent from a window while no close works on it: in the second of a press, or
   * seconds before or after one with the clocks apart.
   */
  const ticket = async (w: number, n: number) => {
    const symbol = pick(p.symbols, Math.floor(n / 5));
    const win = windows[w].orderRouter;
    const contract = p.placeContract(symbol);
    const held = x.pos.get(contract) ?? 0;
    // The broker holds the shares a close works on: a ticket order beside it is refused there.
    // It may be sent while the reads still serve the figures from before the last close, which
    // hide its fill for a while.
    if (Math.abs(held) < 2 || readsFail || x.markets().some((o) => o.contract === contract)) return;
    ticketFate = pick(FATES, Math.floor(n / 25));
    win.trade(symbol, held > 0 ? 'sell' : 'buy', 1, 5000);
    await tick();
  };
  return {
    x,
    symbols: p.symbols,
    shownAs: p.shownAs,
    sends: () => h.shim.named(p.close).length,
    async step(code) {
      if (!opened) {
        opened = true;
        // How far the broker's clock is ahead of the program's, told by the run's first step:
        // a few seconds either way, up to nearly the slack a look-up allows for.
        skew = pick([0, 5_000, -5_000, 0, 3_000, -9_000, 9_500], Math.floor(code / 35));
        await openAll();
      }
      const what = code % 7;
      const n = Math.floor(code / 7);
      // The window the step happens in.
      const w = Math.floor(n / 25) % windows.length;
      if (what <= 1) {
        fate = pick(FATES, n);
        atOnce = Math.floor(n / 50) % 2 === 1;
        staleAfter = Math.floor(n / 100) % 4;
        // Each backend answers a 2xx without the order as an open fate (tastytrade's in its
        // own words); the Kraken and Alpaca adapters may yet hear one that names none.
        nameless = Math.floor(n / 400) % 2 === 1;
        lookupMisses = Math.floor(n / 800) % 4;
        listLag = Math.floor(n / 3) % 8;
        windows[w].orderRouter.flatten(pick(this.symbols, Math.floor(n / 5)), 5000);
      } else if (what === 2 && n % 5 === 4 && p.name !== 'kraken') await ticket(w, n);
      else if (what === 2) playMarket(x, n, () => {});
      else if (what === 3) await adapters[w]!.refresh();
      else if (what === 4) await tick(POLL_MS);
      else if (what === 5) await open(w);
      else {
        readsFail = n % 2 === 0;
        missLookups = Math.floor(n / 18) % 2 === 1;
        replaces = Math.floor(n / 36) % 2 === 1;
        const then = Math.floor(n / 2) % 3;
        if (then === 1 && !caughtUp) {
          // One to three more reads serve the figure from before the last close.
          stale += 1 + (Math.floor(n / 6) % 3);
        } else if (then === 2) await tick(60_000);
      }
      await tick();
    },
    async settle() {
      if (!opened) await openAll();
      for (let i = 0; i < 6 && x.markets().length; i++) playMarket(x, i * 29, () => {});
      for (const o of x.markets()) x.drop(o);
      fate = 'ok';
      readsFail = false;
      stale = 0;
      // The trading day a close may work on ends (one sent after 15:00 Chicago works in the
      // next; a day is 23 to 25 hours in Chicago): no day order sent on it still works.
      await tick(POLL_MS);
      vi.setSystemTime(Date.now() + DAY_MS + 4 * 3_600_000);
      for (const a of adapters) await a!.refresh();
      await tick(POLL_MS);
      for (const a of adapters) await a!.refresh();
      await tick(POLL_MS);
    },
    router: windows[0].orderRouter,
  };
}

describe('Flatten on Alpaca, sequences once found', () => {
  it.each<[string, number[]]>([
    // Reads fail, the window reloads, Flatten is pressed on a view never read.
    ['a press before the broker was read sends nothing', [1924, 9868, 0]],
    // Reads fail after the flatten was taken: the look after it must not lift the guard.
    ['a failed read after the answer keeps the guard', [1364, 0, 5877, 0]],
    // The close's answer is lost; it fills part while the orders read does not list it yet,
    // and the positions read shows what is left: only the close found among the day's
    // orders may settle the guard, so no second close goes.
    ['a lost close part filled while not listed is found, not guessed over', [4956, 5701, 618, 1844, 3482, 0]],
    // Close x4's answer is lost, then x5's in the same second: x4, ended unfilled, is an
    // earlier close the program knows, never taken for x5 (which still works).
    ['an earlier close of the same second is not taken for a lost one', [8491, 9179, 5997, 5866, 0]],
    // Long 3: close x4 fills 1 and the window reloads, taking its guard up from storage; x4
    // ends with 1 filled and a ticket order sells 1; Flatten is pressed (held: x4 was last
    // read working). Long 1, shown then, is read after the press and holds x4's fill and the
    // ticket's: once x4 reads over, the guard lifts on it.
    ['a figure read after the press is not taken for one from before the close', [0, 7681, 3274, 8976, 9970, 0]],
    // As above, with every read failing across the reload: x4's fill is first heard after
    // the press, and the hold still ends on it.
    ['a figure read after the press counts once the close is heard of late', [0, 7681, 6, 3274, 8976, 13, 9970, 0]],
  ])('%s', async (_n, steps) => {
    await run(() => polledSim(ALPACA), steps);
  });
});

describe('Flatten on tastytrade, sequences once found', () => {
  it.each<[string, number[]]>([
    // Long 3: the close is taken and fills at once; the positions read then serves the old
    // figure three more times (the close's own read among them); Flatten is pressed again.
    ['a read that still shows the old figure after the close filled keeps the guard', [2485, 4, 70]],
    // Long 3 on ESH7: the close fills 1; a close of ESZ6 follows, after which the reads serve
    // the figures of that moment (ESH7 long 2) a few times; the rest of the first close fills.
    // Its read says 3 of 3 filled while the position still shows 2: the guard holds, and the
    // exits go once the position reads flat.
    ['a figure from between the close’s fills is not what they left', [1540, 8241, 7791, 5980, 0]],
    // Short 1 on ESZ6, long 3 on ESH7: the close of ESZ6 fills at once, and the reads then
    // serve the figures from before it for a while (the close command's own read among them).
    // A ticket order sells 1 of ESH7, its answer lost (first) or heard: the reads still show long 3,
    // begun after it or not. Flatten of ESH7 waits for a read that shows the order; sized from
    // long 3, the close would sell 3 of 2.
    [
      'a ticket order whose answer was lost is shown in the position before a close is sized',
      [2450, 625, 111, 70, 70, 0],
    ],
    ['a ticket order a read after it does not show yet sizes no close', [2450, 100, 111, 70, 70, 0]],
  ])('%s', async (_n, steps) => {
    await run(() => polledSim(TASTY), steps);
  });
});

describe('Flatten on Kraken, sequences once found', () => {
  it.each<[string, number[]]>([
    // Short 2: the close fills at once; its read finds none of its fills once Kraken no longer
    // lists it, and three reads still serve short 2; Flatten is pressed again.
    ['a close whose fills were not found holds the guard until the position tells', [9967, 2625, 0]],
    // Short 2: close x4 fills 1 and ends; the guard lifts once the position reads short 1.
    // The next close fills at once while three reads still serve short 1; Flatten is pressed
    // again: the guard holds.
    ['a close that fills at once while reads serve the old figure is not sent again', [0, 3551, 3299, 3042, 2765, 0]],
  ])('%s', async (_n, steps) => {
    await run(() => polledSim(KRAKEN), steps);
  });
});

describe('Flatten over random interleavings', () => {
  it.each<[string, () => Sim]>([
    ['tastytrade', () => polledSim(TASTY)],
    ['Alpaca', () => polledSim(ALPACA)],
    ['Kraken', () => polledSim(KRAKEN)],
  ])('%s', async (_n, make) => {
    await holds(make, Number(process.env.FLATTEN_RUNS) || undefined);
  });
});

describe('Flatten in two windows over one storage and one backend', () => {
  let windows: Win[] = [];
  beforeAll(async () => {
    windows = [thisWindow, await anotherWindow()];
  });

  it.each<[string, number[]]>([
    // The main window's close is taken; the detached window presses before either has read again.
    ['a close from each window before the next poll sends one', [0, 210]],
    // The chart window's guard of x7 is replaced by x8's in the store; its own record of x7,
    // stale, is never stored again over x8's.
    ['a stale guard is not stored again over the one that replaced it', [1575, 4286, 8923, 0, 4795, 1279, 0]],
  ])('tastytrade: %s', async (_n, steps) => {
    await run(() => polledSim(TASTY, windows), steps);
  });

  it.each<[string, number[]]>([
    // The main window's close fills at once, reads serving the old figure; the other window
    // presses and takes up its guard; the main window reloads: the exits still go at flat.
    ['a close settled by its order in the other window still has its exits cancelled', [4557, 8029, 9833, 0]],
    ['an earlier close of the same second is not taken for a lost one', [8491, 9179, 5997, 5866, 0]],
    // The main window's close fills part and the main window reloads, the other window open.
    ['a figure read after the press is not taken for one from before the close', [0, 7681, 3274, 8976, 9970, 0]],
    // Long 3: each window sells 1 from the ticket, the other window first. Its view, read
    // after its own order and before the main window's, still shows long 2 when it presses:
    // sized from it, its close of the 1 left would fill at once while reads still serve long 1,
    // taken for what a close of 1 of 2 left, and the next press would close a flat account.
    // It reads again first.
    ['a ticket order heard in the other window is not taken for what a close left', [2690, 9900, 2695, 5215, 0]],
  ])('Alpaca: %s', async (_n, steps) => {
    await run(() => polledSim(ALPACA, windows), steps);
  });

  it.each<[string, number[]]>([
    // Short 2: the main window's close x4 fills 1 and ends, and its guard lifts once the
    // position reads short 1 there. The other window, last read before x4, presses: sized
    // from short 2, its close would fill at once while the reads still serve short 1, taken
    // for what it left, and the main window would then close a contract no longer held. It
    // reads again and sends nothing; the main window's press closes the 1 left.
    ['a close that fills at once while reads serve the old figure is not sent again', [0, 3551, 3299, 3042, 2765, 0]],
  ])('Kraken: %s', async (_n, steps) => {
    await run(() => polledSim(KRAKEN, windows), steps);
  });

  it.each<[string, () => Sim]>([
    ['tastytrade', () => polledSim(TASTY, windows)],
    ['Alpaca', () => polledSim(ALPACA, windows)],
    ['Kraken', () => polledSim(KRAKEN, windows)],
  ])('%s', async (_n, make) => {
    await holds(make, Number(process.env.FLATTEN_RUNS) || undefined);
  });
});
