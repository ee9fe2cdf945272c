// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { damageSeen, onDamagedStore } from '../../kit/persist';
import {
  LAYOUTS_KEY,
  LAYOUT_CAP,
  SNAPSHOT_KEYS,
  atCap,
  deleteLayout,
  listLayouts,
  loadLayout,
  saveLayout,
} from './layouts';

function memStore(init: Record<string, string> = {}) {
  const data = new Map(Object.entries(init));
  return {
    data,
    read: (k: string) => data.get(k) ?? null,
    write: (k: string, v: string) => void data.set(k, v),
    remove: (k: string) => void data.delete(k),
  };
}

describe('layouts', () => {
  it('stores trimmed names; a re-save moves to the end; another letter case is another layout', () => {
    const s = memStore({ 'lodestone.active': 'ES', 'lodestone.showdom': '0', 'lodestone.other': 'x' });
    saveLayout(s, '  Morning ', 1000);
    saveLayout(s, 'Evening', 2000);
    saveLayout(s, 'morning', 3000);
    saveLayout(s, 'Morning', 4000);
    const names = listLayouts(s).map((l) => l.name);
    expect(names).toEqual(['Evening', 'morning', 'Morning']);
    const last = listLayouts(s)[2];
    expect(Object.entries(last.data).filter(([, v]) => v !== null)).toEqual([
      ['lodestone.active', 'ES'],
      ['lodestone.showdom', '0'],
    ]);
    expect(last.savedAt).toBe(4000);
    expect(last.id).toMatch(new RegExp(`^lay_${(4000).toString(36)}_\\d+$`));
    expect(saveLayout(s, '   ')).toBeNull();
  });

  it('refuses a thirty-first name, replaces a known one at the cap, and saves again after a delete', () => {
    const s = memStore();
    for (let i = 0; i < LAYOUT_CAP; i++) saveLayout(s, `L${i}`);
    expect(atCap(s)).toBe(true);
    expect(saveLayout(s, 'new')).toBeNull();
    expect(saveLayout(s, 'L3')).not.toBeNull();
    expect(listLayouts(s)).toHaveLength(LAYOUT_CAP);
    deleteLayout(s, listLayouts(s)[0].id);
    expect(atCap(s)).toBe(false);
    expect(saveLayout(s, 'new')?.name).toBe('new');
  });

  it('a load writes only snapshot keys; a value that is not text counts as none', () => {
    const rec = {
      id: 'lay_1_0',
      name: 'x',
      savedAt: 1,
      data: {
        'lodestone.active': 'NQ',
        'lodestone.chart.tf': 5,
        'lodestone.evil': 'y',
        'lodestone.grid:v1': '{"layout":"4"}',
      },
    };
    const s = memStore({
      [LAYOUTS_KEY]: JSON.stringify([rec]),
      'lodestone.chart.custom': 'keep',
      'lodestone.chart.tf': '1m',
    });
    expect(loadLayout(s, 'nope')).toBe(false);
    expect(loadLayout(s, 'lay_1_0')).toBe(true);
    expect(s.data.get('lodestone.active')).toBe('NQ');
    expect(s.data.get('lodestone.grid:v1')).toBe('{"layout":"4"}');
    expect(s.data.has('lodestone.chart.tf')).toBe(false);
    expect(s.data.get('lodestone.chart.custom')).toBe('keep');
    expect(s.data.has('lodestone.evil')).toBe(false);
    expect(SNAPSHOT_KEYS).toHaveLength(11);
  });

  // A layout saved while a setting still showed its default held nothing for that key, so a
  // load left whatever was chosen since: "Day one", saved on 1m, came back on 5m.
  it('a layout saved on the defaults restores the defaults, not what was chosen after it', () => {
    const s = memStore({ 'lodestone.active': 'CL' });
    const rec = saveLayout(s, 'Day one', 1000);
    expect(rec && Object.keys(rec.data)).toEqual([...SNAPSHOT_KEYS]);
    const chosenLater = {
      'lodestone.chart.tf': '5',
      'lodestone.chart.type': 'line',
      'lodestone.indicators': '[{"id":"ind_1","name":"EMA"}]',
      'lodestone.chart.settings': '{"lastPrice":false}',
      'lodestone.showdom': '1',
      'lodestone.grid:v1': '{"layout":"2h","cells":[{"symbol":"ES"},{"symbol":"NQ"}],"focused":0}',
      'lodestone.chart.custom': '[7]',
    };
    for (const [k, v] of Object.entries(chosenLater)) s.data.set(k, v);
    expect(loadLayout(s, rec!.id)).toBe(true);
    for (const k of Object.keys(chosenLater).filter((k) => k !== 'lodestone.chart.custom')) {
      expect(s.data.has(k), k).toBe(false);
    }
    expect(s.data.get('lodestone.active')).toBe('CL');
    // The custom intervals are the trader's own list: a layout leaves them.
    expect(s.data.get('lodestone.chart.custom')).toBe('[7]');
  });

  it.each([
    ['an earlier build', { 'lodestone.active': 'NQ', 'lodestone.chart.type': 'area' }],
    ['this build', { 'lodestone.active': 'NQ', 'lodestone.chart.type': 'area', 'lodestone.chart.tf': null }],
  ])('a layout saved by %s restores what it holds and the defaults of what it lacks', (_n, data) => {
    const rec = { id: 'lay_old_0', name: 'old', savedAt: 1, data };
    const s = memStore({
      [LAYOUTS_KEY]: JSON.stringify([rec]),
      'lodestone.chart.tf': '240',
      'lodestone.chart.type': 'candle',
      'lodestone.side.width': '400',
      'lodestone.chart.custom': '[7]',
    });
    expect(loadLayout(s, 'lay_old_0')).toBe(true);
    expect(s.data.get('lodestone.active')).toBe('NQ');
    expect(s.data.get('lodestone.chart.type')).toBe('area');
    expect(s.data.has('lodestone.chart.tf')).toBe(false);
    expect(s.data.has('lodestone.side.width')).toBe(false);
    expect(s.data.get('lodestone.chart.custom')).toBe('[7]');
  });

  it('an absent list reads empty without a copy', () => {
    const s = memStore();
    expect(listLayouts(s)).toEqual([]);
    expect(s.data.size).toBe(0);
  });

  it.each([
    ['unparsable', '{nope', []],
    ['not a list', '{"a":1}', []],
    [
      'cut short',
      `${JSON.stringify(['A', 'B', 'C'].map((name) => ({ id: name, name, data: {} })))}`.slice(0, -3),
      ['A', 'B'],
    ],
  ])('a %s list is copied aside, the user told, and what can be read kept through the next save', (_n, text, kept) => {
    const s = memStore({ [LAYOUTS_KEY]: text as string });
    const told: string[] = [];
    const off = onDamagedStore((k) => told.push(k));
    expect(listLayouts(s).map((l) => l.name)).toEqual(kept);
    off();
    expect(s.data.get(`${LAYOUTS_KEY}.corrupt`)).toBe(text);
    expect(told).toEqual([LAYOUTS_KEY]);
    saveLayout(s, 'D');
    expect(listLayouts(s).map((l) => l.name)).toEqual([...(kept as string[]), 'D']);
    expect(s.data.get(`${LAYOUTS_KEY}.corrupt`)).toBe(text);
    damageSeen(LAYOUTS_KEY);
  });

  it('skips elements without a text name or data, and drops them at the next write', () => {
    const s = memStore({
      [LAYOUTS_KEY]: JSON.stringify([
        { name: 1, data: {} },
        { name: 'ok', id: 'a', data: {} },
        { name: 'nodata', id: 'b' },
        7,
      ]),
    });
    expect(listLayouts(s).map((l) => l.name)).toEqual(['ok']);
    deleteLayout(s, 'zzz');
    expect(JSON.parse(s.data.get(LAYOUTS_KEY) as string)).toHaveLength(1);
  });
});
