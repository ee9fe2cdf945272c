// @vitest-environment jsdom
// Flatten on Rithmic across the sessions' own life: reconnects with the order and PnL sessions
// back at different times, a switch to another login, and a window opened while an order is
// filling. Whatever the windows heard on their own, a Flatten is sized only from a position
// the broker confirmed after every fill heard, and a lost flatten is settled only by the
// broker's word about it.
import { describe, expect, it, vi } from 'vitest';
import { ANSWER_MS } from '../trading/routerWatches';
import { h, MAYBE, rithmicSessionsDrop, tick, withFlattenHarness } from './flattenKit';
import {
  chart,
  figure,
  flatten3,
  main,
  openBoth,
  press,
  push,
  reload,
  sells,
  start,
  windows,
  withRithmicWindows,
} from './flattenRithmicWindows';
import { POSITIONS_ASK_MS } from './rithmic/tracker';
import { HEARD_KEY } from './rithmic/trackerHeard';

withFlattenHarness();
withRithmicWindows();

const stop = { basketId: 's1', symbol: 'ESZ6', side: 'sell', qty: 3, priceType: 4, triggerPrice: 4990, price: 0 };
const shown = (w: number) => windows[w].orderRouter.position('ES');

// Both windows show the broker's short 1, and a press in the chart window buys 1.
async function shortOneFlattenBuysOne(): Promise<void> {
  for (const w of [main, chart]) expect(shown(w), `window ${w}`).toEqual({ qty: -1, avg: 5000 });
  h.answer = (name) => (name === 'rithmic_place_order' ? 'b9' : null);
  press(chart);
  await tick();
  expect(sells()).toEqual([expect.objectContaining({ symbol: 'ESZ6', side: 'buy', qty: 1 })]);
}

describe('a reconnect never turns a lost flatten into one not placed', () => {
  it.each<[string, boolean]>([
    ['it filled in the gap: flat once the PnL session is back, its stop cancelled', true],
    ['it never reached the plant: Flatten sends again once the PnL session is back', false],
  ])('long 3 with a stop; the flatten’s answer is lost as both sessions drop; %s', async (_n, filled) => {
    await openBoth();
    push('rithmic-order', { ...stop, status: 'open' });
    h.answer = (name) => (name === 'rithmic_place_order' ? Promise.reject(MAYBE) : null);
    press(main);
    await tick();
    expect(sells()).toHaveLength(1);
    push('rithmic-orders', 'down');
    push('rithmic-pnl', 'down');
    await tick(ANSWER_MS);
    // The order session is back some seconds before the PnL session: its listing names the
    // stop alone, whatever became of the flatten.
    push('rithmic-orders', 'up');
    push('rithmic-order', { ...stop, status: 'open', snapshot: true });
    push('rithmic-orders', 'listed');
    await tick(4_500);
    for (const w of [main, chart]) {
      press(w);
      await tick();
      expect(shown(w).qty === 3 && !shown(w).unconfirmed && !shown(w).stale, `window ${w}`).toBe(false);
    }
    expect(sells()).toHaveLength(1);
    expect(h.shim.named('rithmic_cancel_order')).toEqual([]);
    // The PnL session's first figure after the login settles it.
    push('rithmic-pnl', 'up');
    push('rithmic-position', filled ? figure(0, 3) : figure(3, 0));
    await tick();
    for (const w of [main, chart]) expect(shown(w).qty, `window ${w}`).toBe(filled ? 0 : 3);
    expect(h.shim.named('rithmic_cancel_order')).toEqual(filled ? [{ basketId: 's1' }] : []);
    h.answer = (name) => (name === 'rithmic_place_order' ? 'b2' : null);
    press(chart);
    await tick();
    expect(sells()).toHaveLength(filled ? 1 : 2);
  });
});

describe('switching the Rithmic login starts from nothing of the old one', () => {
  it('a window switches login: every window asks for the sessions again and shows the new login’s position alone', async () => {
    await openBoth();
    // The main window disconnects, then connects another login, which is short 1.
    const asked = await rithmicSessionsDrop(push, true);
    for (const w of [main, chart]) expect(shown(w).qty, `window ${w}`).toBe(0);
    press(main);
    press(chart);
    await tick();
    expect(sells()).toEqual([]);
    expect(h.shim.named('rithmic_orders_start').length).toBeGreaterThanOrEqual(asked + 2);
    push('rithmic-orders', 'up');
    push('rithmic-orders', 'listed');
    push('rithmic-pnl', 'up');
    push('rithmic-position', figure(-1, 1));
    await tick();
    await shortOneFlattenBuysOne();
  });
});

