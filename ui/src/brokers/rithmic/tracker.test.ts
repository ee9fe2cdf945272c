// The tracker against a scripted shell that records every call and can send events.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOGIN_EVENT, LOGIN_KEY, switchedLogin } from './login';
import { contractRoot, createRithmicTracker, isWorkingStatus, type RithmicTracker } from './tracker';

type H = (e: { event: string; payload: unknown }) => void;
let listeners: Map<string, Set<H>>;
let invoked: string[];
let startFails: boolean;

beforeEach(() => {
  localStorage.clear();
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
    // An event sent to every window comes back to this one.
    emit: vi.fn(async (event: string, payload: unknown) => push(event, payload)),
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
    for (const e of ['rithmic-order', 'rithmic-position', 'rithmic-orders', 'rithmic-pnl'])
      expect(listeners.get(e)?.size).toBe(1);
  });

  it('while the PnL session is down every position and holding is marked stale, and the listeners hear it', async () => {
    const t = await started();
    const seen = vi.fn();
    t.subscribe(seen);
    push('rithmic-position', { symbol: 'ESZ5', qty: 2, avg: 100, pnl: 0 });
    push('rithmic-pnl', 'up');
    expect(t.position('ES')).toEqual({ qty: 2, avg: 100 });
    expect(t.position('ES').stale).toBeUndefined();
    push('rithmic-pnl', 'down');
    expect(t.position('ES')).toEqual({ qty: 2, avg: 100, stale: true });
    expect(t.position('NQ')).toEqual({ qty: 0, avg: 0, stale: true });
    expect(t.holdings()).toEqual([{ symbol: 'ES', qty: 2, avg: 100, stale: true }]);
    push('rithmic-pnl', 'up');
    expect(t.holdings()).toEqual([{ symbol: 'ES', qty: 2, avg: 100 }]);
    expect(t.holdings()[0].stale).toBeUndefined();
    expect(seen).toHaveBeenCalledTimes(4);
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
      tag: null,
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
    // Made of fills alone, no figure has confirmed it.
    expect(t.position('ES')).toEqual({ qty: 1, avg: 5000, unconfirmed: true });
    expect(t.holdings()).toEqual([{ symbol: 'ES', qty: 1, avg: 5000, unconfirmed: true }]);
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

  // Figures that carry the broker's fill totals of the day. One case is a list of steps on
  // ESZ6, each with the position after it ([qty, avg]): ['snap' | 'fig', qty, avg, buys,
  // sells] a snapshot or a live figure, ['order', basket, side, qty, filled, price, status]
  // an order event, ['listed'] the end of the order session's listing.
  type FigStep = ['snap' | 'fig', number, number, number, number, Pos];
  type OrderStep = ['order', string, Side, number, number, number, string, Pos];
  type ListStep = ['list', string, Side, number, number, number, string, Pos];
  type ListedStep = ['listed', Pos];
  it.each<[string, (FigStep | OrderStep | ListedStep)[]]>([
    [
      'a replayed partial fill the snapshot holds counts once, before and after the next figure',
      [
        ['snap', 1, 5000, 1, 0, [1, 5000]],
        ['order', 'L', 'buy', 3, 1, 5000, 'partial', [1, 5000]],
        ['fig', 1, 5000, 1, 0, [1, 5000]],
        ['order', 'L', 'buy', 3, 2, 5003, 'partial', [2, 5001.5]],
        ['fig', 2, 5001.5, 2, 0, [2, 5001.5]],
      ],
    ],
    [
      'a limit working at login: its fill and every later one show at once',
      [
        ['order', 'L', 'buy', 1, 0, 4990, 'open', [0, 0]],
        ['listed', [0, 0]],
        ['snap', 2, 5000, 0, 0, [2, 5000]],
        ['order', 'L', 'buy', 1, 1, 4990, 'Filled', [3, (10000 + 4990) / 3]],
        ['fig', 3, (10000 + 4990) / 3, 1, 0, [3, (10000 + 4990) / 3]],
        ['order', 'M', 'buy', 1, 1, 4996, 'Filled', [4, 4996.5]],
        ['fig', 4, 4996.5, 2, 0, [4, 4996.5]],
      ],
    ],
    [
      'a live figure before the snapshot: later fills show at once',
      [
        ['listed', [0, 0]],
        ['fig', 3, 5000, 1, 0, [3, 5000]],
        ['order', 'A', 'buy', 1, 1, 5000, 'Filled', [3, 5000]],
        ['snap', 3, 5000, 1, 0, [3, 5000]],
        ['order', 'B', 'buy', 1, 1, 5004, 'Filled', [4, 5001]],
        ['order', 'C', 'sell', 2, 2, 5010, 'Filled', [2, 5001]],
        ['fig', 2, 5001, 2, 2, [2, 5001]],
      ],
    ],
    [
      'a figure ahead of its fill, and a sell through flat',
      [
        ['listed', [0, 0]],
        ['snap', 0, 0, 0, 0, [0, 0]],
        ['fig', -1, 5000, 0, 1, [-1, 5000]],
        ['fig', 1, 5002, 2, 1, [1, 5002]],
        ['order', 'S', 'sell', 1, 1, 5000, 'Filled', [1, 5002]],
        ['order', 'B', 'buy', 2, 2, 5002, 'Filled', [1, 5002]],
        ['order', 'X', 'sell', 3, 3, 5005, 'Filled', [-2, 5005]],
      ],
    ],
    [
      // The day's totals start again from 0: what was heard before is the earlier day's.
      'a new trading day',
      [
        ['listed', [0, 0]],
        ['order', 'A', 'buy', 2, 2, 5000, 'Filled', [2, 5000]],
        ['fig', 2, 5000, 2, 0, [2, 5000]],
        ['snap', 2, 5000, 0, 0, [2, 5000]],
        ['order', 'B', 'buy', 1, 1, 5003, 'Filled', [3, 5001]],
        ['fig', 3, 5001, 1, 0, [3, 5001]],
      ],
    ],
  ])('figures with fill totals: %s', async (_n, steps) => {
    const t = await started();
    for (const step of steps) {
      if (step[0] === 'listed') push('rithmic-orders', 'listed');
      else if (step[0] !== 'order') {
        const [kind, qty, avg, fillBuyQty, fillSellQty] = step;
        push('rithmic-position', { symbol: 'ESZ6', qty, avg, pnl: 0, live: kind === 'fig', fillBuyQty, fillSellQty });
      } else {
        const [, basketId, side, qty, filled, price, status] = step;
        order({ basketId, symbol: 'ESZ6', side, qty, filled, price, status });
      }
      const [qty, avg] = step[step.length - 1] as Pos;
      const p = t.position('ESZ6');
      expect(p.qty, JSON.stringify(step)).toBe(qty);
      expect(p.avg, JSON.stringify(step)).toBeCloseTo(avg, 9);
    }
  });

  it("a new trading day with no figure at the roll: the earlier day's fills stay out of the next", async () => {
    // 15:00 and the next day 09:00, Chicago: the day rolls at 17:00 in between.
    let at = Date.UTC(2026, 9, 1, 20);
    const t = createRithmicTracker(() => new Date(at));
    await t.start();
    push('rithmic-orders', 'listed');
    const fig = (qty: number, buys: number, sells: number) =>
      push('rithmic-position', {
        symbol: 'ESZ6',
        qty,
        avg: 5000,
        pnl: 0,
        live: true,
        fillBuyQty: buys,
        fillSellQty: sells,
      });
    push('rithmic-position', {
      symbol: 'ESZ6',
      qty: -1,
      avg: 5000,
      pnl: 0,
      live: false,
      fillBuyQty: 0,
      fillSellQty: 0,
    });
    order({ basketId: 'A', symbol: 'ESZ6', side: 'buy', qty: 1, filled: 1, price: 5000, status: 'Filled' });
    fig(0, 1, 0);
    expect(t.position('ESZ6').qty).toBe(0);
    at = Date.UTC(2026, 9, 2, 14);
    order({ basketId: 'B', symbol: 'ESZ6', side: 'buy', qty: 2, filled: 2, price: 5000, status: 'Filled' });
    expect(t.position('ESZ6').qty).toBe(2);
    fig(2, 2, 0);
    expect(t.position('ESZ6').qty).toBe(2);
    order({ basketId: 'C', symbol: 'ESZ6', side: 'sell', qty: 2, filled: 2, price: 5000, status: 'Filled' });
    expect(t.position('ESZ6').qty).toBe(0);
  });

  // A good-till-cancelled order rests across days: what it filled before the day began is
  // already in the position the day's figure starts from. Steps as in the table above, and
  // ['list', ...] an order as the plant's listing of the orders tells it.
  it.each<[string, (FigStep | OrderStep | ListStep | ListedStep)[]]>([
    [
      'a limit that filled 2 on an earlier day, listed after the snapshot',
      [
        ['snap', 2, 5000, 0, 0, [2, 5000]],
        ['list', 'L', 'buy', 5, 2, 4990, 'partial', [2, 5000]],
        ['listed', [2, 5000]],
        ['fig', 2, 5000, 0, 0, [2, 5000]],
        ['order', 'L', 'buy', 5, 3, 4990, 'partial', [3, (10000 + 4990) / 3]],
        ['fig', 3, (10000 + 4990) / 3, 1, 0, [3, (10000 + 4990) / 3]],
        ['order', 'F', 'sell', 3, 3, 5000, 'complete', [0, 0]],
        ['fig', 0, 0, 1, 3, [0, 0]],
      ],
    ],
    [
      'a limit that filled 2 on an earlier day, listed before the snapshot',
      [
        ['list', 'L', 'buy', 5, 2, 4990, 'partial', [2, 4990]],
        ['listed', [2, 4990]],
        ['snap', 2, 5000, 0, 0, [2, 5000]],
        ['fig', 2, 5000, 0, 0, [2, 5000]],
        ['order', 'F', 'sell', 2, 2, 5000, 'complete', [0, 0]],
        ['fig', 0, 0, 0, 2, [0, 0]],
      ],
    ],
    [
      'a limit that filled 1 on an earlier day and 1 today before the listing',
      [
        ['snap', 2, 5000, 1, 0, [2, 5000]],
        ['list', 'L', 'buy', 5, 2, 4990, 'partial', [2, 5000]],
        ['listed', [2, 5000]],
        ['order', 'L', 'buy', 5, 3, 4990, 'partial', [3, (10000 + 4990) / 3]],
        ['fig', 3, (10000 + 4990) / 3, 2, 0, [3, (10000 + 4990) / 3]],
      ],
    ],
  ])('an order partly filled on an earlier day: %s', async (_n, steps) => {
    const t = await started();
    for (const step of steps) {
      if (step[0] === 'listed') push('rithmic-orders', 'listed');
      else if (step[0] === 'snap' || step[0] === 'fig') {
        const [kind, qty, avg, fillBuyQty, fillSellQty] = step;
        push('rithmic-position', { symbol: 'ESZ6', qty, avg, pnl: 0, live: kind === 'fig', fillBuyQty, fillSellQty });
      } else {
        const [kind, basketId, side, qty, filled, price, status] = step;
        order({ basketId, symbol: 'ESZ6', side, qty, filled, price, status, snapshot: kind === 'list' });
      }
      const [qty, avg] = step[step.length - 1] as Pos;
      const p = t.position('ESZ6');
      expect(p.qty, JSON.stringify(step)).toBe(qty);
      expect(p.avg, JSON.stringify(step)).toBeCloseTo(avg, 9);
    }
  });

  // The session's order stream as a window hears it: 'up' after a login, an order event
  // ('live') or the listing's entry ('list'), 'listed' at the listing's end, and figures with
  // the day's totals ('snap', asked with every listing, or 'fig' after a fill). The plant lists
  // the working orders only: the day's ended orders are in the figure's totals and never told.
  // Each step has the position of ESZ6 after it.
  type Told =
    | ['up' | 'listed', Pos]
    | ['snap' | 'fig', number, number, number, number, Pos]
    | ['live' | 'list', string, Side, number, number, number, string, Pos];
  it.each<[string, Told[]]>([
    [
      // A good-till-cancelled buy of 5 filled 2 on an earlier day fills 1 more today; the
      // window opened while the sessions run hears that fill before the listing.
      'a window opened later hears a fill of an order partly filled on an earlier day before the listing',
      [
        ['snap', 2, 5000, 0, 0, [2, 5000]],
        ['live', 'L', 'buy', 5, 3, 4990, 'partial', [2, 5000]],
        ['list', 'L', 'buy', 5, 3, 4990, 'partial', [2, 5000]],
        ['listed', [2, 5000]],
        ['snap', 3, (10000 + 4990) / 3, 1, 0, [3, (10000 + 4990) / 3]],
        ['fig', 3, (10000 + 4990) / 3, 1, 0, [3, (10000 + 4990) / 3]],
        ['live', 'F', 'sell', 3, 3, 5000, 'complete', [0, 0]],
        ['fig', 0, 0, 1, 3, [0, 0]],
      ],
    ],
    [
      'just after a login the same fill is heard before the listing',
      [
        ['listed', [0, 0]],
        ['snap', 2, 5000, 0, 0, [2, 5000]],
        ['up', [2, 5000]],
        ['live', 'L', 'buy', 5, 3, 4990, 'partial', [2, 5000]],
        ['fig', 3, (10000 + 4990) / 3, 1, 0, [3, (10000 + 4990) / 3]],
        ['list', 'L', 'buy', 5, 3, 4990, 'partial', [3, (10000 + 4990) / 3]],
        ['listed', [3, (10000 + 4990) / 3]],
        ['snap', 3, (10000 + 4990) / 3, 1, 0, [3, (10000 + 4990) / 3]],
        ['live', 'F', 'sell', 3, 3, 5000, 'complete', [0, 0]],
      ],
    ],
    [
      // 5 bought and 2 sold so far today, in orders that have ended: the listing names the
      // working stop alone.
      'a window opened mid-day: the working stop fills before the next figure',
      [
        ['list', 'S', 'sell', 3, 0, 4990, 'open', [0, 0]],
        ['listed', [0, 0]],
        ['snap', 3, 5000, 5, 2, [3, 5000]],
        // Nothing told which fills the figure holds: the tracker has the account listed again.
        ['list', 'S', 'sell', 3, 0, 4990, 'open', [3, 5000]],
        ['listed', [3, 5000]],
        ['snap', 3, 5000, 5, 2, [3, 5000]],
        ['live', 'S', 'sell', 3, 1, 4990, 'partial', [2, 5000]],
        ['fig', 2, 5000, 5, 3, [2, 5000]],
        ['live', 'S', 'sell', 3, 2, 4990, 'partial', [1, 5000]],
        ['live', 'B', 'buy', 1, 1, 4995, 'complete', [2, 4997.5]],
        ['fig', 2, 4997.5, 6, 4, [2, 4997.5]],
      ],
    ],
    [
      'a window opened mid-day whose figure comes before the listing',
      [
        ['snap', 3, 5000, 5, 2, [3, 5000]],
        ['list', 'S', 'sell', 3, 0, 4990, 'open', [3, 5000]],
        ['listed', [3, 5000]],
        ['live', 'S', 'sell', 3, 1, 4990, 'partial', [2, 5000]],
        // The sold unit the totals moved by may be another order's, ended before the listing
        // and not yet in the figure before it: 1 or 2 is held, so 1 is shown until the account,
        // listed again, tells.
        ['snap', 2, 5000, 5, 3, [1, 5000]],
        ['list', 'S', 'sell', 3, 1, 4990, 'partial', [1, 5000]],
        ['listed', [1, 5000]],
        ['snap', 2, 5000, 5, 3, [2, 5000]],
        ['live', 'S', 'sell', 3, 2, 4990, 'partial', [1, 5000]],
      ],
    ],
    [
      // Long 3: a buy entry fills 1 once the listing has ended, the figure asked after it holds
      // it, and its report comes after the figure.
      'a fill between the listing and its figure, held by it and heard after it, counts once',
      [
        ['snap', 3, 5000, 5, 2, [3, 5000]],
        ['list', 'E', 'buy', 2, 0, 5000, 'open', [3, 5000]],
        ['listed', [3, 5000]],
        ['snap', 4, 5000, 6, 2, [4, 5000]],
        ['live', 'E', 'buy', 2, 1, 5000, 'partial', [4, 5000]],
        ['list', 'E', 'buy', 2, 1, 5000, 'partial', [4, 5000]],
        ['listed', [4, 5000]],
        ['snap', 4, 5000, 6, 2, [4, 5000]],
        ['live', 'E', 'buy', 2, 2, 5000, 'complete', [5, 5000]],
      ],
    ],
    [
      // Long 3: the figure is taken, then the stop fills 1 and is heard before the figure comes.
      'a fill heard before the figure asked with the listing, taken before it, counts',
      [
        ['snap', 3, 5000, 5, 2, [3, 5000]],
        ['list', 'S', 'sell', 3, 0, 4990, 'open', [3, 5000]],
        ['listed', [3, 5000]],
        ['live', 'S', 'sell', 3, 1, 4990, 'partial', [2, 5000]],
        ['snap', 3, 5000, 5, 2, [2, 5000]],
        ['fig', 2, 5000, 5, 3, [2, 5000]],
      ],
    ],
    [
      // Long 3: a buy and a sell land between the listing and its figure, which holds the buy
      // alone; both are heard after it. 3 or 4 is held: never more is shown.
      'fills around the figure asked with the listing, heard after it: never more than held',
      [
        ['snap', 3, 5000, 5, 2, [3, 5000]],
        ['list', 'E', 'buy', 1, 0, 5000, 'open', [3, 5000]],
        ['list', 'S', 'sell', 3, 0, 4990, 'open', [3, 5000]],
        ['listed', [3, 5000]],
        ['snap', 4, 5000, 6, 2, [4, 5000]],
        ['live', 'E', 'buy', 1, 1, 5000, 'complete', [4, 5000]],
        ['live', 'S', 'sell', 3, 1, 4990, 'partial', [3, 5000]],
        ['fig', 3, 5000, 6, 3, [3, 5000]],
      ],
    ],
    [
      // The line was down while an order was placed and filled: no listing names it again.
      'an order that began and ended while the order session was down',
      [
        ['list', 'S', 'sell', 3, 0, 4990, 'open', [0, 0]],
        ['listed', [0, 0]],
        ['snap', 2, 5000, 2, 0, [2, 5000]],
        ['up', [2, 5000]],
        ['list', 'S', 'sell', 3, 0, 4990, 'open', [2, 5000]],
        ['listed', [2, 5000]],
        ['snap', 1, 5000, 2, 1, [1, 5000]],
        ['live', 'S', 'sell', 3, 1, 4990, 'partial', [0, 0]],
        ['fig', 0, 0, 2, 2, [0, 0]],
      ],
    ],
  ])('orders first heard, and listings of working orders only: %s', async (_n, steps) => {
    const t = await started();
    for (const step of steps) {
      if (step[0] === 'up' || step[0] === 'listed') push('rithmic-orders', step[0]);
      else if (step[0] === 'snap' || step[0] === 'fig') {
        const [kind, qty, avg, fillBuyQty, fillSellQty] = step;
        push('rithmic-position', { symbol: 'ESZ6', qty, avg, pnl: 0, live: kind === 'fig', fillBuyQty, fillSellQty });
      } else {
        const [kind, basketId, side, qty, filled, price, status] = step;
        order({ basketId, symbol: 'ESZ6', side, qty, filled, price, status, snapshot: kind === 'list' });
      }
      const [qty, avg] = step[step.length - 1] as Pos;
      const p = t.position('ESZ6');
      expect(p.qty, JSON.stringify(step)).toBe(qty);
      expect(p.avg, JSON.stringify(step)).toBeCloseTo(avg, 9);
    }
  });

  it('a figure asked with a listing that may hold fills heard after it has the account listed again; one that cannot does not', async () => {
    const t = await started();
    const asks = () => invoked.filter((x) => x === 'rithmic_orders_start').length;
    const snap = (qty: number, buys: number, sells: number) =>
      push('rithmic-position', { symbol: 'ESZ6', qty, avg: 5000, pnl: 0, fillBuyQty: buys, fillSellQty: sells });
    snap(3, 5, 2);
    push('rithmic-orders', 'listed');
    snap(3, 5, 2);
    expect(asks()).toBe(1);
    push('rithmic-orders', 'listed');
    snap(4, 6, 2);
    expect(asks()).toBe(2);
    expect(t.position('ESZ6').qty).toBe(4);
  });

  it('a fill heard after the last figure still shows after a listing whose own figure never comes', async () => {
    const t = await started();
    const limit = { basketId: 'A', symbol: 'ESZ6', side: 'buy', qty: 2, price: 4990, priceType: 1 };
    order({ ...limit, filled: 0, status: 'open' });
    push('rithmic-position', { symbol: 'ESZ6', qty: 0, avg: 0, pnl: 0, fillBuyQty: 0, fillSellQty: 0 });
    order({ ...limit, filled: 2, status: 'complete' });
    push('rithmic-orders', 'listed');
    expect(t.position('ESZ6')).toEqual({ qty: 2, avg: 4990 });
    order({
      basketId: 'F',
      symbol: 'ESZ6',
      side: 'sell',
      qty: 2,
      filled: 2,
      price: 5000,
      priceType: 2,
      status: 'complete',
    });
    expect(t.position('ESZ6')).toEqual({ qty: 0, avg: 0 });
  });

  it.each<[string, boolean]>([
    ['the order session up throughout: the figure before the listing holds it, and the position is confirmed', false],
    ['the order session dropped since: the position stays in doubt until a figure after the login', true],
  ])('a close filled before a listing and heard after it, its figure then silent; %s', async (_n, drop) => {
    const t = await started();
    const figure = (qty: number, sells: number) =>
      push('rithmic-position', { symbol: 'ESZ6', qty, avg: 5000, pnl: 0, fillBuyQty: 0, fillSellQty: sells });
    const close = { basketId: 'F', symbol: 'ESZ6', side: 'sell', qty: 3, price: 5000, priceType: 2 };
    push('rithmic-orders', 'listed');
    figure(3, 0);
    order({ ...close, filled: 0, status: 'open' });
    if (drop) {
      push('rithmic-orders', 'down');
      push('rithmic-orders', 'up');
    }
    figure(0, 3);
    push('rithmic-orders', 'listed');
    order({ ...close, filled: 3, status: 'complete' });
    expect(t.position('ESZ6').qty).toBe(0);
    expect(t.inDoubt('ESZ6')).toBe(drop);
  });

  it('a figure whose totals match the fills heard after the first listing, made of fills never told, is not taken as the position', async () => {
    // Long 1 from earlier days; a sell ended before the listing sold 2 today, never told.
    const t = await started();
    const sell = { basketId: 'b3', symbol: 'ESZ6', side: 'sell', qty: 3, price: 5001.5 };
    const figure = (qty: number, avg: number, sells: number, live: boolean) =>
      push('rithmic-position', { symbol: 'ESZ6', qty, avg, pnl: 0, live, fillBuyQty: 0, fillSellQty: sells });
    push('rithmic-orders', 'up');
    order({ ...sell, filled: 0, status: 'open', snapshot: true });
    push('rithmic-orders', 'listed');
    order({ ...sell, filled: 1, status: 'fill' });
    order({ ...sell, filled: 3, status: 'fill' });
    // Taken after the first of those fills: its 3 sells are the 2 never told and that one.
    figure(-2, 5000.75, 3, true);
    expect(t.inDoubt('ESZ6')).toBe(true);
    expect(t.position('ESZ6')).toMatchObject({ qty: -2, unconfirmed: true });
    // The listing's own figure, taken then too, leaves it open; the next one holds them all.
    figure(-2, 5000.75, 3, false);
    expect(t.inDoubt('ESZ6')).toBe(true);
    push('rithmic-orders', 'listed');
    figure(-4, 5001.125, 5, false);
    expect(t.position('ESZ6')).toEqual({ qty: -4, avg: 5001.125 });
  });

  it("just after the roll a figure that repeats the old day's last one hides none of the new day's fills", async () => {
    // 16:30 Chicago, then 17:05 past the roll.
    let at = Date.UTC(2026, 9, 1, 21, 30);
    const t = createRithmicTracker(() => new Date(at));
    await t.start();
    push('rithmic-orders', 'listed');
    push('rithmic-position', { symbol: 'ESZ6', qty: 0, avg: 0, pnl: 0, fillBuyQty: 0, fillSellQty: 0 });
    const old = { symbol: 'ESZ6', qty: 2, avg: 5000, pnl: 0, live: true, fillBuyQty: 2, fillSellQty: 0 };
    order({ basketId: 'A', symbol: 'ESZ6', side: 'buy', qty: 2, filled: 2, price: 5000, status: 'Filled' });
    push('rithmic-position', old);
    expect(t.position('ESZ6').qty).toBe(2);
    at = Date.UTC(2026, 9, 1, 22, 5);
    order({ basketId: 'B', symbol: 'ESZ6', side: 'buy', qty: 1, filled: 1, price: 5003, status: 'Filled' });
    expect(t.position('ESZ6').qty).toBe(3);
    push('rithmic-position', old);
    expect(t.position('ESZ6')).toEqual({ qty: 3, avg: 5001 });
    push('rithmic-position', { ...old, qty: 3, avg: 5001, fillBuyQty: 1 });
    expect(t.position('ESZ6')).toEqual({ qty: 3, avg: 5001 });
    order({ basketId: 'C', symbol: 'ESZ6', side: 'sell', qty: 3, filled: 3, price: 5000, status: 'Filled' });
    expect(t.position('ESZ6').qty).toBe(0);
  });

  // The plant's stamp on a figure may be when it was sent or when the record last changed:
  // neither reading may tell the figure's day. Its position is the broker's word; its totals
  // only place the fills heard, and where two days' readings of them disagree it is asked again.
  describe('a figure whose day is unsure', () => {
    const CHI = (d: number, h: number, m = 0) => Date.UTC(2026, 9, d, h + 5, m);
    const setup = async (start: number) => {
      let at = start;
      const t = createRithmicTracker(() => new Date(at));
      await t.start();
      const fig = (qty: number, buys: number, sells: number, stamp?: number, live = true) =>
        push('rithmic-position', {
          symbol: 'ESZ6',
          qty,
          avg: 5000,
          pnl: 0,
          live,
          fillBuyQty: buys,
          fillSellQty: sells,
          ...(stamp !== undefined && { at: stamp }),
        });
      return { t, fig, clock: (ms: number) => (at = ms) };
    };
    const asks = () => invoked.filter((x) => x === 'rithmic_orders_start').length;
    // Old day: bought 2 and sold 2, flat, so its totals fit a new day's position read either way;
    // the clock just past the roll.
    const pastFlatTwoAndTwo = async () => {
      const { t, fig, clock } = await setup(CHI(1, 16, 0));
      push('rithmic-orders', 'up');
      push('rithmic-orders', 'listed');
      fig(0, 0, 0, undefined, false);
      order({ basketId: 'A', symbol: 'ESZ6', side: 'buy', qty: 2, filled: 2, price: 5000, status: 'Filled' });
      order({ basketId: 'B', symbol: 'ESZ6', side: 'sell', qty: 2, filled: 2, price: 5000, status: 'Filled' });
      fig(0, 2, 2);
      clock(CHI(1, 17, 1));
      return { t, fig };
    };

    it('stamped when it last changed: a position held overnight shows at the next day’s opening', async () => {
      // Friday 10:00 Chicago; long 2 since Thursday, its stop working; the record last changed Thursday 15:10.
      const { t, fig } = await setup(CHI(2, 10));
      push('rithmic-orders', 'up');
      order({
        basketId: 's',
        symbol: 'ESZ6',
        side: 'sell',
        qty: 2,
        price: 4990,
        priceType: 4,
        status: 'open',
        snapshot: true,
      });
      push('rithmic-orders', 'listed');
      fig(2, 0, 0, CHI(1, 15, 10), false);
      expect(t.position('ES').qty).toBe(2);
      expect(t.holdings()).toEqual([{ symbol: 'ES', qty: 2, avg: 5000 }]);
      expect(t.inDoubt('ESZ6')).toBe(false);
    });

    it('no figure before the roll, the first after it stamped before: it tells how the old day ended, and the new day’s figures are taken', async () => {
      // Short, a sell 3 limit resting with 2 filled; the PnL plant silent since the listing.
      const { t, fig, clock } = await setup(CHI(1, 15));
      const limit = { basketId: 'W', symbol: 'ESZ6', side: 'sell', qty: 3, price: 5100, priceType: 1 };
      push('rithmic-orders', 'up');
      order({ ...limit, filled: 2, status: 'partial', snapshot: true });
      push('rithmic-orders', 'listed');
      order({ ...limit, filled: 3, status: 'complete' });
      clock(CHI(1, 17, 5));
      // The old day's record, 2 sold that day; then, asked with a listing, the new day's, none
      // sold yet.
      fig(-3, 0, 2, CHI(1, 15), false);
      push('rithmic-orders', 'listed');
      fig(-3, 0, 0, CHI(1, 17, 5), false);
      expect(t.position('ES')).toEqual({ qty: -3, avg: 5000 });
      expect(t.inDoubt('ESZ6')).toBe(false);
      // A buy of the new day beyond it counts.
      order({ basketId: 'B', symbol: 'ESZ6', side: 'buy', qty: 1, filled: 1, price: 5000, status: 'Filled' });
      fig(-2, 1, 0, CHI(1, 17, 6));
      expect(t.position('ES').qty).toBe(-2);
      expect(t.inDoubt('ESZ6')).toBe(false);
    });

    it('stamped when sent, still holding the old day’s totals after the roll: the new day’s buy shows, and so does its own figure', async () => {
      const { t, fig, clock } = await setup(CHI(1, 16, 30));
      push('rithmic-orders', 'up');
      push('rithmic-orders', 'listed');
      fig(0, 0, 0, CHI(1, 16, 30), false);
      order({ basketId: 'A', symbol: 'ESZ6', side: 'sell', qty: 1, filled: 1, price: 5000, status: 'Filled' });
      fig(-1, 0, 1, CHI(1, 16, 30));
      expect(t.position('ES').qty).toBe(-1);
      clock(CHI(1, 17, 1));
      order({ basketId: 'B', symbol: 'ESZ6', side: 'buy', qty: 1, filled: 1, price: 5000, status: 'Filled' });
      expect(t.position('ES').qty).toBe(0);
      // 17:02: the plant has not rolled; its figure is the old day's end, stamped now.
      clock(CHI(1, 17, 2));
      fig(-1, 0, 1, CHI(1, 17, 2));
      expect(t.position('ES').qty).toBe(0);
      // The new day's own figure.
      fig(0, 1, 0, CHI(1, 17, 3));
      expect(t.position('ES').qty).toBe(0);
      expect(t.inDoubt('ESZ6')).toBe(false);
      order({ basketId: 'C', symbol: 'ESZ6', side: 'sell', qty: 1, filled: 1, price: 5000, status: 'Filled' });
      expect(t.position('ES').qty).toBe(-1);
    });

    it.each<[string, number | undefined]>([
      ['undated', undefined],
      ['stamped when sent', CHI(1, 17, 2)],
    ])('%s, a flatten pressed at 16:59 and told at 17:01 shows flat once its figure comes', async (_n, stamp) => {
      const { t, fig, clock } = await setup(CHI(1, 16, 50));
      push('rithmic-orders', 'up');
      push('rithmic-orders', 'listed');
      fig(3, 0, 0, stamp === undefined ? undefined : CHI(1, 16, 50), false);
      clock(CHI(1, 16, 59));
      const flatten = { basketId: 'F', symbol: 'ESZ6', side: 'sell', qty: 3, priceType: 2 };
      order({ ...flatten, price: 0, status: 'open' });
      clock(CHI(1, 17, 1));
      const filled = { ...flatten, filled: 3, price: 5000, status: 'complete' };
      order(filled);
      fig(0, 0, 3, stamp);
      expect(t.position('ES').qty).toBe(0);
      // A relisting and its figure, still the old day's totals: flat all the same.
      push('rithmic-orders', 'down');
      push('rithmic-orders', 'up');
      order({ ...filled, snapshot: true });
      push('rithmic-orders', 'listed');
      fig(0, 0, 3, stamp, false);
      expect(t.position('ES').qty).toBe(0);
      expect(t.holdings()).toEqual([]);
    });

    it('read as the old day’s, a figure anchors a listing in the new day’s totals: a buy heard after it is the new figure’s own', async () => {
      // Long 3, a buy 5 limit resting; it fills 1 at 15:00.
      const { t, fig, clock } = await setup(CHI(1, 15));
      const limit = { basketId: 'W', symbol: 'ESZ6', side: 'buy', qty: 5, price: 4900, priceType: 1 };
      push('rithmic-orders', 'up');
      order({ ...limit, filled: 0, status: 'open', snapshot: true });
      push('rithmic-orders', 'listed');
      fig(3, 0, 0, CHI(1, 15), false);
      order({ ...limit, filled: 1, status: 'partial' });
      fig(4, 1, 0, CHI(1, 15));
      // 17:05: the record unchanged since 15:00 comes again, then the order session logs in again.
      clock(CHI(1, 17, 5));
      fig(4, 1, 0, CHI(1, 15));
      push('rithmic-orders', 'down');
      push('rithmic-orders', 'up');
      order({ ...limit, filled: 1, status: 'partial', snapshot: true });
      push('rithmic-orders', 'listed');
      // The new day's first buy, heard after the listing; the figure asked with it holds it.
      order({ ...limit, filled: 2, status: 'partial' });
      expect(t.position('ES').qty).toBe(5);
      fig(5, 1, 0, CHI(1, 17, 5), false);
      expect(t.position('ES').qty).toBe(5);
    });

    it('two readings of its totals that disagree: nearest flat, unconfirmed, and the account asked again', async () => {
      // After the roll a buy of 1 is heard.
      const { t, fig } = await pastFlatTwoAndTwo();
      order({ basketId: 'C', symbol: 'ESZ6', side: 'buy', qty: 1, filled: 1, price: 5000, status: 'Filled' });
      expect(t.position('ES').qty).toBe(1);
      const before = asks();
      // Long 0 with 2 and 2: the old day's end (the buy beyond it: long 1), or a new day of 2
      // and 2 holding the buy (flat): unsure.
      fig(0, 2, 2);
      expect(t.inDoubt('ESZ6')).toBe(true);
      expect(t.position('ES')).toMatchObject({ qty: 0, unconfirmed: true });
      expect(asks()).toBe(before + 1);
      // Asked again: the plant's new day, 1 bought.
      fig(1, 1, 0, undefined, false);
      expect(t.inDoubt('ESZ6')).toBe(false);
      expect(t.position('ES').qty).toBe(1);
    });

    it('read either way, a figure asked with a listing since the roll anchors both readings alike: the next figure is confirmed', async () => {
      const { t, fig } = await pastFlatTwoAndTwo();
      order({ basketId: 'C', symbol: 'ESZ6', side: 'buy', qty: 2, filled: 2, price: 5000, status: 'Filled' });
      push('rithmic-orders', 'down');
      push('rithmic-orders', 'up');
      push('rithmic-orders', 'listed');
      // Long 2 with 4 bought and 2 sold: the old day's totals and C, or the new day's, ended
      // orders unheard while the session was down. Asked with the listing, it holds C either way.
      fig(2, 4, 2, undefined, false);
      expect(t.position('ES').qty).toBe(2);
      order({ basketId: 'D', symbol: 'ESZ6', side: 'sell', qty: 1, filled: 1, price: 5001, status: 'Filled' });
      expect(t.position('ES').qty).toBe(1);
      fig(1, 4, 3);
      expect(t.position('ES')).toEqual({ qty: 1, avg: 5000 });
      expect(t.inDoubt('ESZ6')).toBe(false);
    });

    it('a day begun in doubt: its fills move every position the start may be, and the one shown never crosses flat', async () => {
      // Long 3, a sell 3 limit resting when the day's listing is anchored.
      const { t, fig, clock } = await setup(CHI(1, 15));
      const limit = { basketId: 'W', symbol: 'ESZ6', side: 'sell', qty: 3, price: 5002, priceType: 1 };
      push('rithmic-orders', 'up');
      order({ ...limit, filled: 0, status: 'open', snapshot: true });
      push('rithmic-orders', 'listed');
      fig(3, 0, 0, undefined, false);
      // The order session drops; 2 fill meanwhile, told by the next login's listing. The figure
      // that comes before it is listed may or may not hold them: long 1, or short 1.
      push('rithmic-orders', 'down');
      push('rithmic-orders', 'up');
      order({ ...limit, filled: 2, status: 'partial', snapshot: true });
      fig(1, 0, 2);
      expect(t.position('ES')).toMatchObject({ qty: 0, unconfirmed: true });
      // Past the roll the last unit fills: flat at the broker, or short 2. Never short 1.
      clock(CHI(1, 17, 1));
      order({ ...limit, filled: 3, status: 'complete' });
      expect(t.position('ES')).toMatchObject({ qty: 0, unconfirmed: true });
      push('rithmic-orders', 'listed');
      fig(0, 0, 1, undefined, false);
      expect(t.position('ES')).toEqual({ qty: 0, avg: 0 });
      expect(t.inDoubt('ESZ6')).toBe(false);
    });
  });

  // The figure asked with a listing may hold the fills heard since the listing or not. Where a
  // figure taken meanwhile held every fill heard and it repeats that figure, with nothing heard
  // since and the order session up throughout, it holds them too; anything less stays in doubt.
  describe('a listing’s figure that repeats one holding every fill heard', () => {
    const CHI = (d: number, h: number, m = 0) => Date.UTC(2026, 9, d, h + 5, m);
    const fill = (basketId: string, side: string) =>
      order({ basketId, symbol: 'ESZ6', side, qty: 1, filled: 1, price: 5000, priceType: 2, status: 'complete' });
    const fig = (qty: number, buys: number, sells: number, live = false) =>
      push('rithmic-position', { symbol: 'ESZ6', qty, avg: 5000, pnl: 0, live, fillBuyQty: buys, fillSellQty: sells });

    it.each<[string, number, (() => void) | undefined, (() => void) | undefined, number, boolean]>([
      ['past the roll, the day’s totals the old day’s end: short 1, confirmed', 17, undefined, undefined, -1, false],
      ['within the day: short 1, confirmed', 16, undefined, undefined, -1, false],
      [
        'a sell heard after the figure that held every fill: unconfirmed, never past what is held',
        17,
        undefined,
        () => fill('o5', 'sell'),
        -1,
        true,
      ],
      [
        'the order session dropped before the listing: unconfirmed until a figure holds what it missed',
        17,
        () => {
          push('rithmic-orders', 'down');
          push('rithmic-orders', 'up');
        },
        undefined,
        0,
        true,
      ],
    ])('%s', async (_n, hour, beforeListing, afterFigure, shown, doubt) => {
      let at = CHI(1, 15);
      const t = createRithmicTracker(() => new Date(at));
      await t.start();
      push('rithmic-orders', 'up');
      push('rithmic-orders', 'listed');
      fig(-1, 0, 0);
      // A scalp of 1, the PnL plant a step ahead of the order stream: short 1, 1 sold and 1 bought.
      fill('o1', 'sell');
      fig(-1, 1, 1, true);
      fill('o2', 'buy');
      at = CHI(1, hour, 26);
      beforeListing?.();
      push('rithmic-orders', 'listed');
      // A scalp of 1 after the listing, its figure holding both fills, then the listing's own.
      fill('o3', 'sell');
      fill('o4', 'buy');
      fig(-1, hour < 17 ? 2 : 1, hour < 17 ? 2 : 1, true);
      afterFigure?.();
      fig(-1, hour < 17 ? 2 : 1, hour < 17 ? 2 : 1);
      expect(t.position('ESZ6').qty).toBe(shown);
      expect(t.inDoubt('ESZ6')).toBe(doubt);
    });

    it('the figure repeated holds a sell not heard yet: heard after it, it is never counted twice', async () => {
      const t = createRithmicTracker(() => new Date(CHI(1, 10)));
      await t.start();
      push('rithmic-orders', 'up');
      push('rithmic-orders', 'listed');
      fig(-1, 0, 0);
      push('rithmic-orders', 'listed');
      fill('o3', 'sell');
      // Short 3: it holds o3 and another sell whose report is still on its way.
      fig(-3, 0, 2, true);
      fig(-3, 0, 2);
      expect(t.position('ESZ6').qty).toBe(-3);
      expect(t.inDoubt('ESZ6')).toBe(false);
      // Which sell it was is not known: never shown past short 3.
      fill('o5', 'sell');
      expect(t.position('ESZ6')).toMatchObject({ qty: -3, unconfirmed: true });
    });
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
      { symbol: 'MNQ', qty: 1, avg: 20000, unconfirmed: true },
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
      tag: null,
    });
    order({ symbol: 'ESZ5', status: 'open' });
    expect(t.workingOrders('')).toHaveLength(1);
  });
});

