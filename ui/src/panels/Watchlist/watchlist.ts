// The watch list and the panel's sections, as pure functions: reading the stored values,
// the list operations, building and reconciling sections, moving a row, and the ticker
// tape's cycle. The shell and the panel hold the state; storage goes through the reader
// they pass.
import { parseStoredList } from '../../kit/persist';
import type { Instrument } from '../../market/instruments';

export const WATCHLIST_KEY = 'lodestone.watchlist';
export const SECTIONS_KEY = 'lodestone.wl.sections';
export const COLLAPSED_KEY = 'lodestone.wl.collapsed';

export const DEFAULT_WATCHLIST: readonly string[] = ['MES', 'MNQ', 'MGC', 'CL', 'GC', 'NQ', 'ZN', 'DX', '6E'];

export interface KeyReader {
  read(key: string): string | null;
  keepCorrupt(key: string): void;
}

export interface WatchSection {
  id: string;
  name: string;
  symbols: string[];
}

/**
 * The stored list: absent or empty text gives the defaults. Damaged text is copied aside and
 * gives every whole symbol in it, the defaults when there is none.
 */
export function readWatchlist(store: KeyReader): string[] {
  const text = store.read(WATCHLIST_KEY);
  if (text === null || text === '') return [...DEFAULT_WATCHLIST];
  const { items, whole } = parseStoredList(text);
  const list = items.filter((x): x is string => typeof x === 'string');
  if (whole) return list;
  store.keepCorrupt(WATCHLIST_KEY);
  return list.length > 0 ? list : [...DEFAULT_WATCHLIST];
}

export function addSymbol(list: readonly string[], inst: Instrument): string[] {
  return list.includes(inst.symbol) ? [...list] : [...list, inst.symbol];
}

export function removeSymbol(list: readonly string[], symbol: string): string[] {
  return list.filter((s) => s !== symbol);
}

/** Remove, and forget the registry's prices of the symbol, so a re-add starts its change afresh. */
export function removeWatched(
  list: readonly string[],
  symbol: string,
  lookup: (s: string) => Instrument | undefined,
  forget: (dbSymbol: string) => void,
): string[] {
  const i = lookup(symbol);
  if (i) forget(i.dbSymbol);
  return removeSymbol(list, symbol);
}

export function toggleSymbol(list: readonly string[], inst: Instrument): string[] {
  return list.includes(inst.symbol) ? removeSymbol(list, inst.symbol) : [...list, inst.symbol];
}

/** The given symbols that are listed, in the given order, then the rest in their old order. */
export function setOrder(list: readonly string[], order: readonly string[]): string[] {
  const listed = new Set(list);
  const head: string[] = [];
  const seen = new Set<string>();
  for (const s of order) {
    if (listed.has(s) && !seen.has(s)) {
      head.push(s);
      seen.add(s);
    }
  }
  return [...head, ...list.filter((s) => !seen.has(s))];
}

export type ClassName = 'Futures' | 'Stocks' | 'FX' | 'Crypto';
export const CLASS_ORDER: readonly ClassName[] = ['Futures', 'Stocks', 'FX', 'Crypto'];

export function classOf(inst: Instrument): ClassName {
  const i = inst.dbSymbol.indexOf(':');
  const prefix = i < 0 ? '' : inst.dbSymbol.slice(0, i);
  if (prefix === 'stock') return 'Stocks';
  if (prefix === 'fx') return 'FX';
  if (prefix === 'kraken' || prefix === 'tt') return 'Crypto';
  return 'Futures';
}

const isStr = (v: unknown): v is string => typeof v === 'string';

const isSection = (s: unknown): s is WatchSection =>
  typeof s === 'object' &&
  s !== null &&
  isStr((s as WatchSection).id) &&
  isStr((s as WatchSection).name) &&
  Array.isArray((s as WatchSection).symbols) &&
  (s as WatchSection).symbols.every(isStr);

/**
 * Stored sections, or null when none are stored. Damaged text, or a section that cannot be
 * read, is copied aside; every whole section is kept, and null when there is none.
 */