describe('a window opened while an order fills never sizes from its own partial hearing', () => {
  // Long 10; a sell limit of 10 fills one at a time, heard by the main window.
  const limit = { basketId: 'l1', symbol: 'ESZ6', side: 'sell', qty: 10, priceType: 1, price: 5010 };
  async function burst(): Promise<void> {
    h.settings.activeBroker = 'rithmic';
    await start(main);
    push('rithmic-orders', 'up');
    push('rithmic-order', { ...limit, filled: 0, status: 'open', snapshot: true });
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(10, 0));
    for (let i = 1; i <= 4; i++) push('rithmic-order', { ...limit, filled: i, status: 'partial' });
    await tick();
  }
  it.each<[string, boolean]>([
    ['a fill comes before its first figure', false],
    ['its listing’s figure trails the fills', true],
  ])('%s: it shows no size it was not told, and its Flatten sends nothing until confirmed', async (_n, trailing) => {
    await burst();
    await start(chart);
    if (trailing) {
      push('rithmic-order', { ...limit, filled: 4, status: 'partial', snapshot: true });
      push('rithmic-orders', 'listed');
    }
    push('rithmic-order', { ...limit, filled: 5, status: 'partial' });
    if (trailing) push('rithmic-position', figure(10, 0));
    await tick();
    const p = shown(chart);
    expect(p.unconfirmed === true || p.qty === 5, `shown ${JSON.stringify(p)}`).toBe(true);
    h.answer = (name) => (name === 'rithmic_place_order' ? 'b1' : null);
    press(chart);
    await tick();
    for (const s of sells()) expect(s).toMatchObject({ side: 'sell', qty: 5 });
    // The broker's figure after every fill heard confirms it.
    push('rithmic-order', { ...limit, filled: 5, status: 'partial', snapshot: true });
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(5, 5));
    await tick(ANSWER_MS);
    expect(shown(chart)).toMatchObject({ qty: 5 });
    expect(shown(chart).unconfirmed).toBeUndefined();
  });
});

describe('heard fills the storage would not keep', () => {
  it('a window reloaded after a fill it could not keep shows the position unconfirmed, never the figure that trails it', async () => {
    await openBoth();
    h.answer = (name) => (name === 'rithmic_place_order' ? 'b1' : null);
    press(main);
    await tick();
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === HEARD_KEY && value.includes('b1')) throw new DOMException('full', 'QuotaExceededError');
      setItem.call(this, key, value);
    });
    push('rithmic-order', { ...flatten3, filled: 3, price: 4999.75, status: 'complete' });
    await tick();
    await reload(main);
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(3, 0));
    await tick();
    expect(shown(main)).toMatchObject({ qty: 3, unconfirmed: true });
    press(main);
    await tick();
    expect(sells()).toHaveLength(1);
    // Asked again a moment on, the PnL plant's figure holds the fill.
    await tick(POSITIONS_ASK_MS);
    push('rithmic-position', figure(0, 3));
    await tick();
    expect(shown(main)).toEqual({ qty: 0, avg: 0 });
  });
});

describe('the lost flatten notice’s own advice', () => {
  it('after a lost flatten, Disconnect and Connect again in the main window lists the account afresh and Flatten comes back', async () => {
    await openBoth();
    h.answer = (name) => (name === 'rithmic_place_order' ? Promise.reject(MAYBE) : null);
    press(main);
    await tick(ANSWER_MS);
    h.notices = [];
    press(main);
    await tick();
    expect(h.notices.map((n) => n[0])).toContain('Flatten already sent');
    // The notice says disconnecting and connecting again has the account listed afresh.
    const asked = await rithmicSessionsDrop(push, true);
    expect(h.shim.named('rithmic_orders_start').length).toBeGreaterThan(asked);
    // The same login again: the flatten never reached the plant, the account is long 3.
    push('rithmic-orders', 'up');
    push('rithmic-orders', 'listed');
    push('rithmic-pnl', 'up');
    push('rithmic-position', figure(3, 0));
    await tick();
    h.notices = [];
    h.answer = (name) => (name === 'rithmic_place_order' ? 'b2' : null);
    press(main);
    await tick();
    expect(h.notices.filter((n) => n[0].startsWith('Flatten already'))).toEqual([]);
    expect(sells()).toHaveLength(2);
  });
});

