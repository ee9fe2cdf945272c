// Saved layouts: named snapshots of the workspace's stored keys. The values are copied as
// opaque text; a load writes back only the fixed keys, then the caller reloads the
// interface so every part starts again from them. A key that held nothing when the layout
// was saved was showing its default: the layout records it as null, and a load clears the
// key so that its owner starts from that default again, rather than from whatever was
// chosen since.
import { readStoredList, type TextStore } from '../../kit/persist';

export const LAYOUTS_KEY = 'lodestone.layouts';
export const LAYOUT_CAP = 30;

export const SNAPSHOT_KEYS: readonly string[] = [
  'lodestone.active',
  'lodestone.grid:v1',
  'lodestone.chart.tf',
  'lodestone.chart.type',
  'lodestone.chart.settings',
  'lodestone.indicators',
  'lodestone.chart.favs',
  'lodestone.chart.custom',
  'lodestone.side.width',
  'lodestone.side.collapsed',
  'lodestone.showdom',
];

/**
 * Keys a load leaves as they are when the layout holds no value for them: the custom
 * intervals are the trader's own list of timeframes, not something a layout showed.
 */
const KEPT_WHEN_ABSENT: ReadonlySet<string> = new Set(['lodestone.chart.custom']);

export interface SavedLayout {
  id: string;
  name: string;
  savedAt: number;
  /** Key to its stored text at save time; null where the key held nothing (its default showed). */
  data: Record<string, unknown>;
}

export type LayoutStorage = TextStore & { remove(key: string): void };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const readLayout = (x: unknown): SavedLayout | null =>
  isObject(x) && typeof x.name === 'string' && isObject(x.data) ? (x as unknown as SavedLayout) : null;

/**
 * The stored list, read afresh. Damaged text gives the layouts complete before the damage;
 * it is copied aside (and the user told) and what was read is written back, before any save
 * could write over it.
 */
export function listLayouts(store: LayoutStorage): SavedLayout[] {
  return readStoredList(LAYOUTS_KEY, readLayout, store) ?? [];
}

export function atCap(store: LayoutStorage): boolean {
  return listLayouts(store).length >= LAYOUT_CAP;
}

let counter = 0;

/** Saves the current keys under the trimmed name; a known name is replaced and moves to the end. */
export function saveLayout(store: LayoutStorage, typed: string, now: number = Date.now()): SavedLayout | null {
  const name = typed.trim();
  if (name === '') return null;
  const list = listLayouts(store);
  const exists = list.some((l) => l.name === name);
  if (!exists && list.length >= LAYOUT_CAP) return null;
  const data: Record<string, unknown> = {};
  for (const key of SNAPSHOT_KEYS) data[key] = store.read(key);
  const rec: SavedLayout = { id: `lay_${now.toString(36)}_${counter++}`, name, savedAt: now, data };
  store.write(LAYOUTS_KEY, JSON.stringify([...list.filter((l) => l.name !== name), rec]));
  return rec;
}

/**
 * Writes back the record's values of the fixed keys; answers whether a reload should follow.
 * A key the record holds no text for (null, or absent from a layout an earlier build saved)
 * is cleared so that it comes back at its default, except the keys kept when absent.
 */
export function loadLayout(store: LayoutStorage, id: string): boolean {
  const rec = listLayouts(store).find((l) => l.id === id);
  if (!rec) return false;
  for (const key of SNAPSHOT_KEYS) {
    const v = Object.prototype.hasOwnProperty.call(rec.data, key) ? rec.data[key] : undefined;
    if (typeof v === 'string') store.write(key, v);
    else if (!KEPT_WHEN_ABSENT.has(key)) store.remove(key);
  }
  return true;
}

export function deleteLayout(store: LayoutStorage, id: string): void {
  store.write(LAYOUTS_KEY, JSON.stringify(listLayouts(store).filter((l) => l.id !== id)));
}
