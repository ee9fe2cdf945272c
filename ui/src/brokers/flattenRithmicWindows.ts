// Windows of the program on Rithmic for the Flatten tests: the main window and a detached chart
// window, each with its own router, adapters and order tracker, over one storage and one
// backend whose events reach every window.
import { beforeAll, beforeEach } from 'vitest';
import { anotherWindow, h, thisWindow, tick, type Win } from './flattenKit';
import { createRithmicTracker } from './rithmic/tracker';

type Handler = (e: { event: string; payload: unknown }) => void;
/** The listeners of every window, with the window that made each. */
let listeners: [number, string, Handler][] = [];
/** The window whose listeners are being made. */
let making = 0;

/** The windows, made once per test file. */
export const windows: Win[] = [];
export const [main, chart] = [0, 1];

/** Makes the two windows for the file, and has each test's listeners kept per window. */
export function withRithmicWindows(): void {
  beforeAll(async () => {
    windows.splice(0, windows.length, thisWindow, await anotherWindow());
  });
  beforeEach(() => {
    listeners = [];
    h.shim.shim.listen.mockImplementation(((event: string, fn: Handler) => {
      const entry: [number, string, Handler] = [making, event, fn];
      listeners.push(entry);
      return () => {
        listeners = listeners.filter((l) => l !== entry);
      };
    }) as never);
    h.shim.shim.emit.mockImplementation((async (event: string, payload: unknown) => {
      push(event, payload);
      return null;
    }) as never);
  });
}

/** A backend event, heard by every window. */
export const push = (event: string, payload: unknown) => {
  for (const [, name, fn] of [...listeners]) if (name === event) fn({ event, payload });
};

/** The window goes, its listeners with it. */
export function closeWindow(w: number): void {
  listeners = listeners.filter((l) => l[0] !== w);
  windows[w].resetRouterForTests();
}

export const flatten3 = { basketId: 'b1', symbol: 'ESZ6', side: 'sell', qty: 3, priceType: 2 };
export const figure = (qty: number, sells: number, buys = 0) => ({
  symbol: 'ESZ6',
  qty,
  avg: 5000,
  pnl: 0,
  fillBuyQty: buys,
  fillSellQty: sells,
});

/** Window `w` starts afresh on Rithmic: a new router and tracker that hear the stream from now. */
export async function start(w: number): Promise<void> {
  windows[w].resetRouterForTests();
  const tracker = createRithmicTracker();
  windows[w].setAdapters(windows[w].createAdapters(tracker));
  making = w;
  await tracker.start();
}

/** The window's listeners go with its page; it starts again as a reload would. */
export async function reload(w: number): Promise<void> {
  listeners = listeners.filter((l) => l[0] !== w);
  await start(w);
}

/** Both windows open on Rithmic, long 3 ESZ6 with no order working. */
export async function openBoth(): Promise<void> {
  h.settings.activeBroker = 'rithmic';
  for (const w of windows.keys()) await start(w);
  push('rithmic-orders', 'up');
  push('rithmic-orders', 'listed');
  push('rithmic-position', figure(3, 0));
  await tick();
}

export const press = (w: number) => windows[w].orderRouter.flatten('ES', 5000);
export const sells = () => h.shim.named('rithmic_place_order');
export const held = () => h.notices.filter((n) => n[0] === 'Flatten already sent');
