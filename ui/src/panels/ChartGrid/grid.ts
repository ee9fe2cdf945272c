// The chart grid's one record and its operations, as pure functions: the shell keeps the
// state, every operation answers a new one. Also the start-up load, the swap preview, the
// track-resize arithmetic and the per-symbol order-quantity memory.
import { DEFAULT_INSTRUMENT, findInstrument, type Instrument } from '../../market/instruments';

export const GRID_KEY = 'lodestone.grid:v1';
export const ACTIVE_KEY = 'lodestone.active';
export const ORDER_SIZE_KEY = 'lodestone.ordersize.v1';

export interface GridArrangement {
  id: string;
  cells: number;
  cols: number;
  rows: number;
  label: string;
}

export const ARRANGEMENTS: readonly GridArrangement[] = Object.freeze([
  { id: '1', cells: 1, cols: 1, rows: 1, label: 'Single' },
  { id: '2h', cells: 2, cols: 2, rows: 1, label: '2 · side by side' },
  { id: '2v', cells: 2, cols: 1, rows: 2, label: '2 · stacked' },
  { id: '3', cells: 3, cols: 3, rows: 1, label: '3 · columns' },
  { id: '4', cells: 4, cols: 2, rows: 2, label: '2 × 2' },
  { id: '6', cells: 6, cols: 3, rows: 2, label: '3 × 2' },
  { id: '8', cells: 8, cols: 4, rows: 2, label: '4 × 2' },
]);

/** The most cells any arrangement shows. */
export const MAX_CELLS = Math.max(...ARRANGEMENTS.map((a) => a.cells));

/** The arrangement of an id; an unknown id gives the first one. */
export function arrangement(id: string): GridArrangement {
  return ARRANGEMENTS.find((a) => a.id === id) ?? ARRANGEMENTS[0];
}

export const GROUP_COLORS: readonly string[] = ['#ef5350', '#42a5f5', '#26a69a', '#f0b429'];

export type Group = number | null;

export interface GridState {
  layout: string;
  cells: Instrument[];
  focused: number;
  groups: Group[];
  slots: number[];
}

/** Storage the loader reads through; the shell passes the persist helpers. */
export interface GridStorage {
  read(key: string): string | null;
  keepCorrupt(key: string): void;
}

function single(inst: Instrument): GridState {
  return { layout: '1', cells: [inst], focused: 0, groups: [null], slots: [0] };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function validSlots(v: unknown, n: number): v is number[] {
  if (!Array.isArray(v) || v.length !== n) return false;
  const seen = new Set<number>();
  for (const x of v) {
    if (typeof x !== 'number' || !Number.isInteger(x) || x < 0 || x >= n || seen.has(x)) return false;
    seen.add(x);
  }
  return true;
}

function validGroup(v: unknown): Group {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v < GROUP_COLORS.length ? v : null;
}

/** The grid as the last run left it, or the default single cell (with a corrupt copy kept). */
export function loadGrid(
  store: GridStorage,
  lookup: (s: string) => Instrument | undefined = findInstrument,
): GridState {
  const text = store.read(GRID_KEY);
  if (text !== null) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    if (isObject(parsed) && Array.isArray(parsed.cells) && typeof parsed.focused === 'number') {
      const cells: Instrument[] = [];
      // No more cells than the largest arrangement shows: a stored list of thousands would
      // each open a chart. The stored text is kept aside when cells are left out.
      let over = false;
      for (const c of parsed.cells) {
        if (!isObject(c)) continue;
        const inst = lookup(typeof c.symbol === 'string' ? c.symbol : '');
        if (!inst) continue;
        if (cells.length === MAX_CELLS) {
          over = true;
          break;
        }
        cells.push(inst);
      }
      const n = cells.length;
      if (over) store.keepCorrupt(GRID_KEY);
      if (n > 0) {
        const groups =
          Array.isArray(parsed.groups) && parsed.groups.length === n
            ? parsed.groups.map(validGroup)
            : cells.map(() => null);
        const f = Number.isFinite(parsed.focused) ? Math.trunc(parsed.focused) : 0;
        return {
          layout: typeof parsed.layout === 'string' ? parsed.layout : '1',
          cells,
          focused: Math.min(n - 1, Math.max(0, f)),
          groups,
          slots: validSlots(parsed.slots, n) ? [...parsed.slots] : cells.map((_, i) => i),
        };
      }
    }
    store.keepCorrupt(GRID_KEY);
  }
  const active = store.read(ACTIVE_KEY);
  return single((active !== null ? lookup(active) : undefined) ?? DEFAULT_INSTRUMENT);
}

/** The stored form: exactly the five keys, each cell the whole instrument record. */
export function gridJson(s: GridState): string {
  return JSON.stringify({ layout: s.layout, cells: s.cells, focused: s.focused, groups: s.groups, slots: s.slots });
}

export function focusedInstrument(s: GridState): Instrument {
  return s.cells[s.focused] ?? s.cells[0];
}

function spread(s: GridState, from: number, inst: Instrument): Instrument[] {
  const g = s.groups[from];
  return s.cells.map((c, i) => (i === from || (g !== null && g !== undefined && s.groups[i] === g) ? inst : c));
}

/** Search, tape and watchlist: the focused cell and its link group get the instrument. */
export function setSymbol(s: GridState, inst: Instrument): GridState {
  return { ...s, cells: spread(s, s.focused, inst) };
}

/** A chart's own symbol search: that cell becomes focused, it and its group get the instrument. */
export function setCellSymbol(s: GridState, index: number, inst: Instrument): GridState {
  if (index < 0 || index >= s.cells.length) return s;
  return { ...s, focused: index, cells: spread(s, index, inst) };
}