// ---- the tracker over both streams, at random ------------------------------------------------
//
// A model broker trades two months over a day: positions held from earlier days, good-till-
// cancelled orders that filled part on an earlier day, orders placed before and after the
// login, partial fills on either side of the snapshot, cancels. The order stream tells each
// event (a fill twice, as the exchange's report and as the order's); after its login, and again
// after a reconnect, it lists the orders as they stand: the working ones only, as the plant
// does, or (a kind kept beside it) the day's ended ones too, then says "listed". The PnL stream
// sends a figure after each fill, a snapshot after its own login, and the snapshot asked with
// every listing, taken once the listing has ended: fills may land meanwhile, their reports heard
// before or after it. When the tracker asks for the account again, it is listed afresh and the
// positions asked after it. Each stream keeps its own order; the two are merged at random. A fill may be heard live before the listing,
// and the order stream may hear nothing of the day before its login. Wherever both streams
// have told of a moment of the day since the listing, the tracker must show the broker's
// position of the later of the two: a fill heard ahead of its figure shows at once, and once
// both are through, the position is the broker's; while it cannot know which fills a figure
// holds (a listing's figure awaited, the account to be listed again, the order session dropped
// since the last one), no more than is held, on the side held. The average is checked wherever the fills
// beyond the figure came in the order they were made: a listing names orders, not fills, in an
// order of its own. RITHMIC_SEED=n runs that seed alone; RITHMIC_RUNS=n the first n seeds.

