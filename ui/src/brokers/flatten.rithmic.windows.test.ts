// @vitest-environment jsdom
// Flatten on Rithmic in two windows of the program: the main window and a detached chart
// window, each with its own router, adapters and order tracker, over one storage and one
// backend whose events reach both. A flatten in flight in one window holds Flatten in the
// other, whatever became of its answer, until the broker's word about that order settles it.
import { describe, expect, it, vi } from 'vitest';
import { POLL_MS, WATCH_KEY } from '../trading/router';
import { ANSWER_MS } from '../trading/routerWatches';
import {
  DAY_MS,
  Exchange,
  FATES,
  h,
  holds,
  MAYBE,
  pick,
  rithmicAnswer,
  rithmicNote,
  rithmicPlayOut,
  rithmicSessionsDrop,
  run,
  tick,
  withFlattenHarness,
  type Fate,
  type Sim,
} from './flattenKit';
import {
  chart,
  closeWindow,
  figure,
  flatten3,
  held,
  main,
  openBoth,
  press,
  push,
  reload,
  sells,
  windows,
  withRithmicWindows,
} from './flattenRithmicWindows';

withFlattenHarness();
withRithmicWindows();

describe('one Flatten for the whole program on Rithmic', () => {
  it.each<[string, () => unknown]>([
    ['its answer is lost', () => Promise.reject(MAYBE)],
    ['its answer has not come yet', () => new Promise(() => {})],
    ['its answer came and the order stream has not told of the order', () => 'b1'],
  ])(
    'the main window presses Flatten and %s: the chart window’s press sends nothing and says so',
    async (_n, answer) => {
      await openBoth();
      h.answer = (name) => (name === 'rithmic_place_order' ? answer() : null);
      press(main);
      await tick();
      h.notices = [];
      press(chart);
      await tick();
      expect(sells()).toEqual([
        { symbol: 'ESZ6', side: 'sell', qty: 3, orderType: 'market', limitPrice: null, userTag: expect.any(String) },
      ]);
      expect(held()).toHaveLength(1);
      expect(held()[0][1]).toMatch(/^ES: /);

      // The broker tells of the order filled and the position flat: no window sends again.
      push('rithmic-order', { ...flatten3, filled: 3, price: 4999.75, status: 'complete' });
      push('rithmic-position', figure(0, 3));
      await tick();
      press(chart);
      press(main);
      await tick();
      expect(sells()).toHaveLength(1);
    },
  );

  it.each<[string, boolean]>([
    ['it fills: the chart window settles it, its exits go, and nothing more is sent', true],
    ['it was never placed: the chart window settles it once its answer is overdue', false],
  ])('the main window closes with its flatten’s answer on its way; %s', async (_n, placed) => {
    await openBoth();
    push('rithmic-order', {
      basketId: 's1',
      symbol: 'ESZ6',
      side: 'sell',
      qty: 3,
      priceType: 4,
      price: 0,
      triggerPrice: 4990,
      status: 'open',
    });
    h.answer = (name) => (name === 'rithmic_place_order' ? new Promise(() => {}) : null);
    press(main);
    await tick();
    press(chart);
    await tick();
    expect(held()).toHaveLength(1);
    // The main window goes: its listeners with it; its stored flatten stays.
    closeWindow(main);
    if (placed) {
      push('rithmic-order', { ...flatten3, filled: 3, price: 4999.75, status: 'complete' });
      push('rithmic-position', figure(0, 3));
    }
    await tick(60_000);
    press(chart);
    await tick();
    expect(held()).toHaveLength(2);
    expect(sells()).toHaveLength(1);
    await tick(ANSWER_MS);
    push('rithmic-position', figure(placed ? 0 : 3, placed ? 3 : 0));
    await tick();
    expect(h.shim.named('rithmic_cancel_order')).toEqual(placed ? [{ basketId: 's1' }] : []);
    h.answer = (name) => (name === 'rithmic_place_order' ? 'b2' : null);
    press(chart);
    await tick();
    expect(sells()).toHaveLength(placed ? 1 : 2);
    // Its stored record has played out with it.
    if (placed) expect(localStorage.getItem(WATCH_KEY)).toBe('[]');
  });

  it.each<[string, () => unknown]>([
    ['its answer came', () => 'b1'],
    ['its answer was lost too', () => Promise.reject(MAYBE)],
  ])(
    'a late report of a flatten sent before a reload (%s) is not taken for a later one whose answer was lost',
    async (_n, first) => {
      await openBoth();
      h.answer = (name) => (name === 'rithmic_place_order' ? first() : null);
      press(main);
      await tick();
      // The plant cancels it; before its reports come, the main window reloads and is told the
      // account as it stands: no order working, long 3.
      await reload(main);
      push('rithmic-orders', 'listed');
      push('rithmic-position', figure(3, 0));
      await tick(ANSWER_MS);
      // A second flatten is placed as b2, its answer lost and the stream not yet telling of it.
      h.answer = (name) => (name === 'rithmic_place_order' ? Promise.reject(MAYBE) : null);
      press(main);
      await tick();
      expect(sells()).toHaveLength(2);
      // Now the first one's reports come, late: working, then cancelled unfilled.
      push('rithmic-order', { ...flatten3, filled: 0, price: 0, status: 'open' });
      push('rithmic-order', { ...flatten3, filled: 0, price: 0, status: 'cancelled' });
      await tick();
      h.notices = [];
      press(main);
      press(chart);
      await tick();
      expect(sells()).toHaveLength(2);
      expect(held()).toHaveLength(2);
      // b2's own word settles it.
      push('rithmic-order', { ...flatten3, basketId: 'b2', filled: 3, price: 4999.75, status: 'complete' });
      push('rithmic-position', figure(0, 3));
      await tick();
      press(main);
      press(chart);
      await tick();
      expect(sells()).toHaveLength(2);
    },
  );

  it('a flatten the broker tells of as cancelled unfilled lets either window send again', async () => {
    await openBoth();
    h.answer = (name) => (name === 'rithmic_place_order' ? 'b1' : null);
    press(main);
    await tick();
    push('rithmic-order', { ...flatten3, filled: 0, price: 0, status: 'open' });
    await tick();
    press(chart);
    await tick();
    expect(sells()).toHaveLength(1);
    push('rithmic-order', { ...flatten3, filled: 0, price: 0, status: 'cancelled' });
    await tick();
    h.answer = (name) => (name === 'rithmic_place_order' ? 'b2' : null);
    press(chart);
    await tick();
    expect(sells()).toHaveLength(2);
    expect(sells()[1]).toEqual({
      symbol: 'ESZ6',
      side: 'sell',
      qty: 3,
      orderType: 'market',
      limitPrice: null,
      userTag: expect.any(String),
    });
  });
});

