// Saved layouts: named snapshots of the workspace's stored keys. The values are copied as
// opaque text; a load writes back only the fixed keys, and only text values, then the
// caller reloads the interface so every part starts again from them.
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

export interface SavedLayout {
  id: string;
  name: string;
  savedAt: number;
  data: Record<string, unknown>;
}

export interface LayoutStorage {
  read(key: string): string | null;
  write(key: string, text: string): void;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The stored list, read afresh; anything damaged reads as empty (and is not copied aside). */
export function listLayouts(store: LayoutStorage): SavedLayout[] {
  const text = store.read(LAYOUTS_KEY);
  if (text === null) return [];
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v.filter((x): x is SavedLayout => isObject(x) && typeof x.name === 'string' && isObject(x.data));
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
  for (const key of SNAPSHOT_KEYS) {
    const v = store.read(key);
    if (v !== null) data[key] = v;
  }
  const rec: SavedLayout = { id: `lay_${now.toString(36)}_${counter++}`, name, savedAt: now, data };
  store.write(LAYOUTS_KEY, JSON.stringify([...list.filter((l) => l.name !== name), rec]));
  return rec;
}

/** Writes back the record's values of the fixed keys; answers whether a reload should follow. */
export function loadLayout(store: LayoutStorage, id: string): boolean {
  const rec = listLayouts(store).find((l) => l.id === id);
  if (!rec) return false;
  for (const key of SNAPSHOT_KEYS) {
    if (!Object.prototype.hasOwnProperty.call(rec.data, key)) continue;
    const v = rec.data[key];
    if (typeof v === 'string') store.write(key, v);
  }
  return true;
}

export function deleteLayout(store: LayoutStorage, id: string): void {
  store.write(LAYOUTS_KEY, JSON.stringify(listLayouts(store).filter((l) => l.id !== id)));
}
