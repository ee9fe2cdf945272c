// @vitest-environment jsdom
// Flatten on Rithmic in two windows of the program: the main window and a detached chart
// window, each with its own router, adapters and order tracker, over one storage and one
// backend whose events reach both. A flatten in flight in one window holds Flatten in the
// other, whatever became of its answer, until the broker's word about that order settles it.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { anotherWindow, h, MAYBE, thisWindow, tick, withFlattenHarness, type Win } from './flattenKit';
import { createRithmicTracker } from './rithmic/tracker';

withFlattenHarness();

type Handler = (e: { event: string; payload: unknown }) => void;
let listeners: [string, Handler][] = [];
/** A backend event, heard by every window. */
const push = (event: string, payload: unknown) => {
  for (const [name, fn] of [...listeners]) if (name === event) fn({ event, payload });
};

const flatten3 = { basketId: 'b1', symbol: 'ESZ6', side: 'sell', qty: 3, priceType: 2 };
const figure = (qty: number, sells: number) => ({
  symbol: 'ESZ6',
  qty,
  avg: 5000,
  pnl: 0,
  fillBuyQty: 0,
  fillSellQty: sells,
});

let windows: Win[] = [];
beforeAll(async () => {
  windows = [thisWindow, await anotherWindow()];
});

beforeEach(() => {
  listeners = [];
  h.shim.shim.listen.mockImplementation(((event: string, fn: Handler) => {
    const entry: [string, Handler] = [event, fn];
    listeners.push(entry);
    return () => {
      listeners = listeners.filter((l) => l !== entry);
    };
  }) as never);
});

/** Both windows open on Rithmic, long 3 ESZ6 with no order working. */
async function openBoth(): Promise<void> {
  h.settings.activeBroker = 'rithmic';
  for (const win of windows) {
    win.resetRouterForTests();
    const tracker = createRithmicTracker();
    win.setAdapters(win.createAdapters(tracker));
    await tracker.start();
  }
  push('rithmic-orders', 'up');
  push('rithmic-orders', 'listed');
  push('rithmic-position', figure(3, 0));
  await tick();
}

const [main, chart] = [0, 1];
const press = (w: number) => windows[w].orderRouter.flatten('ES', 5000);
const sells = () => h.shim.named('rithmic_place_order');
const held = () => h.notices.filter((n) => n[0] === 'Flatten already sent');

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
      expect(sells()).toEqual([{ symbol: 'ESZ6', side: 'sell', qty: 3, orderType: 'market', limitPrice: null }]);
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
    expect(sells()[1]).toEqual({ symbol: 'ESZ6', side: 'sell', qty: 3, orderType: 'market', limitPrice: null });
  });
});
