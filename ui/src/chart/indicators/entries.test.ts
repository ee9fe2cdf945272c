import { beforeEach, describe, expect, it } from 'vitest';
import { BUILTINS, parsePeriods } from './catalogue';
import * as E from './entries';

beforeEach(() => {
  localStorage.clear();
  E.resetIdCounterForTests();
});

describe('built-in catalogue', () => {
  it('lists 29 entries, the price-pane ones first, under their library names', () => {
    expect(BUILTINS).toHaveLength(29);
    expect(BUILTINS.filter((b) => b.overlay).map((b) => b.native)).toEqual([
      'MA',
      'EMA',
      'SMA',
      'BBI',
      'BOLL',
      'SAR',
      'AVP',
      'VRVP',
      'SVP',
    ]);
    expect(BUILTINS.find((b) => b.native === 'SVP')).toEqual({
      native: 'SVP',
      overlay: true,
      label: 'Vol Profile (session)',
      type: 'Order flow',
      description: 'Volume profile per session.',
    });
    expect(new Set(BUILTINS.map((b) => b.native)).size).toBe(29);
  });

  it.each([
    ['10,20,50', [10, 20, 50]],
    [' 14 ', [14]],
    ['', undefined],
    ['   ', undefined],
    ['10,-2', null],
    ['ten', null],
  ])('periods %j read %j', (text, want) => expect(parsePeriods(text)).toEqual(want));
});

describe('indicator list', () => {
  it('keeps the first 30 stored entries with slots by position and counts ids on', () => {
    const stored = Array.from({ length: 33 }, (_, i) => ({
      id: `ind_${i + 5}`,
      name: 'MA',
      kind: 'builtin',
      source: '',
      visible: true,
      slot: 29 - (i % 30),
      builtin: { native: 'MA', overlay: true },
    }));
    localStorage.setItem(E.INDICATORS_KEY, JSON.stringify(stored));
    const list = E.loadEntries();
    expect(list).toHaveLength(30);
    expect(list.map((e) => e.slot)).toEqual(Array.from({ length: 30 }, (_, i) => i));
    // The three left out are kept aside with the rest; the list is stored back bounded.
    expect(localStorage.getItem(`${E.INDICATORS_KEY}.corrupt`)).toBe(JSON.stringify(stored));
    expect(JSON.parse(localStorage.getItem(E.INDICATORS_KEY) ?? '[]')).toHaveLength(30);
    // Full: nothing is added.
    expect(E.addBuiltin(list, 'RSI', false)).toHaveLength(30);
    const next = E.addBuiltin(E.removeEntry(list, 'ind_9'), 'RSI', false);
    expect(next.at(-1)).toMatchObject({
      id: 'ind_35',
      slot: 4,
      kind: 'builtin',
      visible: true,
      builtin: { native: 'RSI', overlay: false },
    });
  });

  it('reads a built-in with 3,000 stored periods as its first six, the stored text kept aside', () => {
    const periods = Array.from({ length: 3000 }, (_, i) => i + 1);
    const text = JSON.stringify([
      {
        id: 'ind_1',
        name: 'MA',
        kind: 'builtin',
        source: '',
        visible: true,
        slot: 0,
        builtin: { native: 'MA', overlay: true, params: periods },
      },
    ]);
    localStorage.setItem(E.INDICATORS_KEY, text);
    const [ma] = E.loadEntries();
    expect(ma.builtin?.params).toEqual([1, 2, 3, 4, 5, 6]);
    expect(E.MAX_PERIODS).toBe(6);
    expect(localStorage.getItem(`${E.INDICATORS_KEY}.corrupt`)).toBe(text);
    expect(E.loadEntries()[0].builtin?.params).toEqual([1, 2, 3, 4, 5, 6]);
    // Typed periods are held to the same bound.
    expect(E.setPeriods([ma], ma.id, periods)[0].builtin?.params).toHaveLength(E.MAX_PERIODS);
  });

  it('copies an unreadable list aside and starts empty', () => {
    // Each damage keeps a copy of its own.
    for (const [bad, copy] of [
      ['{not json', '.corrupt'],
      ['{"a":1}', '.corrupt-2'],
    ]) {
      localStorage.setItem(E.INDICATORS_KEY, bad);
      expect(E.loadEntries()).toEqual([]);
      expect(localStorage.getItem(`${E.INDICATORS_KEY}${copy}`)).toBe(bad);
    }
  });

  it('keeps script entries and entries without a kind untouched by built-in operations', () => {
    const script = { id: 'ind_90', name: 'My script', source: 'plot(close)', visible: true, slot: 0 };
    let list = E.addBuiltin([script], 'MACD', false);
    const id = list[1].id;
    list = E.setPeriods(list, id, [8, 21, 5]);
    list = E.setColor(list, id, '#ff0000');
    list = E.setLineWidth(list, id, 9);
    list = E.setPeriods(list, 'ind_90', [3]);
    expect(list[0]).toEqual(script);
    expect(list[1].builtin).toEqual({
      native: 'MACD',
      overlay: false,
      params: [8, 21, 5],
      color: '#ff0000',
      lineWidth: 4,
    });
    list = E.setPeriods(list, id, undefined);
    list = E.setColor(list, id, undefined);
    expect(list[1].builtin).toEqual({ native: 'MACD', overlay: false, lineWidth: 4 });
    expect(E.toggleVisible(list, id)[1].visible).toBe(false);
    expect(E.renameEntry(list, id, 'Fast MACD')[1].name).toBe('Fast MACD');
  });

  it('writes the whole list under one key', () => {
    const list = E.addBuiltin([], 'BOLL', true);
    E.saveEntries(list);
    expect(JSON.parse(localStorage.getItem(E.INDICATORS_KEY) ?? '[]')).toEqual(list);
  });
});

