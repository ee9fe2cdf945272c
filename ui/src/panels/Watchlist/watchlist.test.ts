import { describe, expect, it } from 'vitest';
import { findInstrument, type Instrument } from '../../market/instruments';
import { LastPriceRegistry } from '../../market/lastPrice';
import {
  COLLAPSED_KEY,
  DEFAULT_WATCHLIST,
  SECTIONS_KEY,
  WATCHLIST_KEY,
  addSymbol,
  buildSections,
  canRemoveSection,
  moveSymbol,
  readCollapsed,
  readSections,
  readWatchlist,
  reconcile,
  removeSymbol,
  removeWatched,
  sectionId,
  setOrder,
  showHeads,
  toggleSymbol,
  type WatchSection,
} from './watchlist';

const inst = (s: string) => findInstrument(s) as Instrument;
const insts = (...s: string[]) => s.map(inst);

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

let n = 0;
const ids = () => `s${n++}`;

describe('reading the watch list', () => {
  it.each([
    { name: 'nothing stored gives the nine defaults', stored: undefined, want: [...DEFAULT_WATCHLIST], corrupt: false },
    { name: 'empty text gives the defaults', stored: '', want: [...DEFAULT_WATCHLIST], corrupt: false },
    { name: 'an empty list stays empty', stored: '[]', want: [], corrupt: false },
    { name: 'text elements are kept', stored: '["ES",3,"AAPL"]', want: ['ES', 'AAPL'], corrupt: false },
    {
      name: 'junk gives the defaults and a corrupt copy',
      stored: '{"a":1}',
      want: [...DEFAULT_WATCHLIST],
      corrupt: true,
    },
    { name: 'unparsable text likewise', stored: '[ES', want: [...DEFAULT_WATCHLIST], corrupt: true },
  ])('$name', ({ stored, want, corrupt }) => {
    const store = memStore(stored === undefined ? {} : { [WATCHLIST_KEY]: stored });
    expect(readWatchlist(store)).toEqual(want);
    expect(store.data.has(`${WATCHLIST_KEY}.corrupt`)).toBe(corrupt);
  });

  it.each([
    { name: 'a damaged collapsed list reads empty without a copy', stored: '{x', want: [] },
    { name: 'a collapsed list keeps its texts', stored: '["a",1,"b"]', want: ['a', 'b'] },
  ])('$name', ({ stored, want }) => {
    const store = memStore({ [COLLAPSED_KEY]: stored });
    expect([...readCollapsed(store)]).toEqual(want);
    expect(store.data.has(`${COLLAPSED_KEY}.corrupt`)).toBe(false);
  });

  it.each([
    { name: 'absent', stored: undefined, want: null, corrupt: false },
    { name: 'an element without symbols', stored: '[{"id":"a","name":"A"}]', want: null, corrupt: true },
    {
      name: 'a good list, extra fields dropped',
      stored: '[{"id":"a","name":"A","symbols":["ES"],"x":1}]',
      want: [{ id: 'a', name: 'A', symbols: ['ES'] }],
      corrupt: false,
    },
  ])('sections: $name', ({ stored, want, corrupt }) => {
    const store = memStore(stored === undefined ? {} : { [SECTIONS_KEY]: stored });
    expect(readSections(store)).toEqual(want);
    expect(store.data.has(`${SECTIONS_KEY}.corrupt`)).toBe(corrupt);
  });
});

describe('list operations', () => {
  it('add, remove, toggle and set order', () => {
    expect(addSymbol(['ES'], inst('ES'))).toEqual(['ES']);
    expect(addSymbol(['ES'], inst('NQ'))).toEqual(['ES', 'NQ']);
    expect(removeSymbol(['ES', 'NQ'], 'ES')).toEqual(['NQ']);
    expect(toggleSymbol(['ES', 'NQ'], inst('ES'))).toEqual(['NQ']);
    expect(toggleSymbol(['NQ'], inst('ES'))).toEqual(['NQ', 'ES']);
    expect(setOrder(['A', 'B', 'C', 'D'], ['C', 'X', 'A', 'C'])).toEqual(['C', 'A', 'B', 'D']);
  });
});

describe('remove', () => {
  it('forgets the registry entry, so a re-add starts its change from the next price', () => {
    const reg = new LastPriceRegistry(() => () => {});
    reg.set('ES.v.0', 5000);
    reg.set('ES.v.0', 5010);
    expect(reg.changePercent('ES.v.0')).toBeCloseTo(0.2);
    const list = removeWatched(['ES', 'NQ'], 'ES', findInstrument, (k) => reg.forget(k));
    expect(list).toEqual(['NQ']);
    expect(reg.get('ES.v.0')).toBeUndefined();
    reg.set('ES.v.0', 5020);
    expect(reg.changePercent('ES.v.0')).toBe(0);
    // An unknown symbol is dropped from the list without touching the registry.
    expect(removeWatched(['ZZZZ.X'], 'ZZZZ.X', findInstrument, () => expect.unreachable())).toEqual([]);
  });
});

