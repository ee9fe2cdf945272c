// A chart's indicator list: the entries (built-in studies and user scripts) in display
// order, each owning one of 30 slots that name its chart objects. One storage key serves
// every chart; each open chart keeps its own copy and writes it whole, last writer wins.
// The operations here are pure; the view's hook stores what they return.
import { keepCorrupt, readText, writeText } from '../../kit/persist';

export const INDICATORS_KEY = 'lodestone.indicators';
export const MAX_ENTRIES = 30;
export const SLOT_COUNT = 30;

export interface BuiltinSpec {
  native: string;
  overlay: boolean;
  params?: number[];
  color?: string;
  lineWidth?: number;
}

export interface IndicatorEntry {
  id: string;
  name: string;
  /** Stored entries without a kind are scripts. */
  kind?: 'script' | 'builtin';
  source: string;
  visible: boolean;
  slot: number;
  inputs?: Record<string, unknown>;
  builtin?: BuiltinSpec;
}

export const isBuiltin = (e: IndicatorEntry): e is IndicatorEntry & { builtin: BuiltinSpec } =>
  e.kind === 'builtin' && !!e.builtin && typeof e.builtin.native === 'string';

let counter = 1;

const idNumber = (id: unknown): number => {
  const m = typeof id === 'string' ? /^ind_(\d+)$/.exec(id) : null;
  return m ? Number(m[1]) : 0;
};

/** Reads the stored list: the first 30 entries, each slot set to its position. */
export function loadEntries(): IndicatorEntry[] {
  const text = readText(INDICATORS_KEY);
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  if (!Array.isArray(parsed)) {
    keepCorrupt(INDICATORS_KEY);
    return [];
  }
  const list = parsed
    .slice(0, MAX_ENTRIES)
    .filter((e): e is IndicatorEntry => !!e && typeof e === 'object')
    .map((e, i) => ({ ...e, slot: i }));
  const top = list.reduce((m, e) => Math.max(m, idNumber(e.id)), 0);
  if (top >= counter) counter = top + 1;
  return list;
}

export function saveEntries(list: readonly IndicatorEntry[]): void {
  writeText(INDICATORS_KEY, JSON.stringify(list));
}

const freeSlot = (list: readonly IndicatorEntry[]): number => {
  const used = new Set(list.map((e) => e.slot));
  for (let s = 0; s < SLOT_COUNT; s++) if (!used.has(s)) return s;
  return -1;
};

/** Adds a built-in by native name; the list unchanged when it is full. */
export function addBuiltin(list: readonly IndicatorEntry[], native: string, overlay: boolean): IndicatorEntry[] {
  if (list.length >= MAX_ENTRIES) return [...list];
  const slot = freeSlot(list);
  if (slot < 0) return [...list];
  const entry: IndicatorEntry = {
    id: `ind_${counter++}`,
    name: native,
    kind: 'builtin',
    source: '',
    visible: true,
    slot,
    builtin: { native, overlay },
  };
  return [...list, entry];
}

export const removeEntry = (list: readonly IndicatorEntry[], id: string): IndicatorEntry[] =>
  list.filter((e) => e.id !== id);

export const toggleVisible = (list: readonly IndicatorEntry[], id: string): IndicatorEntry[] =>
  list.map((e) => (e.id === id ? { ...e, visible: !e.visible } : e));

export const renameEntry = (list: readonly IndicatorEntry[], id: string, name: string): IndicatorEntry[] =>
  list.map((e) => (e.id === id ? { ...e, name } : e));

function withBuiltin(
  list: readonly IndicatorEntry[],
  id: string,
  change: (b: BuiltinSpec) => BuiltinSpec,
): IndicatorEntry[] {
  return list.map((e) => (e.id === id && isBuiltin(e) ? { ...e, builtin: change({ ...e.builtin }) } : e));
}

const drop = <K extends keyof BuiltinSpec>(b: BuiltinSpec, key: K, value: BuiltinSpec[K] | undefined): BuiltinSpec => {
  if (value === undefined) delete b[key];
  else b[key] = value;
  return b;
};

/** Periods of a built-in; none (undefined or empty) restores the library's defaults. */
export const setPeriods = (
  list: readonly IndicatorEntry[],
  id: string,
  params: number[] | undefined,
): IndicatorEntry[] =>
  withBuiltin(list, id, (b) =>
    drop(
      b,
      'params',
      params && params.length > 0 && params.every((n) => Number.isFinite(n) && n > 0) ? [...params] : undefined,
    ),
  );

export const setColor = (list: readonly IndicatorEntry[], id: string, color: string | undefined): IndicatorEntry[] =>
  withBuiltin(list, id, (b) => drop(b, 'color', color || undefined));

export const setLineWidth = (
  list: readonly IndicatorEntry[],
  id: string,
  width: number | undefined,
): IndicatorEntry[] =>
  withBuiltin(list, id, (b) =>
    drop(b, 'lineWidth', width === undefined ? undefined : Math.min(4, Math.max(1, Math.round(width)))),
  );

export function resetIdCounterForTests(): void {
  counter = 1;
}

/** Adds a user script; the list unchanged when it is full. */
export function addScript(list: readonly IndicatorEntry[], name: string, source: string): IndicatorEntry[] {
  if (list.length >= MAX_ENTRIES) return [...list];
  const slot = freeSlot(list);
  if (slot < 0) return [...list];
  return [...list, { id: `ind_${counter++}`, name, kind: 'script', source, visible: true, slot }];
}

export const setSource = (list: readonly IndicatorEntry[], id: string, source: string): IndicatorEntry[] =>
  list.map((e) => (e.id === id && !isBuiltin(e) ? { ...e, source } : e));

export const setInput = (list: readonly IndicatorEntry[], id: string, name: string, value: unknown): IndicatorEntry[] =>
  list.map((e) => (e.id === id && !isBuiltin(e) ? { ...e, inputs: { ...e.inputs, [name]: value } } : e));

export const resetInputs = (list: readonly IndicatorEntry[], id: string): IndicatorEntry[] =>
  list.map((e) => (e.id === id && !isBuiltin(e) ? { ...e, inputs: {} } : e));