type Sign = 1 | -1;
interface ModelOrder {
  id: string;
  contract: string;
  sign: Sign;
  qty: number;
  filled: number;
  price: number;
  status: string;
}
interface ModelPos {
  qty: number;
  avg: number;
  buys: number;
  sells: number;
}
/** One message of a stream, with the moment of the day it tells of (undefined: no single one). */
interface Message {
  event: string;
  payload: unknown;
  /** Order stream: the moment its told fills stand at after this message. */
  orderAt?: number;
  /** Order stream: the end of a listing: its number, and the moment it was made at. */
  listed?: { n: number; at: number };
  /** PnL stream: the contract and moment of the figure. */
  figure?: { contract: string; at: number };
  /** PnL stream: the positions asked with the listing of this number. */
  answers?: number;
  /** It tells of the next trading day. */
  late?: boolean;
}

function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const MONTHS = ['ESZ6', 'ESH7'];

function modelFill(p: ModelPos, q: number, price: number): ModelPos {
  const n = p.qty + q;
  const avg =
    n === 0
      ? 0
      : p.qty === 0 || Math.sign(n) !== Math.sign(p.qty)
        ? price
        : Math.sign(q) !== Math.sign(p.qty)
          ? p.avg
          : (p.avg * p.qty + price * q) / n;
  return { qty: n, avg, buys: p.buys + Math.max(0, q), sells: p.sells + Math.max(0, -q) };
}

