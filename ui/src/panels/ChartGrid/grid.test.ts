import { describe, expect, it } from 'vitest';
import { DEFAULT_INSTRUMENT, findInstrument, type Instrument } from '../../market/instruments';
import {
  ACTIVE_KEY,
  GRID_KEY,
  ORDER_SIZE_KEY,
  commitSlots,
  cycleGroup,
  focusCell,
  gridJson,
  loadGrid,
  orderSizesJson,
  pickArrangement,
  previewSlots,
  quantityFor,
  readOrderSizes,
  resizeTracks,
  setCellSymbol,
  setCellTimeframe,
  setSymbol,
  shouldRemember,
  targetSlot,
  trackSizes,
  type GridState,
} from './grid';

const inst = (s: string) => findInstrument(s) as Instrument;
const ES = inst('ES');
const NQ = inst('NQ');
const CL = inst('CL');
const GC = inst('GC');

function memStore(init: Record<string, string> = {}) {
  const data = new Map(Object.entries(init));
  return {
    data,
    read: (k: string) => data.get(k) ?? null,
    keepCorrupt: (k: string) => {
      const v = data.get(k);
      if (v) data.set(`${k}.corrupt`, v);
    },
  };
}

const syms = (s: GridState) => s.cells.map((c) => c.symbol);

describe('grid start-up load', () => {
  const cases: Array<{
    name: string;
    stored: Record<string, string>;
    want: Partial<GridState> & { symbols: string[] };
    corrupt: boolean;
  }> = [
    {
      name: 'four stored cells with one unknown give three, groups and slots reset',
      stored: {
        [GRID_KEY]: JSON.stringify({
          layout: '4',
          cells: [{ symbol: 'ES' }, { symbol: 'NOPE.X' }, { symbol: 'NQ' }, { symbol: 'CL' }],
          focused: 2,
          groups: [0, 1, 0, null],
          slots: [3, 2, 1, 0],
        }),
      },
      want: { layout: '4', symbols: ['ES', 'NQ', 'CL'], groups: [null, null, null], slots: [0, 1, 2], focused: 2 },
      corrupt: false,
    },
    {
      name: 'focused 9 of two cells focuses cell 1',
      stored: {
        [GRID_KEY]: JSON.stringify({
          layout: '2h',
          cells: [{ symbol: 'ES' }, { symbol: 'NQ' }],
          focused: 9,
          groups: [1, 1],
          slots: [1, 0],
        }),
      },
      want: { layout: '2h', symbols: ['ES', 'NQ'], focused: 1, groups: [1, 1], slots: [1, 0] },
      corrupt: false,
    },
    {
      name: 'all unknown falls back to the active symbol with a corrupt copy',
      stored: {
        [GRID_KEY]: JSON.stringify({ layout: '2h', cells: [{ symbol: 'NOPE.X' }, 7], focused: 0 }),
        [ACTIVE_KEY]: 'GC',
      },
      want: { layout: '1', symbols: ['GC'], focused: 0, groups: [null], slots: [0] },
      corrupt: true,
    },
    {
      name: 'unparsable text falls back to the default instrument',
      stored: { [GRID_KEY]: '{oops' },
      want: { layout: '1', symbols: [DEFAULT_INSTRUMENT.symbol], focused: 0 },
      corrupt: true,
    },
    {
      name: 'nothing stored: the default single cell, no copy',
      stored: {},
      want: { layout: '1', symbols: [DEFAULT_INSTRUMENT.symbol] },
      corrupt: false,
    },
    {
      name: 'the stored arrangement is not compared with the cell count',
      stored: { [GRID_KEY]: JSON.stringify({ layout: '8', cells: [{ symbol: 'ES' }], focused: 0 }) },
      want: { layout: '8', symbols: ['ES'] },
      corrupt: false,
    },
    {
      name: 'a stored grid of 5,000 cells reads its first eight, the stored text kept aside',
      stored: {
        [GRID_KEY]: JSON.stringify({
          layout: '8',
          cells: Array.from({ length: 5000 }, (_, i) => ({ symbol: ['ES', 'NQ', 'CL'][i % 3] })),
          focused: 4999,
          groups: Array.from({ length: 5000 }, () => 1),
        }),
      },
      want: { layout: '8', symbols: ['ES', 'NQ', 'CL', 'ES', 'NQ', 'CL', 'ES', 'NQ'], focused: 7 },
      corrupt: true,
    },
  ];
  it.each(cases)('$name', ({ stored, want, corrupt }) => {
    const store = memStore(stored);
    const s = loadGrid(store);
    const { symbols, ...rest } = want;
    expect(syms(s)).toEqual(symbols);
    expect(s).toMatchObject(rest);
    expect(store.data.has(`${GRID_KEY}.corrupt`)).toBe(corrupt);
  });

  it('stores exactly the five keys with whole instruments and reads them back', () => {
    const s: GridState = { layout: '2h', cells: [ES, NQ], focused: 1, groups: [null, 2], slots: [1, 0] };
    const text = gridJson(s);
    expect(Object.keys(JSON.parse(text))).toEqual(['layout', 'cells', 'focused', 'groups', 'slots']);
    expect(JSON.parse(text).cells[0]).toEqual(ES);
    expect(loadGrid(memStore({ [GRID_KEY]: text }))).toEqual({ ...s, tfs: [1, 1], spare: [] });
  });
});

