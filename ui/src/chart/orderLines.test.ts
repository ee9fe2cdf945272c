// The order lines' arithmetic: snapping, projections, where the editor and pop-ups open,
// applying edits through the router's checks, and the render gate.
import { describe, expect, it, vi } from 'vitest';
import type { PricedOrder } from '../trading/orders';
import {
  applyEditor,
  applyQty,
  editorAt,
  exitProjection,
  fmtResult,
  placeWidgets,
  popupAt,
  projection,
  qtyGrid,
  renderGate,
  snap,
  visibleY,
  tagOffsets,
  type EditDeps,
} from './orderLines';

describe('snapping and formats', () => {
  it.each([
    [100.13, 0.25, 100.25],
    [100.12, 0.25, 100],
    [0.30000000000000004, 0.1, 0.3],
    [1.23456, 0.001, 1.235],
    [7, undefined, 7],
  ])('snap(%s, %s) = %s', (v, tick, want) => expect(snap(v, tick)).toBe(want));

  it.each([
    [123.4, '+$123'],
    [-45.6, '-$46'],
    [0, '+$0'],
    [12345.4, '+$12345'],
  ])('result %s reads %s', (v, want) => expect(fmtResult(v)).toBe(want));

  it.each([
    [undefined, 400, false],
    [Number.NaN, 400, false],
    [11, 400, false],
    [12, 400, true],
    [388, 400, true],
    [389, 400, false],
    [-50, 0, true],
  ])('y %s in a %s px container is drawn: %s', (y, h, want) => expect(visibleY(y as number, h)).toBe(want));
});

describe('projection of a fill', () => {
  const long = { qty: 3, avg: 100 };
  const short = { qty: -2, avg: 100 };
  it.each([
    ['a sell closing part of a long', long, 'sell', 2, 110, 50, 1000],
    ['a sell larger than the long closes only the long', long, 'sell', 5, 90, 50, -1500],
    ['a buy on a long adds: none', long, 'buy', 1, 110, 50, undefined],
    ['a buy closing a short', short, 'buy', 1, 95, 50, 250],
    ['flat: none', { qty: 0, avg: 0 }, 'sell', 1, 95, 50, undefined],
  ] as const)('%s', (_l, pos, side, qty, price, pv, want) => expect(projection(pos, side, qty, price, pv)).toBe(want));

  it('an exit on a resting entry', () => {
    expect(exitProjection({ side: 'buy', qty: 2, price: 100 }, 104, 50)).toBe(400);
    expect(exitProjection({ side: 'sell', qty: 2, price: 100 }, 104, 50)).toBe(-400);
  });
});

describe('placement near the edges', () => {
  const c = { left: 100, top: 50, width: 800, height: 600 };
  it.each([
    ['in the middle', 400, 300, { x: 300, y: 242 }],
    ['near the left edge', 101, 300, { x: 8, y: 242 }],
    ['near the right edge', 880, 300, { x: 560, y: 242 }],
    ['near the bottom: opens above', 400, 500, { x: 300, y: 250 }],
    ['near the top', 400, 52, { x: 300, y: 8 }],
  ])('editor %s', (_l, px, py, want) => expect(editorAt(px, py, c)).toEqual(want));

  it.each([
    ['quantity pop-up below its button, shifted left', 'qty', { left: 400, top: 300, bottom: 320 }, { x: 230, y: 276 }],
    ['quantity pop-up at the left edge', 'qty', { left: 120, top: 300, bottom: 320 }, { x: 8, y: 276 }],
    ['quantity pop-up near the bottom opens above', 'qty', { left: 400, top: 500, bottom: 520 }, { x: 230, y: 188 }],
    ['kind pop-up at the right edge', 'kind', { left: 880, top: 300, bottom: 320 }, { x: 672, y: 276 }],
    ['kind pop-up near the bottom opens above', 'kind', { left: 400, top: 600, bottom: 620 }, { x: 300, y: 464 }],
  ] as const)('%s', (_l, which, button, want) => expect(popupAt(button, c, which)).toEqual(want));
});

describe('widgets of lines close together', () => {
  // An 800 px plot with a 60 px axis: 200 px widgets sit from 484 to 684; one beside another moves along its line.
  it.each([
    ['far apart: none moves', 800, [100, 200, 300], [0, 0, 0], [null, null, null]],
    [
      'a sell limit 6 px above a buy limit: the lower widget moves left along its line',
      800,
      [306, 300],
      [0, 0],
      [278, null],
    ],
    ['three lines within a few px, given in any order', 800, [305, 300, 302], [0, 0, 0], [72, null, 278]],
    ['the same price twice: the second given moves left', 800, [300, 300], [0, 0], [null, 278]],
    ['a gap that is just enough', 800, [100, 122], [0, 0], [null, null]],
    [
      'no room on the line in a narrow plot: the second steps down, to where its tie clears the first',
      400,
      [300, 300],
      [0, 22],
      [null, 23],
    ],
  ])('%s', (_l, width, ys, dys, lefts) => {
    const rows = ys.map((y) => ({ y, side: 'right' as const, width: 200 }));
    const got = placeWidgets(rows, { width, axis: 60 }, []);
    expect([got.map((p) => p.dy), got.map((p) => p.left)]).toEqual([dys, lefts]);
  });
});

