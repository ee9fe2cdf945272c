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
  return { data, read: (k: string) => data.get(k) ?? null, write: (k: string, v: string) => void data.set(k, v) };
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
    expect(last.data).toEqual({ 'lodestone.active': 'ES', 'lodestone.showdom': '0' });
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

  it('a load writes only held snapshot keys, and only text values', () => {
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
    expect(s.data.get('lodestone.chart.tf')).toBe('1m');
    expect(s.data.get('lodestone.chart.custom')).toBe('keep');
    expect(s.data.has('lodestone.evil')).toBe(false);
    expect(SNAPSHOT_KEYS).toHaveLength(11);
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