describe('a figure that trails the fills heard is not taken over them', () => {
  it.each([main, chart])(
    'a window reloaded after its flatten’s fill was heard starts from it, though the listing’s figure lacks it (window %i)',
    async (w) => {
      await openBoth();
      h.answer = (name) => (name === 'rithmic_place_order' ? 'b1' : null);
      press(main);
      await tick();
      push('rithmic-order', { ...flatten3, filled: 3, price: 4999.75, status: 'complete' });
      await tick();
      await reload(w);
      push('rithmic-orders', 'listed');
      push('rithmic-position', figure(3, 0));
      await tick(ANSWER_MS);
      expect(windows[w].orderRouter.position('ES').qty).not.toBe(3);
      windows[w].orderRouter.flatten('ES', 5000);
      await tick();
      expect(sells()).toHaveLength(1);
      push('rithmic-orders', 'listed');
      push('rithmic-position', figure(0, 3));
      await tick();
      expect(windows[w].orderRouter.position('ES')).toEqual({ qty: 0, avg: 0 });
    },
  );

  it('a window reloaded while its flatten’s fill was on its way, then a listing whose figure lacks it', async () => {
    await openBoth();
    h.answer = (name) => (name === 'rithmic_place_order' ? 'b1' : null);
    press(main);
    await tick();
    // The main window reloads; the flatten fills and both windows hear it, then the account is
    // listed again and the figure asked with it has not caught up with the fill.
    await reload(main);
    push('rithmic-order', { ...flatten3, filled: 3, price: 4999.75, status: 'complete' });
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(3, 0));
    await tick(ANSWER_MS);
    for (const w of [main, chart]) expect(windows[w].orderRouter.position('ES').qty).not.toBe(3);
    press(main);
    press(chart);
    await tick();
    expect(sells()).toHaveLength(1);
    // Asked again, the figure has caught up: flat in both.
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(0, 3));
    await tick();
    for (const w of [main, chart]) expect(windows[w].orderRouter.position('ES').qty).toBe(0);
  });
});