/** An order as the order stream tells of it: cumulative fills, never one fill alone. */
const note = (o: ModelOrder, extra: Record<string, unknown> = {}) => ({
  basketId: o.id,
  symbol: o.contract,
  side: o.sign > 0 ? 'buy' : 'sell',
  qty: o.qty,
  filled: o.filled,
  price: o.price,
  status: o.status,
  ...extra,
});

const isWorking = (o: ModelOrder) => o.status !== 'complete' && o.status !== 'cancelled';

/** The day as two streams, and the broker's positions after each of its events. */
function brokerDay(rand: () => number) {
  const int = (lo: number, hi: number) => lo + Math.floor(rand() * (hi - lo + 1));
  const pick = <T>(xs: readonly T[]) => xs[Math.floor(rand() * xs.length)];
  // Held from earlier days: no fill of today in the figures' totals.
  let pos = new Map(MONTHS.map((c) => [c, { qty: int(-2, 2), avg: 5000 + int(-8, 8), buys: 0, sells: 0 } as ModelPos]));
  for (const p of pos.values()) if (p.qty === 0) p.avg = 0;
  let orders = new Map<string, ModelOrder>();
  let next = 1;
  // Good-till-cancelled entries still working that filled part on earlier days: those fills are
  // in the position the day began with, not in the day's totals.
  for (const c of MONTHS)
    if (rand() < 0.5) {
      const qty = int(2, 4);
      const sign: Sign = rand() < 0.5 ? 1 : -1;
      const o = { id: `b${next++}`, contract: c, sign, qty, filled: int(1, qty - 1), price: 5000, status: 'partial' };
      orders.set(o.id, o);
    }
  const posAt: Map<string, ModelPos>[] = [new Map(pos)];
  const ordersAt: Map<string, ModelOrder>[] = [new Map(orders)];
  // What each event tells the order stream; which contract a fill moves.
  const told: { payloads: unknown[]; fillOf?: string }[] = [];
  const n = int(4, 24);
  // Sometimes the trading day rolls before event `roll`: the totals start again at 0 and the
  // day's ended orders are no longer listed. Events from `roll` on, and cuts after it, are the
  // next day's.
  const roll = rand() < 0.4 ? int(1, n - 1) : undefined;
  const lateEvent = (i: number) => roll !== undefined && i >= roll;
  const lateCut = (t: number) => roll !== undefined && t > roll;
  for (let i = 0; i < n; i++) {
    if (i === roll) {
      pos = new Map([...pos].map(([c, q]) => [c, { ...q, buys: 0, sells: 0 }]));
      orders = new Map([...orders].filter(([, o]) => isWorking(o)));
    }
    const working = [...orders.values()].filter(isWorking);
    const r = rand();
    orders = new Map(orders);
    if (working.length === 0 || r < 0.35) {
      const o: ModelOrder = {
        id: `b${next++}`,
        contract: pick(MONTHS),
        sign: rand() < 0.5 ? 1 : -1,
        qty: int(1, 3),
        filled: 0,
        price: 5000 + int(-12, 12) * 0.25,
        status: 'open',
      };
      orders.set(o.id, o);
      told.push({ payloads: [note(o)] });
    } else if (r < 0.9) {
      const w = pick(working);
      const units = int(1, w.qty - w.filled);
      const o = { ...w, filled: w.filled + units };
      o.status = o.filled === o.qty ? 'complete' : 'partial';
      orders.set(o.id, o);
      pos = new Map(pos);
      pos.set(o.contract, modelFill(pos.get(o.contract)!, o.sign * units, o.price));
      // The exchange's report, then (not always) the order's own with the same totals.
      const payloads: unknown[] = [note(o, { status: 'fill' })];
      if (rand() < 0.7) payloads.push(note(o));
      told.push({ payloads, fillOf: o.contract });
    } else {
      const o = { ...pick(working), status: 'cancelled' };
      orders.set(o.id, o);
      told.push({ payloads: [note(o)] });
    }
    posAt.push(pos);
    ordersAt.push(orders);
  }

  // Cut points: a subscription, its first listing or snapshot, a drop and a second login.
  const cuts = () => {
    const s = [int(0, n), int(0, n), int(0, n), int(0, n)].sort((a, b) => a - b);
    return rand() < 0.5 ? { from: s[0], first: s[1], drop: s[2], again: s[3] } : { from: s[0], first: s[1] };
  };
  // A login's listing: "up" (a window opened while the sessions run hears none), the orders as
  // they stand, then "listed".
  const listing = (t: number, login: boolean, no: number): Message[] => {
    const endedToo = rand() < 0.5;
    const named = [...ordersAt[t].values()].filter((o) => endedToo || isWorking(o));
    const late = lateCut(t);
    return [
      ...(login ? [{ event: 'rithmic-orders', payload: 'up', late }] : []),
      ...named.map((o) => ({ event: 'rithmic-order', payload: note(o, { snapshot: true }), late })),
      { event: 'rithmic-orders', payload: 'listed', orderAt: t, listed: { n: no, at: t }, late },
    ];
  };
  const figure = (c: string, t: number, live: boolean) => {
    const p = posAt[t].get(c)!;
    return { symbol: c, qty: p.qty, avg: p.avg, pnl: 0, live, fillBuyQty: p.buys, fillSellQty: p.sells };
  };
  const snapshot = (t: number, answers?: number): Message[] =>
    MONTHS.map((c) => ({
      event: 'rithmic-position',
      payload: figure(c, t, false),
      figure: { contract: c, at: t },
      late: lateCut(t),
      ...(answers !== undefined && { answers }),
    }));

  // Across the roll the listing names the new day's orders and those still working alone, so
  // the order stream is taken to have heard the earlier day to its end: its first login comes
  // by then and no gap spans it.
  const fit = (c: ReturnType<typeof cuts>): { from: number; first: number; drop?: number; again?: number } => {
    if (roll === undefined) return c;
    const first = Math.min(c.first, roll);
    const from = Math.min(c.from, first);
    const { drop, again } = c as { drop?: number; again?: number };
    if (drop === undefined || again === undefined || (drop < roll && again > roll)) return { from, first };
    return { from, first, drop, again };
  };
  const o = fit(cuts());
  const listings = [o.first, ...(o.again !== undefined ? [o.again] : [])];
  // The positions are asked once a listing has ended: fills may land meanwhile.
  const answerAt = listings.map((t) => Math.min(n, t + int(0, 2)));
  const orderStream: Message[] = [];
  let caughtUp = false;
  const firstLogin = rand() < 0.5;
  for (let i = 0; i <= n; i++) {
    if (i === o.first) {
      orderStream.push(...listing(i, firstLogin, 0));
      caughtUp = true;
    }
    if (i === o.drop) orderStream.push({ event: 'rithmic-orders', payload: 'down', late: lateCut(i) });
    if (i === o.again) orderStream.push(...listing(i, true, 1));
    const heard = i >= o.from && !(o.drop !== undefined && i >= o.drop && i < o.again!);
    if (i < n && heard)
      for (const payload of told[i].payloads)
        orderStream.push({ event: 'rithmic-order', payload, late: lateEvent(i), ...(caughtUp && { orderAt: i + 1 }) });
  }

  // The PnL session is down at no listing: the positions asked with it are answered at once.
  let p = cuts();
  if (p.drop !== undefined && [...listings, ...answerAt].some((t) => t >= p.drop! && t < p.again!))
    p = { from: p.from, first: p.first };
  const pnlStream: Message[] = [];
  for (let i = 0; i <= n; i++) {
    answerAt.forEach((t, no) => t === i && pnlStream.push(...snapshot(i, no)));
    // The PnL session's own snapshot after its login is not told from the positions asked with
    // a listing: it is taken at no moment between a listing and its answer.
    const asking = listings.some((t, no) => i > t && i <= answerAt[no]);
    if (!listings.includes(i) && !asking && (i === p.first || i === p.again)) pnlStream.push(...snapshot(i));
    const heard = i >= p.from && !(p.drop !== undefined && i >= p.drop && i < p.again!);
    const c = i < n ? told[i].fillOf : undefined;
    if (c && heard)
      pnlStream.push({
        event: 'rithmic-position',
        payload: figure(c, i + 1, true),
        figure: { contract: c, at: i + 1 },
        late: lateEvent(i),
      });
  }
  // Asked again, the running order session lists the account afresh at the moment it stands at
  // and the positions are asked after it, at the moment the PnL stream stands at, or later.
  const relist = (t: number, pnlAt: number, no: number) => {
    const at = Math.max(t, pnlAt);
    return { listing: listing(t, false, no), answer: snapshot(at, no), at };
  };
  // How the earlier day ended, where the day rolls.
  const dayEnd = roll === undefined ? undefined : posAt[roll];
  return { posAt, orderStream, pnlStream, end: n, listings: listings.length, relist, dayEnd };
}