// Every cell read the one "last chosen" timeframe back: a cell on 1m came back on the 4h
// that its neighbour chose last. And a cell that Single put away was gone when 2-up
// came back.
describe('each cell comes back as it was', () => {
  const TF = 'lodestone.chart.tf';
  const restart = (s: GridState, lastChosen: string) =>
    loadGrid(memStore({ [GRID_KEY]: gridJson(s), [TF]: lastChosen }));

  it('a cell keeps its own timeframe through a restart, whichever cell chose last', () => {
    const start = loadGrid(
      memStore({
        [GRID_KEY]: JSON.stringify({ layout: '2h', cells: [{ symbol: 'ES' }, { symbol: 'NQ' }], focused: 0 }),
      }),
    );
    expect(start.tfs).toEqual([1, 1]);
    const chosen = setCellTimeframe(start, 1, 240, 1);
    expect(chosen.tfs).toEqual([1, 240]);
    expect(restart(chosen, '240').tfs).toEqual([1, 240]);
    expect(setCellTimeframe(chosen, 1, 240, 1)).toBe(chosen);
    expect(setCellTimeframe(chosen, 5, 15, 1)).toBe(chosen);
    expect(setCellTimeframe(chosen, 0, Number.NaN, 1)).toBe(chosen);
  });

  it.each([
    ['none stored (an earlier build)', undefined, [60, 60]],
    ['a list of another length', [5], [60, 60]],
    ['an element that is no timeframe', [5, 'x'], [5, 60]],
    ['an element under one minute, one rounded', [0, 14.6], [60, 15]],
  ])('stored timeframes: %s', (_n, tfs, want) => {
    const stored = { layout: '2h', cells: [{ symbol: 'ES' }, { symbol: 'NQ' }], focused: 0, tfs };
    expect(loadGrid(memStore({ [GRID_KEY]: JSON.stringify(stored), [TF]: '60' })).tfs).toEqual(want);
  });

  it('the default single cell shows the last chosen timeframe', () => {
    expect(loadGrid(memStore({ [TF]: '15' })).tfs).toEqual([15]);
  });

  it('Single puts the second cell away and 2-up brings it back, with its timeframe, across a restart', () => {
    const two: GridState = {
      layout: '2h',
      cells: [ES, NQ],
      focused: 0,
      groups: [null, null],
      slots: [0, 1],
      tfs: [1, 240],
    };
    const one = pickArrangement(two, '1');
    expect(syms(one)).toEqual(['ES']);
    expect(one.tfs).toEqual([1]);
    const again = pickArrangement(restart(one, '240'), '2h');
    expect(syms(again)).toEqual(['ES', 'NQ']);
    expect(again.tfs).toEqual([1, 240]);
    expect(again.spare ?? []).toEqual([]);
  });

  it('put-away cells come back in the order they were shown, then the last instrument repeats', () => {
    const four: GridState = {
      layout: '4',
      cells: [ES, NQ, CL, GC],
      focused: 0,
      groups: [null, null, null, null],
      slots: [3, 2, 1, 0],
      tfs: [1, 5, 15, 60],
    };
    const one = pickArrangement(four, '1');
    expect(syms(one)).toEqual(['GC']);
    const two = pickArrangement(one, '2h');
    expect(syms(two)).toEqual(['GC', 'CL']);
    const six = pickArrangement(two, '6');
    expect(syms(six)).toEqual(['GC', 'CL', 'NQ', 'ES', 'ES', 'ES']);
    expect(six.tfs).toEqual([60, 15, 5, 1, 1, 1]);
  });

  it('spare cells of unknown symbols are dropped; no more are read than the grid could show', () => {
    const stored = {
      layout: '1',
      cells: [{ symbol: 'ES' }],
      focused: 0,
      spare: [{ symbol: 'NOPE.X' }, 7, ...Array.from({ length: 20 }, () => ({ symbol: 'NQ', tf: 5 }))],
    };
    const s = loadGrid(memStore({ [GRID_KEY]: JSON.stringify(stored) }));
    expect(s.spare).toHaveLength(7);
    expect(s.spare?.[0]).toEqual({ inst: NQ, tf: 5 });
  });
});