// ---- both windows over random interleavings --------------------------------------------------

// Long 3 ESZ6 in both windows. Presses in either window, answers taken, refused or lost (the
// order placed or not), told by the order stream at once, later or only by the next listing,
// fills, reconnects of the order session, reloads of either window (its listeners go with
// it, an answer on its way is lost to it), and the clock moving on by seconds or minutes. Most
// runs start in the daily halt a little before the 17:00 Chicago roll and live across it, the
// rest mid-day. The order plant ends its day at 17:00 with the exchange. The PnL plant rolls
// its day totals at 17:00, late (a few seconds to several minutes after it, sending the old
// day's totals until then), or not at all; its figures carry no stamp, or one read either way:
// when sent, or when the position last changed (a day earlier for the one held from before).
// Each listing the order plant writes answers the asks made before it was written, and comes
// after what the stream had to tell by then.
const ROLL_MS = Date.UTC(2026, 9, 1, 22);
const HALT_MS = 3_600_000;
type Stamp = 'none' | 'sent' | 'changed';
type Rolls = 'at17' | 'never' | 'late';
type Report = [string, unknown];
function twoWindows(): Sim {
  const x = new Exchange();
  let stamp: Stamp = 'none';
  let rolls: Rolls = 'at17';
  /** When the PnL plant rolls its day totals. */
  let plantRollMs = ROLL_MS;
  let changedAt = ROLL_MS - DAY_MS;
  x.hold('ESZ6', 3, [
    ['sell', 'stop', 3, 4990],
    ['sell', 'limit', 2, 5040],
  ]);
  let queue: Report[] = [];
  let fate: Fate = 'ok';
  let told: 'now' | 'later' | 'listing' = 'now';
  const note = rithmicNote;
  let lastPos = 3;
  // The exchange's day ends at 17:00: the fills from then on are the new day's, and the order
  // plant lists the ended orders of the new day only. The PnL plant counts the day's fills from
  // its own roll on, the new day's since 17:00; until then it adds them to the old day's.
  let dayRolled = false;
  let plantRolled = false;
  let newDayFrom = { buys: 0, sells: 0 };
  const rollIfDue = () => {
    if (rolls === 'never') return;
    if (!dayRolled && Date.now() >= ROLL_MS) {
      dayRolled = true;
      newDayFrom = { ...(x.dayFills.get('ESZ6') ?? { buys: 0, sells: 0 }) };
      x.done = [];
    }
    if (!plantRolled && Date.now() >= plantRollMs) plantRolled = true;
  };
  const figure = () => {
    rollIfDue();
    const qty = x.pos.get('ESZ6') ?? 0;
    if (qty !== lastPos) changedAt = Date.now();
    lastPos = qty;
    const day = x.dayFills.get('ESZ6') ?? { buys: 0, sells: 0 };
    const from = plantRolled ? newDayFrom : { buys: 0, sells: 0 };
    return {
      symbol: 'ESZ6',
      qty,
      avg: 5000,
      pnl: 0,
      fillBuyQty: day.buys - from.buys,
      fillSellQty: day.sells - from.sells,
      ...(stamp === 'sent' && { at: Date.now() }),
      ...(stamp === 'changed' && { at: changedAt }),
    };
  };
  // Each ask of a listing is numbered, as the backend answers it.
  let askNo = 0;
  let opening = false;
  /** The order plant's listing as written now: the day's orders, and the asks it answers. */
  const written = (): Report[] => {
    rollIfDue();
    return [
      ...x.done.map((o): Report => ['rithmic-order', { ...note(o, 'complete'), snapshot: true }]),
      ...x.orders.map((o): Report => [
        'rithmic-order',
        { ...note(o, o.filled > 0 ? 'partial' : 'open'), snapshot: true },
      ]),
      ['rithmic-listing', { asked: askNo }],
      ['rithmic-orders', 'listed'],
    ];
  };
  // The PnL session, down for a while after both sessions dropped: it sends nothing.
  let pnlUp = true;
  // A listing, then the figure asked once it has ended.
  const list = (listing: Report[]) => {
    for (const e of listing) push(...e);
    if (pnlUp) push('rithmic-position', figure());
  };
  // The listing of the day's orders and the figure: after a login to every window, or to a
  // window opened while the sessions run.
  const tell = (login: boolean) => {
    if (login) push('rithmic-orders', 'up');
    list(written());
  };
  async function open(w: number): Promise<void> {
    h.settings.activeBroker = 'rithmic';
    opening = true;
    await reload(w);
    opening = false;
  }
  h.answer = (name, args) => {
    if (name === 'rithmic_orders_start') {
      askNo += 1;
      // A window starting is told the account at once; any other ask is written now and told
      // in its turn, after what the stream had still to tell.
      if (!opening) queue.push(['listing', written()]);
      return askNo;
    }
    // Asked for a fresh snapshot, the PnL plant sends the position as it stands.
    if (name === 'rithmic_positions_ask') {
      queueMicrotask(() => push('rithmic-position', figure()));
      return null;
    }
    return rithmicAnswer(x, name, args, { fate, told, queue, push }) ?? null;
  };
  const deliver = (n: number) => {
    for (const [event, payload] of queue.splice(0, n)) {
      if (event === 'listing') list(payload as Report[]);
      else push(event, payload);
    }
  };
  // Nothing fills in the daily halt, the hour before the roll.
  const playOut = (code: number) => {
    rollIfDue();
    if (Date.now() < ROLL_MS - HALT_MS || Date.now() >= ROLL_MS) rithmicPlayOut(x, code, queue);
  };
  let opened = false;
  const openAll = async () => {
    await open(0);
    await open(1);
    tell(true);
  };
  return {
    x,
    symbols: ['ES', 'ESZ6'],
    shownAs: (c) => c,
    sends: () => h.shim.named('rithmic_place_order').length,
    async step(code) {
      if (!opened) {
        opened = true;
        // The run's clock, stamps and plant are told by its first step.
        vi.setSystemTime(ROLL_MS - (code % 5 === 4 ? 6 * HALT_MS : (1 + (code % 5)) * 30_000));
        stamp = pick(['none', 'sent', 'changed'] as const, Math.floor(code / 10));
        rolls = pick(['at17', 'never', 'at17', 'late'] as const, Math.floor(code / 30));
        if (rolls === 'late')
          plantRollMs = ROLL_MS + pick([3_000, 20_000, 75_000, 200_000, 420_000], Math.floor(code / 120));
        await openAll();
      }
      rollIfDue();
      const what = code % 8;
      const n = Math.floor(code / 8);
      const w = n % 2;
      if (what <= 1) {
        fate = pick(FATES, Math.floor(n / 2));
        told = pick(['now', 'later', 'listing'] as const, Math.floor(n / 10));
        windows[w].orderRouter.flatten(pick(this.symbols, Math.floor(n / 30)), 5000);
      } else if (what === 2) playOut(n);
      else if (what === 3) {
        deliver(1 + (n % 3));
        // Time passes: the asks and watches of both windows run on their timers.
        await tick(pick([0, 4_000, 30_000, 90_000, 240_000], Math.floor(n / 3)));
      } else if (what === 4) push('rithmic-position', figure());
      else if (what === 5 && (n % 10 === 3 || n % 10 === 7)) {
        // Both sessions drop; the order session is back first, its listing told, and the PnL
        // session seconds on. Or the trader disconnects and connects the same login again.
        queue = [];
        pnlUp = false;
        await rithmicSessionsDrop(push, n % 10 === 7);
        push('rithmic-orders', 'up');
        for (const e of written()) push(...e);
        await tick(4_500);
        pnlUp = true;
        push('rithmic-pnl', 'up');
        push('rithmic-position', figure());
      } else if (what === 5) {
        // The order session drops and logs in again: what it had not told yet is lost with it.
        queue = [];
        push('rithmic-orders', 'down');
        tell(true);
      } else if (what === 6 && n % 10 === 3) {
        // The chart window opens while a resting sell fills one at a time: a fill heard before
        // it opened, one while its listing is told, and one after.
        const burst = () => {
          const o = x.orders.find((q) => q.kind === 'limit' && q.side === 'sell' && (x.pos.get('ESZ6') ?? 0) > 0);
          // Not while a flatten works: a fill then would take it through flat, whatever was sent.
          const halted = Date.now() >= ROLL_MS - HALT_MS && Date.now() < ROLL_MS;
          if (!o || x.markets().length > 0 || halted) return;
          x.fill(o, 1);
          push('rithmic-order', note(o, o.filled >= o.qty ? 'complete' : 'partial'));
        };
        deliver(queue.length);
        burst();
        await open(w);
        burst();
        list(written());
        burst();
      } else if (what === 6) {
        // A window reloads: it is told the account as a window opened while the sessions run;
        // what was on its way comes after, late.
        await open(w);
        tell(false);
      } else deliver(queue.length);
      await tick();
    },
    async settle() {
      if (!opened) await openAll();
      for (let i = 0; i < 6 && x.markets().length; i++) playOut(i * 29);
      for (const o of x.markets()) {
        x.drop(o);
        queue.push(['rithmic-order', note(o, 'Cancelled')]);
      }
      deliver(queue.length);
      push('rithmic-position', figure());
      push('rithmic-orders', 'down');
      tell(true);
      fate = 'ok';
      await tick(POLL_MS);
    },
    router: windows[0].orderRouter,
  };
}