describe('stored entries read strictly', () => {
  const script = { id: 'ind_1', name: 'S', kind: 'script', source: 'plot(close)', visible: true, slot: 0 };
  const builtin = {
    id: 'ind_2',
    name: 'MA',
    kind: 'builtin',
    source: '',
    visible: true,
    slot: 1,
    builtin: { native: 'MA', overlay: true, params: [5, 10], color: '#fff', lineWidth: 2 },
  };
  const withBuiltin = (b: Record<string, unknown>) => ({ ...builtin, builtin: { ...builtin.builtin, ...b } });
  const { builtin: bspec, ...bare } = builtin;
  // [case, stored entry, what it is read as (null: dropped)]
  it.each<[string, unknown, unknown]>([
    [
      'params as text',
      withBuiltin({ params: 'abc' }),
      { builtin: { native: 'MA', overlay: true, color: '#fff', lineWidth: 2 } },
    ],
    [
      'a negative period',
      withBuiltin({ params: [5, -1] }),
      { builtin: { native: 'MA', overlay: true, color: '#fff', lineWidth: 2 } },
    ],
    [
      'a colour that is not text',
      withBuiltin({ color: 5 }),
      { builtin: { native: 'MA', overlay: true, params: [5, 10], lineWidth: 2 } },
    ],
    [
      'a line width of 9',
      withBuiltin({ lineWidth: 9 }),
      { builtin: { native: 'MA', overlay: true, params: [5, 10], color: '#fff' } },
    ],
    ['overlay missing', withBuiltin({ overlay: 'yes' }), { builtin: { ...bspec, overlay: true } }],
    ['a name that is an object', { ...builtin, name: { a: 1 } }, { name: 'MA' }],
    ['a script name that is a number', { ...script, name: 7 }, { name: 'Custom' }],
    ['source null', { ...script, source: null }, { source: '' }],
    ['visible as text', { ...script, visible: 'no' }, { visible: true }],
    ['inputs as a list', { ...script, inputs: [1] }, {}],
    ['an input that is an object', { ...script, inputs: { a: 1, b: { c: 1 } } }, { inputs: { a: 1 } }],
    ['no builtin spec', { ...bare }, null],
    ['a builtin without a native name', withBuiltin({ native: 3 }), null],
    ['an unknown kind', { ...script, kind: 'macro' }, null],
    ['not an object', 'abc', null],
  ])('%s', (_n, bad, read) => {
    const stored = JSON.stringify([bad, { ...script, id: 'ind_9', name: 'Good' }]);
    localStorage.setItem(E.INDICATORS_KEY, stored);
    const list = E.loadEntries();
    const good = { ...script, id: 'ind_9', name: 'Good' };
    if (read === null) expect(list).toEqual([{ ...good, slot: 0 }]);
    else {
      expect(list[0]).toMatchObject(read as object);
      expect(list[1]).toEqual({ ...good, slot: 1 });
    }
    if (_n === 'inputs as a list') expect(list[0]).not.toHaveProperty('inputs');
    // The stored text is kept aside once and the list written back clean.
    expect(localStorage.getItem(`${E.INDICATORS_KEY}.corrupt`)).toBe(stored);
    localStorage.removeItem(`${E.INDICATORS_KEY}.corrupt`);
    expect(E.loadEntries()).toEqual(list);
    expect(localStorage.getItem(`${E.INDICATORS_KEY}.corrupt`)).toBeNull();
  });

  it('a sound list is read as stored and copies nothing aside', () => {
    const stored = JSON.stringify([script, builtin]);
    localStorage.setItem(E.INDICATORS_KEY, stored);
    expect(E.loadEntries()).toEqual([script, builtin]);
    expect(localStorage.getItem(`${E.INDICATORS_KEY}.corrupt`)).toBeNull();
    expect(localStorage.getItem(E.INDICATORS_KEY)).toBe(stored);
  });

  it('a repeated id is replaced by a fresh one', () => {
    localStorage.setItem(E.INDICATORS_KEY, JSON.stringify([script, { ...script, name: 'T' }]));
    expect(E.loadEntries().map((e) => e.id)).toEqual(['ind_1', 'ind_2']);
  });
});

describe('script entries', () => {
  it('refuses a 31st entry and reuses a freed slot', async () => {
    const { addScript, addBuiltin: addB, removeEntry: rm } = await import('./entries');
    let list: ReturnType<typeof addScript> = [];
    for (let i = 0; i < 30; i++) list = i % 2 ? addScript(list, `s${i}`, 'plot(close)') : addB(list, 'MA', true);
    expect(list).toHaveLength(30);
    expect(addScript(list, 'x', '')).toHaveLength(30);
    list = rm(list, list[4].id);
    list = addScript(list, 'again', 'plot(open)');
    expect(list.at(-1)).toMatchObject({ name: 'again', kind: 'script', slot: 4, visible: true });
  });
});