const RUNS = Number(process.env.RITHMIC_RUNS) || 3000;
// A ceiling for a stuck run on two busy cores, not a speed goal.
const CEILING = 120_000 * Math.ceil(RUNS / 3000);

describe('tracker over both streams at random', { timeout: CEILING }, () => {
  it('shows the broker position of the later stream at every step, and the broker position at the end', async () => {
    const only = Number(process.env.RITHMIC_SEED);
    const seeds = Number.isInteger(only) && only > 0 ? [only] : Array.from({ length: RUNS }, (_, k) => k + 1);
    let checks = 0;
    for (const seed of seeds) {
      // A long run lets the test runner hear from its worker now and then.
      if (seed % 1000 === 0) await new Promise((r) => setTimeout(r, 0));
      listeners = new Map();
      localStorage.clear();
      const rand = mulberry32(seed);
      const day = brokerDay(rand);
      // 10:00 Chicago; the next trading day's messages come after 17:00.
      let at = Date.UTC(2026, 9, 1, 15);
      const t = createRithmicTracker(() => new Date(at));
      invoked = [];
      await t.start();
      const why = (k: number, m: Message | undefined) =>
        `seed ${seed} (RITHMIC_SEED=${seed}), step ${k}: ${JSON.stringify(m)}`;
      let orderAt: number | undefined;
      let replayedTo = 0;
      // The moment of the last listing heard; figures older than it say nothing of what the
      // order stream has told since (the ended orders it did not name).
      let listedAt: number | undefined;
      const listedDone = new Set<number>();
      // How many of each listing's positions (one per month) have come.
      const answered = new Map<number, number>();
      let listingsMade = day.listings;
      const figureAt = new Map<string, number>();
      const streams = [[...day.orderStream], [...day.pnlStream]];
      let k = 0;
      // The tracker's asks for the account afresh, beyond its start; the order session's state.
      const asks = () => invoked.filter((x) => x === 'rithmic_orders_start').length - 1;
      let asksMet = 0;
      let inListing = false;
      let down = false;
      // From a drop of the order session until a listing after it is answered.
      let gap = false;
      const afterGap = new Set<number>();
      let pnlAt = 0;
      // Months a figure of the next day has shown rolled: its totals fell below the day's end.
      const rolledSeen = new Set<string>();
      // Past the roll, while no figure has fallen below how the day ended, a figure's totals
      // may be either day's; where that day bought as many as it sold, both readings fit its
      // position, and a fill of the next day heard beside it may or may not be in it.
      const eitherDay = (c: string) => {
        const end = day.dayEnd?.get(c);
        return (
          at > Date.UTC(2026, 9, 1, 15) &&
          end !== undefined &&
          end.buys === end.sells &&
          end.buys > 0 &&
          !rolledSeen.has(c)
        );
      };
      const deliver = (from: number) => {
        const m = streams[from].shift()!;
        if (m.late) at = Date.UTC(2026, 9, 2, 15);
        push(m.event, m.payload);
        k++;
        // A listing tells of no single moment until its end.
        if (from === 0) orderAt = m.orderAt ?? (m.event === 'rithmic-order' ? undefined : orderAt);
        if (m.payload === 'up') down = false;
        if (m.payload === 'down') down = gap = true;
        if (m.payload === 'up' || (m.payload as { snapshot?: boolean })?.snapshot) inListing = true;
        if (m.listed !== undefined) {
          replayedTo = listedAt = m.listed.at;
          listedDone.add(m.listed.n);
          if (gap) afterGap.add(m.listed.n);
          inListing = false;
        }
        if (m.answers !== undefined) answered.set(m.answers, (answered.get(m.answers) ?? 0) + 1);
        if (m.figure) {
          figureAt.set(m.figure.contract, m.figure.at);
          const end = day.dayEnd?.get(m.figure.contract);
          const x = m.payload as { fillBuyQty: number; fillSellQty: number };
          if (m.late && end && (x.fillBuyQty < end.buys || x.fillSellQty < end.sells))
            rolledSeen.add(m.figure.contract);
          pnlAt = Math.max(pnlAt, m.figure.at);
        }
        // While a listing's positions are awaited, the account is to be listed again, or the
        // order session has dropped since the last answer, the tracker may not know which fills
        // a figure holds: it shows no more than is held, on the side held. Elsewhere it shows
        // the broker's position.
        const unanswered = (n: number) => (answered.get(n) ?? 0) < MONTHS.length;
        if (gap && [...afterGap].some((n) => !unanswered(n))) {
          gap = false;
          afterGap.clear();
        }
        const open =
          [...listedDone].some(unanswered) ||
          Array.from({ length: listingsMade - day.listings }, (_, i) => day.listings + i).some(unanswered) ||
          asks() > asksMet ||
          gap;
        for (const c of MONTHS) {
          const f = figureAt.get(c);
          if (orderAt === undefined || f === undefined || listedAt === undefined || f < listedAt) continue;
          const want = day.posAt[Math.max(orderAt, f)].get(c)!;
          const got = t.position(c);
          // A position shown confirmed is the broker's word at every step, whatever is open: a
          // Flatten sizes from it.
          const confirmed = !t.inDoubt(c);
          if (confirmed) expect(got.qty, `${why(k, m)}: shown confirmed`).toBe(want.qty);
          // Until the first listing's positions come there is no anchor: fills are counted as
          // before any listing.
          if (![...answered.values()].some((x) => x >= MONTHS.length)) continue;
          if ((open || eitherDay(c)) && !confirmed) {
            const safe =
              got.qty === 0 || (Math.sign(got.qty) === Math.sign(want.qty) && Math.abs(got.qty) <= Math.abs(want.qty));
            expect(safe, `${why(k, m)}: shown ${got.qty}, held ${want.qty}`).toBe(true);
            continue;
          }
          expect(got.qty, why(k, m)).toBe(want.qty);
          if (replayedTo <= f) expect(got.avg, why(k, m)).toBeCloseTo(want.avg, 6);
          checks++;
        }
      };
      // The account listed again: the order session lists it once it has told what happened
      // by now (the later moment either stream has told of), the positions asked after that.
      const relist = () => {
        if (asks() <= asksMet || orderAt === undefined) return;
        asksMet = asks();
        if (down) return;
        let now = Math.max(orderAt, pnlAt);
        let i = 0;
        for (let inside = inListing; i < streams[0].length; i++) {
          const x = streams[0][i];
          if (!inside && (x.payload === 'down' || x.payload === 'up' || (x.orderAt ?? -1) > now)) break;
          if (x.payload === 'up' || (x.payload as { snapshot?: boolean })?.snapshot) inside = true;
          if (x.listed) inside = false;
          now = Math.max(now, x.orderAt ?? 0);
        }
        // The plant answers the positions asked in the order asked: after those of the listings
        // told by now, before those of the listings still to come.
        const before = new Set(streams[0].slice(0, i).flatMap((x) => (x.listed ? [x.listed.n] : [])));
        const done = (x: Message) => x.answers !== undefined && (listedDone.has(x.answers) || before.has(x.answers));
        const asked = streams[1].filter(done).map((x) => x.figure!.at);
        const r = day.relist(now, Math.max(now, ...asked), listingsMade++);
        streams[0].splice(i, 0, ...r.listing);
        const j = streams[1].findIndex((x) => (x.answers !== undefined && !done(x)) || (x.figure?.at ?? 0) > r.at);
        streams[1].splice(j < 0 ? streams[1].length : j, 0, ...r.answer);
      };
      /** The next listing's end still to be told and the moment it stands at. */
      const nextListed = () => streams[0].find((x) => x.listed !== undefined)?.listed;
      while (streams[0].length + streams[1].length > 0 || asks() > asksMet) {
        relist();
        if (streams[0].length + streams[1].length === 0) break;
        const a = streams[0].length;
        let from = rand() * (a + streams[1].length) < a ? 0 : 1;
        // Nothing is on its way across the daily halt: the next day's news comes after the day's.
        const other = streams[1 - from][0];
        if (streams[from][0].late && other && !other.late) from = 1 - from;
        // The positions asked with a listing come after it, and no figure taken after a
        // listing's end comes before it.
        const head = streams[1][0];
        const pending = nextListed();
        if (from === 1 && head?.answers !== undefined && !listedDone.has(head.answers)) from = 0;
        if (from === 1 && pending && head?.figure && head.figure.at > pending.at) from = 0;
        // The PnL stream's figures up to the listing's moment come before its end.
        const listed = from === 0 ? streams[0][0].listed : undefined;
        const before = (x: Message | undefined) =>
          x !== undefined && (x.answers === undefined || listedDone.has(x.answers)) && x.figure!.at <= listed!.at;
        if (listed !== undefined) while (before(streams[1][0])) deliver(1);
        deliver(from);
      }
      for (const c of MONTHS) expect(t.position(c).qty, why(k, undefined)).toBe(day.posAt[day.end].get(c)!.qty);
    }
    // Most steps of most days are checked, not only the ends.
    expect(checks).toBeGreaterThan(seeds.length);
  });
});

