// The tracker against a scripted shell that records every call and can send events.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { contractRoot, createRithmicTracker, isWorkingStatus, type RithmicTracker } from './tracker';

type H = (e: { event: string; payload: unknown }) => void;
let listeners: Map<string, Set<H>>;
let invoked: string[];
let startFails: boolean;

beforeEach(() => {
  listeners = new Map();
  invoked = [];
  startFails = false;
  window.__LODE__ = {
    label: 'main',
    invoke: vi.fn(async (name: string) => {
      invoked.push(name);
      if (name === 'rithmic_orders_start' && startFails) return Promise.reject('no order session');
      return null;
    }),
    op: vi.fn(async () => null),
    listen: vi.fn((event: string, h: H) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(h);
      return () => listeners.get(event)!.delete(h);
    }),
    emit: vi.fn(async () => null),
  };
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});

afterEach(() => {
  delete window.__LODE__;
  vi.restoreAllMocks();
});

const push = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h({ event, payload }));
const order = (o: Record<string, unknown>) => push('rithmic-order', o);

async function started(): Promise<RithmicTracker> {
  const t = createRithmicTracker(() => new Date(Date.UTC(2025, 10, 1)));
  await t.start();
  return t;
}

describe('root and status', () => {
  it.each([
    ['ESZ5', 'ES'],
    ['/ESZ25', 'ES'],
    ['ES.v.0', 'ES'],
    ['ES.c.12', 'ES'],
    ['MNQH6', 'MNQ'],
    ['ZN', 'ZN'],
    ['6EM5', '6E'],
    ['ES', 'ES'],
  ])('%s files under %s', (s, root) => expect(contractRoot(s)).toBe(root));

  it.each([
    ['Partially Filled', true],
    ['partial', true],
    ['open', true],
    ['', true],
    ['Filled', false],
    ['Cancelled', false],
    ['rejected', false],
    ['complete', false],
    ['expired', false],
    ['done', false],
  ])('"%s" working: %s', (status, working) => expect(isWorkingStatus(status)).toBe(working));
});

