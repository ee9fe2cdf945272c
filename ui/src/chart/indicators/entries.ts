// A chart's indicator list: the entries (built-in studies and user scripts) in display
// order, each owning one of 30 slots that name its chart objects. One storage key serves
// every chart of every window. The operations here are pure; updateEntries applies one to
// the list as stored at that moment, never to a view's copy, so changes made in several
// chart views and windows all stay; views follow the stored list.
import {
  isRecord,
  keepCorrupt,
  mergeLists,
  parseStoredList,
  readList,
  readStoredList,
  sharedStored,
  writeText,
} from '../../kit/persist';
import { builtinDef } from './catalogue';

export const INDICATORS_KEY = 'lodestone.indicators';
export const MAX_ENTRIES = 30;
export const SLOT_COUNT = 30;
/**
 * The most periods a built-in takes: one per line style it can be drawn with (six). The
 * library draws a line per period and recomputes each on every bar, so a stored list of
 * thousands held the chart for tens of seconds.
 */
export const MAX_PERIODS = 6;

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

const plainValue = (v: unknown): boolean =>
  typeof v === 'string' || typeof v === 'boolean' || (typeof v === 'number' && Number.isFinite(v));

/**
 * One stored entry read field by field: an entry that is not an object, has an unknown
 * kind or a built-in without a native name is dropped; any other bad field takes its
 * default (a fresh id, the native name or "Custom", an empty source, shown, no inputs,
 * the library's periods and style). `fault` hears each of these. Unknown fields are left out.
 */
export function readEntry(raw: unknown, fault: () => void): Omit<IndicatorEntry, 'slot'> | null {
  if (!isRecord(raw)) return null;
  const kind = raw.kind;
  if (kind !== undefined && kind !== 'script' && kind !== 'builtin') return null;
  const field = <T>(ok: boolean, value: unknown, fallback: T): T => {
    if (ok) return value as T;
    fault();
    return fallback;
  };
  let builtin: BuiltinSpec | undefined;
  if (kind === 'builtin') {
    const b = raw.builtin;
    if (!isRecord(b) || typeof b.native !== 'string' || b.native === '') return null;
    builtin = {
      native: b.native,
      overlay: field(typeof b.overlay === 'boolean', b.overlay, builtinDef(b.native)?.overlay ?? true),
    };
    const params = b.params;
    if (params !== undefined) {
      const ok = Array.isArray(params) && params.every((n) => typeof n === 'number' && Number.isFinite(n) && n > 0);
      const p = field<number[] | undefined>(ok, params, undefined);
      if (p && p.length > MAX_PERIODS) fault();
      if (p && p.length > 0) builtin.params = p.slice(0, MAX_PERIODS);
    }
    if (b.color !== undefined) {
      const c = field<string | undefined>(typeof b.color === 'string', b.color, undefined);
      if (c) builtin.color = c;
    }
    if (b.lineWidth !== undefined) {
      const w = b.lineWidth;
      const ok = typeof w === 'number' && Number.isInteger(w) && w >= 1 && w <= 4;
      const lw = field<number | undefined>(ok, w, undefined);
      if (lw !== undefined) builtin.lineWidth = lw;
    }
  }
  const entry: Omit<IndicatorEntry, 'slot'> = {
    id: field(typeof raw.id === 'string' && idNumber(raw.id) > 0, raw.id, ''),
    name: field(typeof raw.name === 'string', raw.name, builtin ? builtin.native : 'Custom'),
    source: field(
      typeof raw.source === 'string' || (builtin !== undefined && raw.source === undefined),
      raw.source ?? '',
      '',
    ),
    visible: field(typeof raw.visible === 'boolean', raw.visible, true),
  };
  if (kind !== undefined) entry.kind = kind;
  if (builtin) entry.builtin = builtin;
  if (raw.inputs !== undefined) {
    if (!isRecord(raw.inputs)) fault();
    else {
      const inputs: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(raw.inputs)) {
        if (plainValue(v)) inputs[k] = v;
        else fault();
      }
      entry.inputs = inputs;
    }
  }
  return entry;
}