describe('another login', () => {
  // Long 2 on the old login, with a working stop.
  async function oldLogin(): Promise<RithmicTracker> {
    const t = await started();
    push('rithmic-orders', 'up');
    order({ basketId: 's', symbol: 'ESZ5', side: 'sell', qty: 2, price: 4990, status: 'open' });
    push('rithmic-orders', 'listed');
    push('rithmic-position', { symbol: 'ESZ5', qty: 2, avg: 5000, pnl: 0 });
    return t;
  }
  it.each<[string, () => void]>([
    ['switched in another window, heard by its word to every window', () => push(LOGIN_EVENT, 'another')],
    [
      'stored by another window whose word never came, found at the next login',
      () => {
        localStorage.setItem(LOGIN_KEY, 'another');
        push('rithmic-orders', 'up');
      },
    ],
    [
      'made in this window though the storage would not keep it',
      () => {
        vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
          throw new DOMException('full', 'QuotaExceededError');
        });
        switchedLogin();
      },
    ],
  ])('%s: nothing of the old login is left', async (_n, switchLogin) => {
    const t = await oldLogin();
    const restarts = t.restarts();
    switchLogin();
    expect(t.restarts()).toBe(restarts + 1);
    expect(t.position('ES')).toEqual({ qty: 0, avg: 0 });
    expect(t.holdings()).toEqual([]);
    expect(t.workingOrders('ES')).toEqual([]);
    push('rithmic-orders', 'up');
    push('rithmic-orders', 'listed');
    push('rithmic-position', { symbol: 'ESZ5', qty: -1, avg: 5010, pnl: 0 });
    expect(t.position('ES')).toEqual({ qty: -1, avg: 5010 });
  });

  it('a login again with the stored login unchanged keeps what was tracked', async () => {
    const t = await oldLogin();
    push('rithmic-orders', 'down');
    push('rithmic-orders', 'up');
    expect(t.restarts()).toBe(0);
    expect(t.workingOrders('ES')).toEqual([]);
    expect(t.position('ES')).toMatchObject({ qty: 2, unconfirmed: true });
  });
});
