// Saved scripts (one list for every chart, names unique) and the dock's height. Every
// change is made to the list as stored at that moment, never to a view's copy, so saves
// from several chart views and windows all stay; views follow the stored list.
import { isRecord, mergeLists, readList, readStoredList, readText, sharedStored, writeText } from '../../kit/persist';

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

/** One stored saved script: a name and a source as texts, else dropped; its id follows its name. */
function readSaved(raw: unknown): SavedScript | null {
  if (!isRecord(raw) || typeof raw.name !== 'string' || typeof raw.source !== 'string') return null;
  const name = raw.name.trim();
  return name ? { id: `saved_${name}`, name, source: raw.source } : null;
}

/** The stored list, read strictly; a later script of the same name replaces an earlier one. */
export function loadSaved(): SavedScript[] {
  const list = readStoredList(SAVED_KEY, readSaved) ?? [];
  return list.filter((s, i) => !list.some((o, j) => j > i && o.name === s.name));
}

export function storeSaved(list: readonly SavedScript[]): boolean {
  return writeText(SAVED_KEY, JSON.stringify(list));
}

const shared = sharedStored(SAVED_KEY, {
  load: loadSaved,
  save: storeSaved,
  parse: (text) => (text === null ? [] : readList(text, readSaved).list),
  // Scripts are known by name: the same name saved in two windows keeps this window's.
  merge: (base, mine, theirs) => mergeLists(base, mine, theirs, (s) => s.id),
});

/** Applies `change` to the list as stored now, stores the result, tells this window's views and answers it. */
export const updateSaved = (change: (list: SavedScript[]) => SavedScript[]): SavedScript[] => shared.update(change);

/** Calls `onChange` whenever the stored list changes, in this window or another; answers the unsubscribe. */
export const followSaved = (onChange: () => void): (() => void) => shared.follow(onChange);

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