describe('widgets clear of the quick-trade box', () => {
  // A plot 800 px wide with a 60 px axis: order widgets 200 px wide end at 800 - 60 - 56 = 684.
  const wide = { width: 800, axis: 60 };
  // The box under the symbol header: 8 to 308 across, 40 to 130 down.
  const box = { left: 8, top: 40, right: 308, bottom: 130 };
  const order = (y: number, width = 200) => ({ y, side: 'right' as const, width });
  const position = (y: number, width = 150) => ({ y, side: 'left' as const, width });
  it.each([
    [
      'no keep-out: only apart from each other',
      wide,
      [],
      [order(100), order(104)],
      [
        [0, null],
        [0, 278],
      ],
    ],
    ['an order widget right of the box stays', wide, [box], [order(80)], [[0, null]]],
    ['the position beside the box moves along its line past it', wide, [box], [position(80)], [[0, 314]]],
    [
      'the position under the box in a narrow plot moves below it',
      { width: 420, axis: 60 },
      [box],
      [position(80)],
      [[61, null]],
    ],
    [
      // 560 - 60 - 56 - 200 = 244 < 308, and 308 + 6 + 200 > 560 - 60 - 6: below the box; the next
      // beside the first rather than under it, where its tie would cross the first.
      'order widgets under the box in a narrow plot move below it, their ties clear of each other',
      { width: 560, axis: 60 },
      [box],
      [order(60), order(70), order(300)],
      [
        [81, null],
        [71, 38],
        [0, null],
      ],
    ],
    ['a line below the box is left where it is', { width: 560, axis: 60 }, [box], [order(150)], [[0, null]]],
    [
      'a narrow cell (widgets from the left edge) meets the box: below it',
      { width: 300, axis: 60 },
      [{ left: 0, top: 30, right: 200, bottom: 90 }],
      [order(50, 120)],
      [[51, null]],
    ],
    [
      "a detached window's size control low on the left: the position moves past it",
      { width: 1000, axis: 60 },
      [{ left: -24, top: 560, right: 70, bottom: 590 }],
      [position(575)],
      [[0, 76]],
    ],
  ] as const)('%s', (_l, plot, keepouts, rows, want) =>
    expect(placeWidgets(rows, plot, keepouts).map((p) => [p.dy, p.left])).toEqual(want),
  );
});

describe("widgets near the plot's bottom edge", () => {
  // A 500 px plot with a 60 px axis: 200 px order widgets sit from 184 to 384, the position's from 10 to 210.
  const order = (y: number) => ({ y, side: 'right' as const, width: 200 });
  const position = (y: number) => ({ y, side: 'left' as const, width: 200 });
  it.each([
    [
      'a line just above the bottom edge: its widget rises inside the plot, still on its line',
      345,
      [order(340)],
      [[-6, null]],
    ],
    [
      'two lines at one price with no room below: the second widget goes above, its tie clear of the first',
      320,
      [order(300), order(301)],
      [
        [0, null],
        [-23, 23],
      ],
    ],
    [
      'the position and two orders at one price: one below, the last above, none over another or past the edge',
      345,
      [order(300), position(301), order(302)],
      [
        [0, null],
        [21, null],
        [-24, 25],
      ],
    ],
  ] as const)('%s', (_l, bottom, rows, want) => {
    const got = placeWidgets(rows, { width: 500, axis: 60, top: 0, bottom }, []);
    expect(got.map((p) => [p.dy, p.left])).toEqual(want);
  });
});

describe('a widget that cannot stay near its line in sight', () => {
  // A 300 px cell (axis 60): its line at 20 runs under a header and a box down to 140.
  const cover = [{ left: 0, top: 0, right: 300, bottom: 140 }];
  const tp = { y: 20, side: 'right' as const, width: 60, mark: 50 };
  it('goes just past what covers its line, says where its line is and keeps room for saying so', () => {
    const [p] = placeWidgets([tp], { width: 300, axis: 60, top: 0, bottom: 400 }, cover);
    expect(p.dy).toBeGreaterThanOrEqual(100);
    expect(p.far).toBe(true);
    // The note beside it is kept clear of the next widget as the widget itself is.
    const [, q] = placeWidgets(
      [tp, { y: 151, side: 'right', width: 60 }],
      { width: 300, axis: 60, top: 0, bottom: 400 },
      cover,
    );
    const note = { left: (p.left ?? 0) + 60, right: (p.left ?? 0) + 110 };
    const other = q.left ?? 300 - 60 - 56 - 60;
    expect(other >= note.right || other + 60 <= note.left || Math.abs(151 + q.dy - (20 + p.dy)) >= 22).toBe(true);
  });
  it('near its line with its tie in sight, says nothing more', () => {
    const [p] = placeWidgets([tp], { width: 300, axis: 60, top: 0, bottom: 400 }, [
      { left: 20, top: 0, right: 300, bottom: 60 },
    ]);
    expect(p.dy).toBeGreaterThan(10);
    expect(p.far).toBe(false);
  });
});