describe('grid operations', () => {
  const four: GridState = {
    layout: '4',
    cells: [ES, NQ, CL, GC],
    focused: 3,
    groups: [1, null, 2, null],
    slots: [2, 3, 0, 1],
  };

  it('4 → 2h after a swap keeps the lowest slots with their groups; a dropped focus goes to 0', () => {
    const s = pickArrangement(four, '2h');
    expect(syms(s)).toEqual(['CL', 'GC']);
    expect(s.groups).toEqual([2, null]);
    expect(s.slots).toEqual([0, 1]);
    expect(s.focused).toBe(1);
    expect(pickArrangement({ ...four, focused: 0 }, '2h').focused).toBe(0);
  });

  it('1 → 6 repeats the instrument, none grouped', () => {
    const s = pickArrangement({ layout: '1', cells: [ES], focused: 0, groups: [null], slots: [0] }, '6');
    expect(syms(s)).toEqual(['ES', 'ES', 'ES', 'ES', 'ES', 'ES']);
    expect(s.groups).toEqual([null, null, null, null, null, null]);
    expect(s.layout).toBe('6');
  });

  it('five group presses return to no group', () => {
    let s: GridState = { layout: '2h', cells: [ES, NQ], focused: 0, groups: [null, null], slots: [0, 1] };
    const seen: Array<number | null> = [];
    for (let i = 0; i < 5; i++) {
      s = cycleGroup(s, 1);
      seen.push(s.groups[1]);
    }
    expect(seen).toEqual([0, 1, 2, 3, null]);
    expect(syms(s)).toEqual(['ES', 'NQ']);
  });

  const linked: GridState = { layout: '3', cells: [ES, NQ, CL], focused: 0, groups: [1, null, 1], slots: [0, 1, 2] };
  it.each([
    {
      name: 'set symbol from cell 2 changes cells 0 and 2',
      state: { ...linked, focused: 2 },
      want: ['GC', 'NQ', 'GC'],
      focused: 2,
    },
    {
      name: 'set symbol from cell 1 changes only cell 1',
      state: { ...linked, focused: 1 },
      want: ['ES', 'GC', 'CL'],
      focused: 1,
    },
  ])('$name', ({ state, want, focused }) => {
    const s = setSymbol(state, GC);
    expect(syms(s)).toEqual(want);
    expect(s.focused).toBe(focused);
  });

  it('set cell symbol focuses the cell and spreads through its group', () => {
    const s = setCellSymbol(linked, 2, GC);
    expect(s.focused).toBe(2);
    expect(syms(s)).toEqual(['GC', 'NQ', 'GC']);
    expect(setCellSymbol(linked, 1, GC).cells.map((c) => c.symbol)).toEqual(['ES', 'GC', 'CL']);
  });

  it('focusing the focused cell changes nothing; commit slots takes only permutations', () => {
    expect(focusCell(linked, 0)).toBe(linked);
    expect(focusCell(linked, 2).focused).toBe(2);
    expect(commitSlots(linked, [2, 0, 1]).slots).toEqual([2, 0, 1]);
    expect(commitSlots(linked, [0, 0, 1])).toBe(linked);
  });
});