export function readSections(store: KeyReader): WatchSection[] | null {
  const text = store.read(SECTIONS_KEY);
  if (text === null) return null;
  const { items, whole } = parseStoredList(text);
  const read = items.filter(isSection);
  if (!whole || read.length !== items.length) store.keepCorrupt(SECTIONS_KEY);
  if (read.length === 0 && (!whole || items.length > 0)) return null;
  // Copies field by field: nothing else of a stored element is carried along.
  return read.map((s) => ({ id: s.id, name: s.name, symbols: [...s.symbols] }));
}

/** A damaged collapsed list reads as nothing collapsed, without a copy. */
export function readCollapsed(store: KeyReader): Set<string> {
  const text = store.read(COLLAPSED_KEY);
  if (text === null) return new Set();
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? new Set(v.filter(isStr)) : new Set();
  } catch {
    return new Set();
  }
}

export function sectionId(now: number, rand: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(rand() * 36).toString(36);
  return `wls-${now.toString(36)}-${tail}`;
}

/** Sections made from the watched instruments' classes; one empty "Watchlist" when none. */
export function buildSections(watched: readonly Instrument[], newId: () => string): WatchSection[] {
  const out: WatchSection[] = [];
  for (const c of CLASS_ORDER) {
    const symbols = watched.filter((i) => classOf(i) === c).map((i) => i.symbol);
    if (symbols.length > 0) out.push({ id: newId(), name: c, symbols });
  }
  if (out.length === 0) out.push({ id: newId(), name: 'Watchlist', symbols: [] });
  return out;
}

/** First placement wins; unplaced watched symbols go to their class's section, else the first. */
export function reconcile(sections: readonly WatchSection[], watched: readonly Instrument[]): WatchSection[] {
  const known = new Set(watched.map((i) => i.symbol));
  const placed = new Set<string>();
  const out = sections.map((s) => {
    const symbols: string[] = [];
    for (const sym of s.symbols) {
      if (!known.has(sym) || placed.has(sym)) continue;
      placed.add(sym);
      symbols.push(sym);
    }
    return { ...s, symbols };
  });
  if (out.length === 0) return out;
  for (const i of watched) {
    if (placed.has(i.symbol)) continue;
    placed.add(i.symbol);
    const cls = classOf(i).toLowerCase();
    const target = out.find((s) => s.name.trim().toLowerCase() === cls) ?? out[0];
    target.symbols.push(i.symbol);
  }
  return out;
}

export function sectionSymbols(sections: readonly WatchSection[]): string[] {
  return sections.flatMap((s) => s.symbols);
}

export type DropTarget = { kind: 'row'; symbol: string; after: boolean } | { kind: 'head'; section: string };

/** Moves a symbol to a row or head target; the caller reconciles first and commits after. */
export function moveSymbol(sections: readonly WatchSection[], symbol: string, target: DropTarget): WatchSection[] {
  const out = sections.map((s) => ({ ...s, symbols: s.symbols.filter((x) => x !== symbol) }));
  if (target.kind === 'head') {
    const s = out.find((x) => x.id === target.section);
    if (s) s.symbols.push(symbol);
    return out;
  }
  const s = out.find((x) => x.symbols.includes(target.symbol));
  if (!s) return sections.map((x) => ({ ...x, symbols: [...x.symbols] }));
  const at = s.symbols.indexOf(target.symbol) + (target.after ? 1 : 0);
  s.symbols.splice(at, 0, symbol);
  return out;
}

export function moveToSection(sections: readonly WatchSection[], symbol: string, sectionId: string): WatchSection[] {
  return moveSymbol(sections, symbol, { kind: 'head', section: sectionId });
}

export function renameSection(sections: readonly WatchSection[], id: string, name: string): WatchSection[] {
  const n = name.trim();
  return sections.map((s) => (s.id === id && n !== '' ? { ...s, name: n } : s));
}

/** Whether "Remove empty section" is offered: more than one section and none of its rows. */
export function canRemoveSection(sections: readonly WatchSection[], id: string): boolean {
  const s = sections.find((x) => x.id === id);
  return sections.length > 1 && !!s && s.symbols.length === 0;
}

/** Heads show with more than one section, while renaming, or when the only one is not "Watchlist". */
export function showHeads(sections: readonly WatchSection[], renaming: boolean): boolean {
  return sections.length > 1 || renaming || (sections.length === 1 && sections[0].name !== 'Watchlist');
}