describe('a doubt carried past a listing, the PnL plant then silent', () => {
  /** Long 3 with a stop; the main window's flatten is placed as b1 and told of working. */
  async function flattenWithStop(): Promise<void> {
    await openBoth();
    push('rithmic-order', { ...stop, status: 'open' });
    h.answer = (name) => (name === 'rithmic_place_order' ? 'b1' : null);
    press(main);
    await tick();
    push('rithmic-order', { ...flatten3, filled: 0, price: 0, status: 'open' });
  }

  it('the flatten’s fill in the figure before a listing and heard after it: flat, and its stop cancelled', async () => {
    await flattenWithStop();
    // The figure holds the fill; the account is listed (the stop alone working) before the
    // fill's report comes; the PnL plant says nothing more.
    push('rithmic-position', figure(0, 3));
    push('rithmic-order', { ...stop, status: 'open', snapshot: true });
    push('rithmic-orders', 'listed');
    push('rithmic-order', { ...flatten3, filled: 3, price: 4999.75, status: 'complete' });
    await tick(10 * 60_000);
    for (const w of [main, chart]) expect(shown(w), `window ${w}`).toEqual({ qty: 0, avg: 0 });
    expect(h.shim.named('rithmic_cancel_order')).toEqual([{ basketId: 's1' }]);
  });

  it('the order session dropped before the listing: held until a figure, and a press says only what is missing', async () => {
    await flattenWithStop();
    push('rithmic-orders', 'down');
    push('rithmic-orders', 'up');
    push('rithmic-order', { ...stop, status: 'open', snapshot: true });
    push('rithmic-orders', 'listed');
    push('rithmic-order', { ...flatten3, filled: 3, price: 4999.75, status: 'complete' });
    await tick(10 * 60_000);
    h.notices = [];
    press(chart);
    await tick();
    expect(sells()).toHaveLength(1);
    expect(h.shim.named('rithmic_cancel_order')).toEqual([]);
    // Its fill was heard: the notice says the position is what Rithmic has not confirmed.
    expect(h.notices.map((n) => n[1]).join(' ')).not.toMatch(/not reported it filled/);
    expect(h.notices).toContainEqual([
      'Flatten already sent',
      expect.stringMatching(/^ES: Rithmic has not confirmed the position/),
    ]);
    // The figure asked with the listing, and the account listed again as the tracker asks, since
    // that figure may hold the fill heard after the listing or not.
    push('rithmic-position', figure(0, 3));
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(0, 3));
    await tick();
    for (const w of [main, chart]) expect(shown(w), `window ${w}`).toEqual({ qty: 0, avg: 0 });
    expect(h.shim.named('rithmic_cancel_order')).toEqual([{ basketId: 's1' }]);
  });
});