describe('price tags on the axis', () => {
  // Tags 18 px high; the last-price tag 32 px high at y 200 (clear of it: 16 + 9 = 25 away).
  const last = { y: 200, half: 16 };
  it.each([
    ['far from the last price: left in place', [100, 300], last, [0, 0]],
    ['a limit just under the last price moves below it', [203], last, [22]],
    ['one just over it moves above it', [190], last, [-15]],
    ['two under it stack downwards', [201, 205], last, [24, 38]],
    ['two over it stack upwards', [199, 195], last, [-24, -38]],
    ['without a last-price tag, close tags spread downwards', [100, 105], null, [0, 13]],
  ] as const)('%s', (_l, ys, at, want) => expect(tagOffsets(ys, at)).toEqual(want));
});

describe('quantity grid', () => {
  it.each([
    [0.001, [0.001, 0.005, 0.025, 0.1, 0.5, 1]],
    [1, [1, 5, 25, 100, 500, 1000]],
    [undefined, [1, 5, 25, 100, 500, 1000]],
  ])('step %s', (step, want) => expect(qtyGrid(step)).toEqual(want));
});

describe('applying edits', () => {
  const entry: PricedOrder = { id: 'o1', accountId: 'a', symbol: 'ES', side: 'buy', qty: 2, price: 99, kind: 'limit' };
  const leg: PricedOrder = { ...entry, id: 'l1', side: 'sell', kind: 'stop', price: 95, oco: 'g' };
  const target = { symbol: 'ES', tick: 0.25, step: 1, anchorClose: 100 };
  function deps(allow = true) {
    const log: string[] = [];
    const d: EditDeps = {
      riskCheck: (s, o) => (log.push(`risk ${o.qty} ${o.price} ${o.kind}`), allow),
      repriceCheck: (s, id, p) => (log.push(`reprice ${id} ${p}`), allow),
      updateOrder: (id, p, k) => log.push(`update ${id} ${p} ${k}`),
      updateOrderQty: (id, q) => log.push(`qty ${id} ${q}`),
      setTarget: (s, p) => log.push(`target ${p}`),
      setStop: (s, p) => log.push(`stop ${p}`),
      paperContext: () => ({ positionQty: 0, mark: 100 }),
    };
    return { d, log };
  }
  it.each([
    ['nothing changed', entry, '99', '2', true, []],
    ['price only: the band check, then the move', entry, '98.1', '2', true, ['reprice o1 98', 'update o1 98 limit']],
    ['price above the market turns it into a stop', entry, '101', '2', true, ['reprice o1 101', 'update o1 101 stop']],
    ['size only: the risk check first', entry, '99', '4', true, ['risk 4 99 limit', 'qty o1 4']],
    ['size and price', entry, '98', '3', true, ['risk 3 98 limit', 'qty o1 3', 'update o1 98 limit']],
    ['a blocked size changes nothing', entry, '98', '60', false, ['risk 60 98 limit']],
    ['a blocked reprice changes nothing', entry, '80', '2', false, ['reprice o1 80']],
    ['an unreadable price keeps the order price', entry, 'abc', '3', true, ['risk 3 99 limit', 'qty o1 3']],
    ['a protective stop moves by setStop', leg, '96', '', true, ['stop 96']],
  ] as const)('%s', (_l, o, price, size, allow, want) => {
    const { d, log } = deps(allow);
    applyEditor(o, price, size, target, d);
    expect(log).toEqual(want);
  });

  it('the quantity pop-up snaps to the step, keeps one step, and checks risk', () => {
    const { d, log } = deps();
    const crypto = { ...target, step: 0.001 };
    expect(applyQty({ ...entry, qty: 0.01 }, 0.0234, crypto, d)).toBe(0.023);
    expect(applyQty({ ...entry, qty: 0.01 }, 0.0001, crypto, d)).toBe(0.001);
    expect(applyQty({ ...entry, qty: 0.01 }, -1, crypto, d)).toBe(0.01);
    expect(log).toEqual(['risk 0.023 99 limit', 'qty o1 0.023', 'risk 0.001 99 limit', 'qty o1 0.001']);
  });
});

describe('render gate', () => {
  it('1,000 router notifications in one second give at most 11 renders', () => {
    vi.useFakeTimers();
    const render = vi.fn();
    const gate = renderGate(render);
    for (let i = 0; i < 1000; i++) {
      gate.poke();
      vi.advanceTimersByTime(1);
    }
    vi.advanceTimersByTime(200);
    expect(render.mock.calls.length).toBeGreaterThan(0);
    expect(render.mock.calls.length).toBeLessThanOrEqual(11);
    gate.close();
    gate.poke();
    vi.advanceTimersByTime(200);
    expect(render.mock.calls.length).toBeLessThanOrEqual(11);
    vi.useRealTimers();
  });
});