/**
 * Reads the stored list strictly (readEntry): the first 30 entries, each slot set to its
 * position; a missing or repeated id is replaced by a fresh one.
 */
export function loadEntries(): IndicatorEntry[] {
  let fixed = false;
  const read = readStoredList(INDICATORS_KEY, readEntry);
  if (read === null) return [];
  const list = read.slice(0, MAX_ENTRIES).map((e, i) => ({ ...e, slot: i }));
  if (read.length > MAX_ENTRIES) {
    // More than a chart holds: the whole text kept aside, the first 30 stored back.
    keepCorrupt(INDICATORS_KEY);
    fixed = true;
  }
  const top = list.reduce((m, e) => Math.max(m, idNumber(e.id)), 0);
  if (top >= counter) counter = top + 1;
  const seen = new Set<string>();
  for (const e of list) {
    if (e.id === '' || seen.has(e.id)) {
      e.id = `ind_${counter++}`;
      fixed = true;
    }
    seen.add(e.id);
  }
  if (fixed) saveEntries(list);
  return list;
}

export function saveEntries(list: readonly IndicatorEntry[]): boolean {
  return writeText(INDICATORS_KEY, JSON.stringify(list));
}

/** A stored text's entries with the slots they were stored with, touching nothing. */
function parseEntries(text: string | null): IndicatorEntry[] {
  if (text === null) return [];
  const { items } = parseStoredList(text);
  return withFreeSlots(
    readList(text, readEntry).list.map((e, i) => {
      const raw = items.find((x) => isRecord(x) && x.id === e.id);
      const slot = isRecord(raw) ? raw.slot : undefined;
      return {
        ...e,
        slot: typeof slot === 'number' && Number.isInteger(slot) && slot >= 0 && slot < SLOT_COUNT ? slot : i,
      };
    }),
  );
}

/** The list with each slot used once: a repeated slot gives way to a free one. */
function withFreeSlots(list: IndicatorEntry[]): IndicatorEntry[] {
  const out: IndicatorEntry[] = [];
  for (const e of list.slice(0, MAX_ENTRIES)) {
    const slot = out.some((o) => o.slot === e.slot) ? freeSlot(out) : e.slot;
    out.push(slot === e.slot ? e : { ...e, slot });
  }
  return out;
}

/** Two windows' lists merged: an entry added under an id or a slot the other used gets a new one. */
function mergeEntries(base: IndicatorEntry[], mine: IndicatorEntry[], theirs: IndicatorEntry[]): IndicatorEntry[] {
  const renew = (e: IndicatorEntry, taken: ReadonlySet<string>): IndicatorEntry => {
    let id: string;
    do id = `ind_${counter++}`;
    while (taken.has(id));
    return { ...e, id };
  };
  return withFreeSlots(mergeLists(base, mine, theirs, (e) => e.id, renew));
}

const shared = sharedStored(INDICATORS_KEY, {
  load: loadEntries,
  save: saveEntries,
  parse: parseEntries,
  merge: mergeEntries,
});

/** Applies `change` to the list as stored now, stores the result, tells this window's views and answers it. */
export const updateEntries = (change: (list: IndicatorEntry[]) => IndicatorEntry[]): IndicatorEntry[] =>
  shared.update(change);

/** Calls `onChange` whenever the stored list changes, in this window or another; answers the unsubscribe. */
export const followEntries = (onChange: () => void): (() => void) => shared.follow(onChange);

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

/** Periods of a built-in, the first MAX_PERIODS; none (undefined or empty) restores the library's defaults. */
export const setPeriods = (
  list: readonly IndicatorEntry[],
  id: string,
  params: number[] | undefined,
): IndicatorEntry[] =>
  withBuiltin(list, id, (b) =>
    drop(
      b,
      'params',
      params && params.length > 0 && params.every((n) => Number.isFinite(n) && n > 0)
        ? params.slice(0, MAX_PERIODS)
        : undefined,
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