describe('sections', () => {
  it('first start: the nine defaults make one "Futures" section with its head shown', () => {
    const s = buildSections(DEFAULT_WATCHLIST.map(inst), ids);
    expect(s.map((x) => x.name)).toEqual(['Futures']);
    expect(s[0].symbols).toEqual([...DEFAULT_WATCHLIST]);
    expect(showHeads(s, false)).toBe(true);
  });

  it('builds by class in order; nothing watched gives one hidden "Watchlist"', () => {
    const s = buildSections(insts('AAPL', 'ES', 'PF_XBTUSD', 'EURUSD', 'NQ'), ids);
    expect(s.map((x) => [x.name, x.symbols])).toEqual([
      ['Futures', ['ES', 'NQ']],
      ['Stocks', ['AAPL']],
      ['FX', ['EURUSD']],
      ['Crypto', ['PF_XBTUSD']],
    ]);
    const empty = buildSections([], ids);
    expect(empty.map((x) => x.name)).toEqual(['Watchlist']);
    expect(showHeads(empty, false)).toBe(false);
    expect(showHeads(empty, true)).toBe(true);
  });

  const fc: WatchSection[] = [
    { id: 'f', name: 'Futures', symbols: ['ES'] },
    { id: 'c', name: 'Crypto', symbols: [] },
  ];
  it.each([
    { name: 'a stock with no stocks section goes to the first', sections: fc, want: [['ES', 'AAPL'], []] },
    {
      name: 'a section named " STOCKS " in any case catches stocks',
      sections: [...fc, { id: 's', name: ' STOCKS ', symbols: [] }],
      want: [['ES'], [], ['AAPL']],
    },
  ])('$name', ({ sections, want }) => {
    expect(reconcile(sections, insts('ES', 'AAPL')).map((s) => s.symbols)).toEqual(want);
  });

  it('a symbol stored twice shows in the first section only; unwatched symbols drop', () => {
    const s: WatchSection[] = [
      { id: 'a', name: 'A', symbols: ['ES', 'ZZZZ.X'] },
      { id: 'b', name: 'B', symbols: ['ES', 'NQ'] },
    ];
    expect(reconcile(s, insts('ES', 'NQ')).map((x) => x.symbols)).toEqual([['ES'], ['NQ']]);
  });

  it('a drop on the lower half of a section’s last row puts it last; a head drop appends', () => {
    const s: WatchSection[] = [
      { id: 'a', name: 'A', symbols: ['ES', 'NQ'] },
      { id: 'b', name: 'B', symbols: ['CL', 'GC'] },
    ];
    expect(moveSymbol(s, 'ES', { kind: 'row', symbol: 'GC', after: true }).map((x) => x.symbols)).toEqual([
      ['NQ'],
      ['CL', 'GC', 'ES'],
    ]);
    expect(moveSymbol(s, 'ES', { kind: 'row', symbol: 'GC', after: false }).map((x) => x.symbols)).toEqual([
      ['NQ'],
      ['CL', 'ES', 'GC'],
    ]);
    expect(moveSymbol(s, 'GC', { kind: 'head', section: 'a' }).map((x) => x.symbols)).toEqual([
      ['ES', 'NQ', 'GC'],
      ['CL'],
    ]);
  });

  it.each([
    { name: 'the only section', sections: [{ id: 'a', name: 'A', symbols: [] }], id: 'a', want: false },
    {
      name: 'a section with rows',
      sections: [
        { id: 'a', name: 'A', symbols: ['ES'] },
        { id: 'b', name: 'B', symbols: [] },
      ],
      id: 'a',
      want: false,
    },
    {
      name: 'an empty one of two',
      sections: [
        { id: 'a', name: 'A', symbols: ['ES'] },
        { id: 'b', name: 'B', symbols: [] },
      ],
      id: 'b',
      want: true,
    },
  ])('"Remove empty section" for $name: $want', ({ sections, id, want }) => {
    expect(canRemoveSection(sections, id)).toBe(want);
  });

  it('section ids carry the time in base 36 and four random characters', () => {
    expect(sectionId(1_700_000_000_000, () => 0.5)).toBe(`wls-${(1_700_000_000_000).toString(36)}-iiii`);
  });
});
