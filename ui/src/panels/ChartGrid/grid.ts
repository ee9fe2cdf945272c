// The chart grid's one record and its operations, as pure functions: the shell keeps the
// state, every operation answers a new one. Also the start-up load, the swap preview, the
// track-resize arithmetic and the per-symbol order-quantity memory.
import { TF_KEY, timeframeFrom } from '../../chart/timeframes';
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

/** A cell a smaller arrangement put away, with its timeframe: the first to come back when the grid grows. */
export interface SpareCell {
  inst: Instrument;
  tf?: number;
}

export interface GridState {
  layout: string;
  cells: Instrument[];
  focused: number;
  groups: Group[];
  slots: number[];
  /**
   * Each cell's timeframe in minutes. Cells choose their own, and the one stored "last
   * chosen" timeframe would bring every cell back on the last one any cell chose.
   */
  tfs?: number[];
  /** Cells put away by a smaller arrangement, in the order they were shown. */
  spare?: SpareCell[];
}

/** Storage the loader reads through; the shell passes the persist helpers. */
export interface GridStorage {
  read(key: string): string | null;
  keepCorrupt(key: string): void;
}

function single(inst: Instrument, tf: number): GridState {
  return { layout: '1', cells: [inst], focused: 0, groups: [null], slots: [0], tfs: [tf] };
}

/** A stored per-cell timeframe: a finite number of at least 1, rounded; else none. */
function validTf(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) && v >= 1 ? Math.round(v) : undefined;
}

/** The timeframe a cell shows: its own, else the last one chosen anywhere. */
export function cellTimeframe(s: GridState, index: number, lastChosen: number): number {
  return s.tfs?.[index] ?? lastChosen;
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
  const lastChosen = timeframeFrom(store.read(TF_KEY));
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
        // A grid stored before cells kept their own timeframe shows the last one chosen, as it did.
        const own = Array.isArray(parsed.tfs) && parsed.tfs.length === n ? parsed.tfs : [];
        return {
          layout: typeof parsed.layout === 'string' ? parsed.layout : '1',
          cells,
          focused: Math.min(n - 1, Math.max(0, f)),
          groups,
          slots: validSlots(parsed.slots, n) ? [...parsed.slots] : cells.map((_, i) => i),
          tfs: cells.map((_, i) => validTf(own[i]) ?? lastChosen),
          spare: readSpare(parsed.spare, lookup, MAX_CELLS - n),
        };
      }
    }
    store.keepCorrupt(GRID_KEY);
  }
  const active = store.read(ACTIVE_KEY);
  return single((active !== null ? lookup(active) : undefined) ?? DEFAULT_INSTRUMENT, lastChosen);
}

/** Stored spare cells ({symbol, tf}) that the lookup knows, at most `room` of them. */
function readSpare(v: unknown, lookup: (s: string) => Instrument | undefined, room: number): SpareCell[] {
  if (!Array.isArray(v)) return [];
  const out: SpareCell[] = [];
  for (const x of v) {
    if (out.length >= room) break;
    if (!isObject(x) || typeof x.symbol !== 'string') continue;
    const inst = lookup(x.symbol);
    if (!inst) continue;
    const tf = validTf(x.tf);
    out.push(tf === undefined ? { inst } : { inst, tf });
  }
  return out;
}

/**
 * The stored form: the five keys, each cell the whole instrument record; then each cell's
 * timeframe and the spare cells, which readers that do not know them pass over.
 */
export function gridJson(s: GridState): string {
  const base = { layout: s.layout, cells: s.cells, focused: s.focused, groups: s.groups, slots: s.slots };
  const tfs = s.tfs && s.tfs.length === s.cells.length ? { tfs: s.tfs } : {};
  const spare =
    s.spare && s.spare.length > 0
      ? {
          spare: s.spare.map((c) =>
            c.tf === undefined ? { symbol: c.inst.symbol } : { symbol: c.inst.symbol, tf: c.tf },
          ),
        }
      : {};
  return JSON.stringify({ ...base, ...tfs, ...spare });
}

/** A cell chose a timeframe. */
export function setCellTimeframe(s: GridState, index: number, tf: number, lastChosen: number): GridState {
  if (index < 0 || index >= s.cells.length || validTf(tf) === undefined) return s;
  const tfs = s.cells.map((_, i) => cellTimeframe(s, i, lastChosen));
  if (tfs[index] === Math.round(tf) && s.tfs?.length === s.cells.length) return s;
  tfs[index] = Math.round(tf);
  return { ...s, tfs };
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

/**
 * Shrinking keeps the visually first cells and puts the others away; growing brings the
 * put-away cells back first, then repeats the last instrument; slots reset.
 */
export function pickArrangement(s: GridState, id: string): GridState {
  const n = arrangement(id).cells;
  const pairs = s.cells.map((inst, i) => ({
    inst,
    tf: s.tfs?.[i],
    group: s.groups[i] ?? null,
    slot: s.slots[i] ?? i,
    old: i,
  }));
  pairs.sort((a, b) => a.slot - b.slot);
  const kept = pairs.slice(0, n);
  const cells = kept.map((p) => p.inst);
  const tfs = kept.map((p) => p.tf);
  const groups: Group[] = kept.map((p) => p.group);
  const away: SpareCell[] = [
    ...pairs.slice(n).map((p) => (p.tf === undefined ? { inst: p.inst } : { inst: p.inst, tf: p.tf })),
    ...(s.spare ?? []),
  ];
  while (cells.length < n) {
    const back = away.shift();
    const last = cells.length - 1;
    cells.push(back?.inst ?? (last >= 0 ? cells[last] : DEFAULT_INSTRUMENT));
    tfs.push(back ? back.tf : last >= 0 ? tfs[last] : undefined);
    groups.push(null);
  }
  const f = kept.findIndex((p) => p.old === s.focused);
  const next: GridState = {
    layout: arrangement(id).id === id ? id : '1',
    cells,
    groups,
    focused: f < 0 ? 0 : f,
    slots: cells.map((_, i) => i),
  };
  if (tfs.every((t): t is number => t !== undefined)) next.tfs = tfs;
  const spare = away.slice(0, MAX_CELLS - n);
  if (spare.length > 0) next.spare = spare;
  return next;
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
