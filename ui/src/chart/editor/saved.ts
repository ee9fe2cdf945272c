// Saved scripts (one list for every chart, names unique) and the dock's height.
import { keepCorrupt, readText, writeText } from '../../kit/persist';

export const SAVED_KEY = 'lodestone.savedIndicators';
export const DOCK_KEY = 'lodestone.ind.dockh';
export const DOCK_DEFAULT = 280;
export const DOCK_MIN = 140;
export const DOCK_MAX = 640;

export interface SavedScript {
  id: string;
  name: string;
  source: string;
}

export function loadSaved(): SavedScript[] {
  const text = readText(SAVED_KEY);
  if (text === null) return [];
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v)) throw new Error('not a list');
    return v.filter(
      (s): s is SavedScript =>
        !!s && typeof s === 'object' && typeof s.name === 'string' && typeof s.source === 'string',
    );
  } catch {
    keepCorrupt(SAVED_KEY);
    return [];
  }
}

export function storeSaved(list: readonly SavedScript[]): void {
  writeText(SAVED_KEY, JSON.stringify(list));
}

/** Saving replaces any script of the same name and puts it last; a blank name is "Untitled". */
export function saveScript(list: readonly SavedScript[], name: string, source: string): SavedScript[] {
  const n = name.trim() || 'Untitled';
  return [...list.filter((s) => s.name !== n), { id: `saved_${n}`, name: n, source }];
}

export const deleteSaved = (list: readonly SavedScript[], id: string): SavedScript[] => list.filter((s) => s.id !== id);

export function loadDockHeight(): number {
  const v = Number(readText(DOCK_KEY));
  return readText(DOCK_KEY) !== null && Number.isFinite(v) && v >= DOCK_MIN && v <= DOCK_MAX ? v : DOCK_DEFAULT;
}

export const clampDock = (h: number): number => Math.min(DOCK_MAX, Math.max(DOCK_MIN, h));