describe('Flatten on Rithmic in two windows, sequences once found', () => {
  it.each<[string, number[]]>([
    // The main window's flatten fills 1 of 3 before the stream tells of it; the figure shows
    // 2; the chart window presses: the rest still works.
    [
      'a figure moved by part of a flatten the chart window was not told of holds it there',
      [0, 6050, 3688, 2580, 7448, 0],
    ],
    [
      'a report of a flatten sent before a reload, told late, is not taken for a later flatten whose answer was lost',
      [0, 9802, 2758, 1888, 1975, 0],
    ],
    ['nor for one whose answer was lost when the earlier one’s was lost too', [928, 9802, 2758, 1888, 1971, 0]],
    // A listing asked before the flatten's fills, and told after them: the figure asked with
    // it holds them, the fills are heard after it, and a later listing (asked before they were
    // heard) must not take them for beyond its figure.
    ['a flatten’s fills in a figure before a later listing, heard after both, count once', [9344, 614, 288]],
    ['and so when a figure moved by them came just before the listing', [6209, 5938, 284]],
    ['and so when the later listing was asked by the other window', [2369, 5826, 5551]],
    // The first fill is in a figure taken before the listing asked once the answer was lost,
    // the first figure this window has had since the account was first listed.
    ['and so when the figure before the listing is the first since the window opened', [3496, 8835, 4042, 7332, 1567]],
    // A flatten sent in the halt, 90 s before the roll, its open report still queued: the
    // other window presses after 17:00 and takes up the stored guard. The order works in the
    // new day, so the day it was sent on ending lifts nothing.
    ['a flatten sent in the halt still holds in the other window after the roll', [4152, 8318, 4248, 4755, 0]],
    ['and so when it was sent 30 s before the roll', [5585, 6670, 8, 5475, 0]],
  ])('%s', async (_n, steps) => {
    await run(twoWindows, steps);
  });
});

describe('Flatten on Rithmic in two windows over random interleavings', () => {
  it('Rithmic', async () => {
    await holds(twoWindows, Number(process.env.FLATTEN_RUNS) || undefined);
  });
});