describe('swap and resize', () => {
  // Three cells side by side, 100 px wide each, filed by slot.
  const rects = [0, 1, 2].map((i) => ({ left: i * 100, top: 0, width: 100, height: 100 }));

  it('previews relative to the order at drag start (0 ↔ 2, then 0 ↔ 1)', () => {
    const start = [0, 1, 2];
    const over2 = previewSlots(start, 0, targetSlot(rects, 250, 50));
    expect(over2).toEqual([2, 1, 0]);
    const over1 = previewSlots(start, 0, targetSlot(rects, 150, 50));
    expect(over1).toEqual([1, 0, 2]);
    // Outside every cell: the nearest centre wins.
    expect(targetSlot(rects, 260, 400)).toBe(2);
    expect(previewSlots(start, 0, 0)).toEqual(start);
  });

  it('a resize of one of three equal columns never leaves a neighbour under 0.36', () => {
    const s = trackSizes(undefined, 3);
    expect(s).toEqual([1, 1, 1]);
    const wide = resizeTracks(s, 0, 10_000, 300);
    expect(wide[1]).toBeCloseTo(0.36);
    expect(wide[0]).toBeCloseTo(1.64);
    const narrow = resizeTracks(s, 0, -10_000, 300);
    expect(narrow[0]).toBeCloseTo(0.36);
    expect(resizeTracks(s, 1, 30, 300)).toEqual([1, 1.3, 0.7]);
    expect(trackSizes([2, 1], 3)).toEqual([1, 1, 1]);
  });
});

describe('order-size memory', () => {
  it.each([
    { name: 'junk text is copied aside and gives an empty memory', text: 'nope{', want: [], corrupt: true },
    { name: 'a list gives an empty memory without a copy', text: '[1,2]', want: [], corrupt: false },
    {
      name: 'negative, zero and non-numbers are skipped',
      text: '{"ES":2,"NQ":-1,"CL":0,"GC":"3","MES":0.5}',
      want: [
        ['ES', 2],
        ['MES', 0.5],
      ],
      corrupt: false,
    },
    {
      name: 'a __proto__ key stays an ordinary entry',
      text: '{"__proto__":4}',
      want: [['__proto__', 4]],
      corrupt: false,
    },
  ])('$name', ({ text, want, corrupt }) => {
    const store = memStore({ [ORDER_SIZE_KEY]: text });
    const m = readOrderSizes(store);
    expect([...m]).toEqual(want);
    expect(store.data.has(`${ORDER_SIZE_KEY}.corrupt`)).toBe(corrupt);
  });

  it('remembers only positive finite changes; falls back to the step or 1', () => {
    const m = new Map([['ES', 2]]);
    expect(shouldRemember(m, 'ES', 2)).toBe(false);
    expect(shouldRemember(m, 'ES', 3)).toBe(true);
    expect(shouldRemember(m, 'ES', -1)).toBe(false);
    expect(shouldRemember(m, 'ES', Number.NaN)).toBe(false);
    expect(quantityFor(m, ES)).toBe(2);
    expect(quantityFor(m, inst('EURUSD'))).toBe(0.01);
    expect(quantityFor(m, NQ)).toBe(1);
    expect(JSON.parse(orderSizesJson(new Map([['ES', 3]])))).toEqual({ ES: 3 });
  });
});