describe('tracker', () => {
  it('subscribes once and retries the order sessions on the next start', async () => {
    const t = createRithmicTracker();
    startFails = true;
    await expect(t.start()).rejects.toBe('no order session');
    startFails = false;
    await t.start();
    expect(invoked).toEqual(['rithmic_orders_start', 'rithmic_orders_start']);
    for (const e of ['rithmic-order', 'rithmic-position', 'rithmic-orders']) expect(listeners.get(e)?.size).toBe(1);
  });

  it('qty 0 and price 0 keep the tracked values; priceType and triggerPrice are kept', async () => {
    const t = await started();
    order({
      basketId: 'b1',
      symbol: 'ESZ5',
      side: 'sell',
      qty: 2,
      price: 5010,
      status: 'open',
      priceType: 4,
      triggerPrice: 4990,
    });
    order({ basketId: 'b1', qty: 0, price: 0, status: '' });
    expect(t.order('b1')).toEqual({
      id: 'b1',
      symbol: 'ES',
      contract: 'ESZ5',
      side: 'sell',
      qty: 2,
      filled: 0,
      price: 5010,
      status: 'open',
      priceType: 4,
      triggerPrice: 4990,
    });
    expect(t.workingOrders('ES.v.0').map((o) => o.id)).toEqual(['b1']);
    expect(t.workingOrders('NQ')).toEqual([]);
  });

  it('one cumulative fill sent before and after "complete" and again after "down" counts once', async () => {
    const t = await started();
    const fill = { basketId: 'b1', symbol: 'ESZ5', side: 'buy', qty: 1, filled: 1, price: 5000, status: 'fill' };
    order({ ...fill, status: 'open', filled: 0 });
    order(fill);
    order({ basketId: 'b1', status: 'complete' });
    order(fill);
    push('rithmic-orders', 'down');
    order(fill);
    expect(t.position('ES')).toEqual({ qty: 1, avg: 5000 });
    expect(t.holdings()).toEqual([{ symbol: 'ES', qty: 1, avg: 5000 }]);
  });

  it('a fill back to flat leaves {0, 0}', async () => {
    const t = await started();
    order({ basketId: 'a', symbol: 'ESZ5', side: 'buy', qty: 1, filled: 1, price: 100, status: 'Filled' });
    order({ basketId: 'b', symbol: 'ESZ5', side: 'sell', qty: 1, filled: 1, price: 105, status: 'Filled' });
    expect(t.position('ES')).toEqual({ qty: 0, avg: 0 });
    expect(t.holdings()).toEqual([]);
  });

  it('a PnL position with qty 0 hides the fill position and leaves the holdings', async () => {
    const t = await started();
    order({ basketId: 'a', symbol: 'ESZ5', side: 'buy', qty: 2, filled: 2, price: 100, status: 'Filled' });
    push('rithmic-position', { symbol: 'NQH6', qty: -1, avg: 18000, pnl: 5 });
    push('rithmic-position', { symbol: 'ESZ5', qty: 0, avg: 0, pnl: 0 });
    expect(t.position('ESZ5')).toEqual({ qty: 0, avg: 0 });
    expect(t.holdings()).toEqual([{ symbol: 'NQ', qty: -1, avg: 18000 }]);
  });

  // One case is a list of steps on ESZ5, each with the position of ES after it ([qty, avg]):
  // ['pnl', qty, avg] a PnL report, ['live', qty, avg] one that says fills of this session
  // made it, ['open', basket, side] an order of 3 accepted and working, ['fill', basket,
  // side, filled, price] an order of 3 filled so far (partial below 3), ['filled', basket,
  // side, qty, price] an order of qty filled at once.
  type Pos = [number, number];
  type Side = 'buy' | 'sell';
  type Step = ['pnl' | 'live', number, number, Pos] | ['open', string, Side, Pos] | FillStep;
  type FillStep = ['fill' | 'filled', string, Side, number, number, Pos];
  it.each<[string, Step[]]>([
    [
      'a reduction keeps the average of what is left',
      [
        ['filled', 'a', 'buy', 2, 100, [2, 100]],
        ['filled', 'b', 'sell', 1, 101, [1, 100]],
      ],
    ],
    [
      'a sell through flat opens the other side at its own price',
      [
        ['filled', 'a', 'buy', 2, 100, [2, 100]],
        ['filled', 'b', 'sell', 3, 101, [-1, 101]],
      ],
    ],
    [
      'an added buy averages in',
      [
        ['filled', 'a', 'buy', 2, 100, [2, 100]],
        ['filled', 'b', 'buy', 1, 102, [3, (200 + 102) / 3]],
      ],
    ],
    [
      'a fill counts before the older PnL figure, also when that figure is sent again',
      [
        ['pnl', 3, 5000, [3, 5000]],
        ['fill', 'x', 'sell', 3, 4999, [0, 0]],
        ['pnl', 3, 5000, [0, 0]],
        ['pnl', 0, 0, [0, 0]],
        ['pnl', 0, 0, [0, 0]],
      ],
    ],
    [
      'a PnL figure ahead of the fill event takes it in once',
      [
        ['pnl', 3, 5000, [3, 5000]],
        ['pnl', 0, 0, [0, 0]],
        ['fill', 'x', 'sell', 3, 4999, [0, 0]],
        ['fill', 'y', 'buy', 1, 4998, [1, 4998]],
        ['pnl', 1, 4998, [1, 4998]],
      ],
    ],
    [
      'partial fills: each PnL figure confirms what it reflects, the rest stays on top',
      [
        ['pnl', 3, 5000, [3, 5000]],
        ['fill', 'x', 'sell', 1, 4999, [2, 5000]],
        ['fill', 'x', 'sell', 2, 4999, [1, 5000]],
        ['pnl', 2, 5000, [1, 5000]],
        ['pnl', 1, 5000, [1, 5000]],
        ['fill', 'x', 'sell', 3, 4999, [0, 0]],
        ['pnl', 0, 0, [0, 0]],
      ],
    ],
    [
      // The PnL session can tell of a new position before the order session tells of its fill.
      'the first figure of a new position ahead of its fill event takes it in once',
      [
        ['open', 'x', 'buy', [0, 0]],
        ['pnl', 1, 5000, [1, 5000]],
        ['fill', 'x', 'buy', 1, 5000, [1, 5000]],
        ['pnl', 1, 5000, [1, 5000]],
        ['fill', 'y', 'buy', 1, 5002, [2, 5001]],
      ],
    ],
    [
      // Not even a working order announced it: the live figure says a fill of this session made it.
      'a live first figure that comes ahead of its own fill is that fill, never a second one',
      [
        ['live', 1, 5000.25, [1, 5000.25]],
        ['filled', 'x', 'buy', 1, 5000.25, [1, 5000.25]],
        ['filled', 'y', 'buy', 1, 5001.25, [2, 5000.75]],
      ],
    ],
    [
      'an added fill on top of a PnL figure',
      [
        ['pnl', 2, 100, [2, 100]],
        ['pnl', 2, 100, [2, 100]],
        ['fill', 'x', 'buy', 1, 103, [3, 101]],
        ['pnl', 3, 101, [3, 101]],
      ],
    ],
    [
      // The opening figure is a position held before the session, not a fill on its way.
      'a position held before the session: every later fill counts on top of it',
      [
        ['pnl', 2, 100, [2, 100]],
        ['fill', 'x', 'buy', 1, 103, [3, 101]],
        ['pnl', 3, 101, [3, 101]],
        ['fill', 'y', 'buy', 1, 105, [4, 102]],
      ],
    ],
    [
      'a short held before the session grows with a sell',
      [
        ['pnl', -3, 100, [-3, 100]],
        ['fill', 'x', 'sell', 2, 95, [-5, 98]],
      ],
    ],
    [
      'a working order before the opening figure: its fill may be in the figure, others are not',
      [
        ['open', 'x', 'buy', [0, 0]],
        ['pnl', 3, 100, [3, 100]],
        ['fill', 'y', 'buy', 1, 104, [4, 101]],
        ['fill', 'x', 'buy', 3, 100, [4, 101]],
      ],
    ],
  ])('%s', async (_n, steps) => {
    const t = await started();
    for (const step of steps) {
      const [qty, avg] = step[step.length - 1] as Pos;
      if (step[0] === 'pnl' || step[0] === 'live')
        push('rithmic-position', {
          symbol: 'ESZ5',
          qty: step[1],
          avg: step[2],
          pnl: 0,
          ...(step[0] === 'live' && { live: true }),
        });
      else if (step[0] === 'open') order({ basketId: step[1], symbol: 'ESZ5', side: step[2], qty: 3, status: 'open' });
      else {
        const [kind, id, side, filled, price] = step as FillStep;
        const size = kind === 'filled' ? filled : 3;
        order({
          basketId: id,
          symbol: 'ESZ5',
          side,
          qty: size,
          filled,
          price,
          status: filled < size ? 'partial' : 'Filled',
        });
      }
      const p = t.position('ES');
      expect(p.qty, JSON.stringify(step)).toBe(qty);
      expect(p.avg, JSON.stringify(step)).toBeCloseTo(avg, 9);
    }
  });

  it('two months of one root are two positions, each under its month; one month keeps the root', async () => {
    const t = await started();
    // Whichever month reports last, each keeps its own figure.
    push('rithmic-position', { symbol: 'ESH6', qty: 1, avg: 5100, pnl: 0 });
    push('rithmic-position', { symbol: 'ESZ5', qty: -1, avg: 5000, pnl: 0 });
    push('rithmic-position', { symbol: 'ESH6', qty: 1, avg: 5100, pnl: 0 });
    order({ basketId: 'z', symbol: 'ESZ5', side: 'buy', qty: 1, price: 4990, status: 'open' });
    order({ basketId: 'h', symbol: 'ESH6', side: 'sell', qty: 1, price: 5090, status: 'open' });
    expect(t.position('ESZ5')).toEqual({ qty: -1, avg: 5000 });
    expect(t.position('ESH6')).toEqual({ qty: 1, avg: 5100 });
    expect(t.holdings()).toEqual([
      { symbol: 'ESH6', qty: 1, avg: 5100 },
      { symbol: 'ESZ5', qty: -1, avg: 5000 },
    ]);
    // The root is the nearest month held, with its own orders.
    expect(t.position('ES')).toEqual({ qty: -1, avg: 5000 });
    expect(t.contractOf('ES')).toBe('ESZ5');
    expect(t.workingOrders('ES').map((o) => o.id)).toEqual(['z']);
    expect(t.workingOrders('ESH6').map((o) => o.id)).toEqual(['h']);
    // One month left: the root as today, trading the month held.
    order({ basketId: 'f', symbol: 'ESZ5', side: 'buy', qty: 1, filled: 1, price: 4995, status: 'Filled' });
    expect(t.holdings()).toEqual([{ symbol: 'ES', qty: 1, avg: 5100 }]);
    expect(t.position('ES')).toEqual({ qty: 1, avg: 5100 });
    expect(t.contractOf('ES')).toBe('ESH6');
    expect(t.workingOrders('ES').map((o) => o.id)).toEqual(['z', 'h']);
  });

  it('"down" empties the working orders, keeps both position maps and tells the listeners', async () => {
    const t = await started();
    const seen = vi.fn();
    t.subscribe(seen);
    order({ basketId: 'w', symbol: 'ESZ5', side: 'buy', qty: 1, price: 99, status: 'open' });
    order({ basketId: 'f', symbol: 'MNQH6', side: 'buy', qty: 1, filled: 1, price: 20000, status: 'Filled' });
    push('rithmic-position', { symbol: 'ESZ5', qty: 2, avg: 100, pnl: 0 });
    push('rithmic-orders', 'up');
    push('rithmic-orders', 'down');
    expect(t.workingOrders('ES')).toEqual([]);
    expect(t.holdings()).toEqual([
      { symbol: 'ES', qty: 2, avg: 100 },
      { symbol: 'MNQ', qty: 1, avg: 20000 },
    ]);
    expect(seen).toHaveBeenCalledTimes(4);
  });

  it('a late working event for a removed order starts a new record; events without a basket are ignored', async () => {
    const t = await started();
    order({ basketId: 'b1', symbol: 'ESZ5', side: 'sell', qty: 3, price: 5010, status: 'open' });
    order({ basketId: 'b1', status: 'Cancelled' });
    expect(t.order('b1')).toBeUndefined();
    order({ basketId: 'b1', status: 'open' });
    expect(t.order('b1')).toEqual({
      id: 'b1',
      symbol: '',
      contract: '',
      side: 'buy',
      qty: 0,
      filled: 0,
      price: 0,
      status: 'open',
      priceType: null,
      triggerPrice: null,
    });
    order({ symbol: 'ESZ5', status: 'open' });
    expect(t.workingOrders('')).toHaveLength(1);
  });
});