describe('across the trading day’s roll, the position is the broker’s word, never a guess', () => {
  // Chicago wall time on 1 and 2 October; the day rolls at 17:00.
  const CHI = (d: number, hour: number, m = 0) => Date.UTC(2026, 9, d, hour + 5, m);
  const fill = (basketId: string, side: string) => ({
    basketId,
    symbol: 'ESZ6',
    side,
    qty: 1,
    filled: 1,
    price: 5000,
    priceType: 2,
    status: 'complete',
  });
  const live = (qty: number, sells: number, buys: number) => ({ ...figure(qty, sells, buys), live: true });

  // Short 1 held into the day, then the old day's scalp of 1 with the PnL plant a step
  // ahead of the order stream.
  async function shortWithOldDayScalp() {
    vi.setSystemTime(CHI(1, 15));
    h.settings.activeBroker = 'rithmic';
    for (const w of windows.keys()) await start(w);
    push('rithmic-orders', 'up');
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(-1, 0));
    push('rithmic-order', fill('o1', 'sell'));
    push('rithmic-position', live(-1, 1, 1));
    push('rithmic-order', fill('o2', 'buy'));
    await tick();
  }

  it('short 1 overnight, the new day’s totals the old day’s end, figures undated: shown short 1 and Flatten buys 1', async () => {
    await shortWithOldDayScalp();
    // Just past the roll the account is listed again (another window opens), its figure asked.
    vi.setSystemTime(CHI(1, 17, 26));
    push('rithmic-orders', 'listed');
    // The new day's scalp of 1: its totals come to the old day's end.
    push('rithmic-order', fill('o3', 'sell'));
    push('rithmic-order', fill('o4', 'buy'));
    push('rithmic-position', live(-1, 1, 1));
    await tick();
    // Hours of figures, each short 1 with the same totals, the account asked afresh between.
    for (let hour = 18; hour <= 23; hour++) {
      vi.setSystemTime(CHI(1, hour, 26));
      push('rithmic-position', figure(-1, 1, 1));
      await tick(POSITIONS_ASK_MS);
      for (const w of [main, chart]) expect(shown(w), `${hour}:26 window ${w}`).toEqual({ qty: -1, avg: 5000 });
    }
    h.answer = (name) => (name === 'rithmic_place_order' ? 'b9' : null);
    press(chart);
    await tick();
    expect(h.notices.filter((n) => n[0] === 'Flatten not sent')).toEqual([]);
    expect(sells()).toEqual([expect.objectContaining({ symbol: 'ESZ6', side: 'buy', qty: 1 })]);
  });

  it('the same with the order session’s nightly reconnect at the roll: held and asked until a listing’s figure after it, then Flatten buys 1', async () => {
    await shortWithOldDayScalp();
    // What filled while the session was away may never be told: the figures repeating the
    // old day's totals are no proof of what they hold.
    vi.setSystemTime(CHI(1, 17, 26));
    push('rithmic-orders', 'down');
    push('rithmic-orders', 'up');
    push('rithmic-orders', 'listed');
    push('rithmic-order', fill('o3', 'sell'));
    push('rithmic-order', fill('o4', 'buy'));
    push('rithmic-position', live(-1, 1, 1));
    push('rithmic-position', figure(-1, 1, 1));
    await tick();
    for (const w of [main, chart]) expect(shown(w), `window ${w}`).toMatchObject({ unconfirmed: true });
    const asked = h.shim.named('rithmic_orders_start').length;
    press(chart);
    await tick();
    expect(sells()).toEqual([]);
    expect(h.shim.named('rithmic_orders_start').length).toBeGreaterThan(asked);
    // The account listed afresh and its own figure: the broker's word.
    vi.setSystemTime(CHI(1, 18, 26));
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(-1, 1, 1));
    await tick();
    await shortOneFlattenBuysOne();
  });

  it('in doubt at the roll, the day starts from no guess: Flatten says it is unconfirmed and asks again, before the roll and after a buy past it', async () => {
    vi.setSystemTime(CHI(1, 15));
    h.settings.activeBroker = 'rithmic';
    for (const w of windows.keys()) await start(w);
    // Long 3, a sell limit of 3 working.
    const limit = { basketId: 'L', symbol: 'ESZ6', side: 'sell', qty: 3, price: 5010, priceType: 1 };
    push('rithmic-orders', 'up');
    push('rithmic-order', { ...limit, filled: 0, status: 'open', snapshot: true });
    push('rithmic-orders', 'listed');
    push('rithmic-position', figure(3, 0));
    push('rithmic-order', { ...limit, filled: 1, status: 'partial' });
    push('rithmic-position', live(2, 1, 0));
    // Listed again; a second unit fills after the listing, and the listing's figure may or may
    // not hold it: long 1 or flat.
    push('rithmic-order', { ...limit, filled: 1, status: 'partial', snapshot: true });
    push('rithmic-orders', 'listed');
    push('rithmic-order', { ...limit, filled: 2, status: 'partial' });
    push('rithmic-position', figure(1, 2));
    await tick();
    expect(shown(main)).toMatchObject({ qty: 0, unconfirmed: true });
    // Shown flat as the nearest it can be: a press says it is unconfirmed, and asks again.
    const asked = h.shim.named('rithmic_orders_start').length;
    press(main);
    await tick();
    expect(h.notices.at(-1)).toEqual([
      'Flatten not sent',
      expect.stringMatching(/^ES: Rithmic has not confirmed this position yet .* it is being asked again\./),
    ]);
    expect(h.shim.named('rithmic_orders_start')).toHaveLength(asked + 1);
    // Past the roll a market buy of 1 fills: long 2, and no figure has told so yet.
    vi.setSystemTime(CHI(1, 17, 5));
    push('rithmic-order', { ...fill('M', 'buy'), price: 5001 });
    await tick();
    for (const w of [main, chart]) expect(shown(w), `window ${w}`).toMatchObject({ unconfirmed: true });
    press(main);
    await tick();
    expect(sells()).toEqual([]);
    // The new day's figure tells it.
    push('rithmic-position', live(2, 0, 1));
    await tick();
    for (const w of [main, chart]) expect(shown(w).qty, `window ${w}`).toBe(2);
    for (const w of [main, chart]) expect(shown(w).unconfirmed, `window ${w}`).toBeUndefined();
  });
});