export function focusCell(s: GridState, index: number): GridState {
  if (index === s.focused || index < 0 || index >= s.cells.length) return s;
  return { ...s, focused: index };
}

/** none → 0 → 1 → 2 → 3 → none. */
export function cycleGroup(s: GridState, index: number): GridState {
  if (index < 0 || index >= s.cells.length) return s;
  const g = s.groups[index];
  const next: Group = g === null || g === undefined ? 0 : g >= GROUP_COLORS.length - 1 ? null : g + 1;
  const groups = [...s.groups];
  groups[index] = next;
  return { ...s, groups };
}

/** Shrinking keeps the visually first cells, growing repeats the last instrument; slots reset. */
export function pickArrangement(s: GridState, id: string): GridState {
  const n = arrangement(id).cells;
  const pairs = s.cells.map((inst, i) => ({ inst, group: s.groups[i] ?? null, slot: s.slots[i] ?? i, old: i }));
  pairs.sort((a, b) => a.slot - b.slot);
  const kept = pairs.slice(0, n);
  const cells = kept.map((p) => p.inst);
  const groups: Group[] = kept.map((p) => p.group);
  while (cells.length < n) {
    cells.push(cells.length > 0 ? cells[cells.length - 1] : DEFAULT_INSTRUMENT);
    groups.push(null);
  }
  const f = kept.findIndex((p) => p.old === s.focused);
  return {
    layout: arrangement(id).id === id ? id : '1',
    cells,
    groups,
    focused: f < 0 ? 0 : f,
    slots: cells.map((_, i) => i),
  };
}

export function commitSlots(s: GridState, slots: number[]): GridState {
  if (!validSlots(slots, s.cells.length)) return s;
  return { ...s, slots: [...slots] };
}

// ---- swap drag --------------------------------------------------------------------------

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The slot under the pointer, else the slot whose centre is nearest (first wins a tie). */
export function targetSlot(rects: ReadonlyArray<Rect | undefined>, x: number, y: number): number {
  let best = -1;
  let bestD = Infinity;
  for (let slot = 0; slot < rects.length; slot++) {
    const r = rects[slot];
    if (!r) continue;
    if (x >= r.left && x <= r.left + r.width && y >= r.top && y <= r.top + r.height) return slot;
    const dx = r.left + r.width / 2 - x;
    const dy = r.top + r.height / 2 - y;
    const d = dx * dx + dy * dy;
    if (d < bestD) {
      bestD = d;
      best = slot;
    }
  }
  return best;
}

/** The slots at drag start with the dragged cell's slot and the target slot exchanged. */
export function previewSlots(start: readonly number[], dragged: number, target: number): number[] {
  const next = [...start];
  const from = start[dragged];
  const holder = start.indexOf(target);
  if (holder < 0 || holder === dragged) return next;
  next[dragged] = target;
  next[holder] = from;
  return next;
}

export const DRAG_THRESHOLD_PX = 5;

// ---- track resize -----------------------------------------------------------------------

/** Sizes of the tracks, all 1 when the remembered list does not fit the count. */
export function trackSizes(sizes: readonly number[] | undefined, count: number): number[] {
  return sizes && sizes.length === count ? [...sizes] : Array.from({ length: count }, () => 1);
}

/** Moves the boundary after track t by `delta` pixels over an `extent`-pixel grid; both keep 12 % of the total. */
export function resizeTracks(sizes: readonly number[], t: number, deltaPx: number, extent: number): number[] {
  const c = sizes.reduce((a, b) => a + b, 0);
  const m = 0.12 * c;
  const raw = extent > 0 ? (deltaPx / extent) * c : 0;
  const d = Math.min(sizes[t + 1] - m, Math.max(m - sizes[t], raw));
  const next = [...sizes];
  next[t] = sizes[t] + d;
  next[t + 1] = sizes[t + 1] - d;
  return next;
}

export const template = (sizes: readonly number[]) => sizes.map((s) => `${s}fr`).join(' ');

/** Divider positions in percent of the summed sizes, one per inner boundary. */
export function boundaries(sizes: readonly number[]): number[] {
  const c = sizes.reduce((a, b) => a + b, 0);
  const out: number[] = [];
  let run = 0;
  for (let i = 0; i < sizes.length - 1; i++) {
    run += sizes[i];
    out.push((run / c) * 100);
  }
  return out;
}

// ---- order-quantity memory ----------------------------------------------------------------

const isQty = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/** The memory as a map, never trusting the stored object's keys as properties. */
export function readOrderSizes(store: GridStorage): Map<string, number> {
  const out = new Map<string, number>();
  const text = store.read(ORDER_SIZE_KEY);
  if (text === null) return out;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    store.keepCorrupt(ORDER_SIZE_KEY);
    return out;
  }
  if (!isObject(parsed)) return out;
  for (const [k, v] of Object.entries(parsed)) if (isQty(v)) out.set(k, v);
  return out;
}

export function orderSizesJson(m: ReadonlyMap<string, number>): string {
  const obj: Record<string, number> = Object.create(null) as Record<string, number>;
  for (const [k, v] of m) obj[k] = v;
  return JSON.stringify(obj);
}

/** The quantity to show for an instrument: remembered, else its step, else 1. */
export function quantityFor(m: ReadonlyMap<string, number>, inst: Instrument): number {
  return m.get(inst.symbol) ?? inst.step ?? 1;
}

/** Whether a new quantity should be remembered (positive, finite and different). */
export function shouldRemember(m: ReadonlyMap<string, number>, symbol: string, qty: number): boolean {
  return isQty(qty) && m.get(symbol) !== qty;
}
