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

  it('copies an unreadable list aside and starts empty', () => {
    for (const bad of ['{not json', '{"a":1}']) {
      localStorage.setItem(E.INDICATORS_KEY, bad);
      expect(E.loadEntries()).toEqual([]);
      expect(localStorage.getItem(`${E.INDICATORS_KEY}.corrupt`)).toBe(bad);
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
