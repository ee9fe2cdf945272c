// The depth heatmap's model: columns of resting size by price, the colour scale, the live
// column rules (recorded history first, then heat snapshots with a decaying maximum) and
// the synthetic generator used where no venue book exists. Drawing lives in HeatmapLayer.
import type { BookSnapshot } from '../../market/instruments';

export const MAX_COLUMNS = 6000;
export const ROWS = 128;
export const COLUMN_PX = 3;

/**
 * One moment of the book; levels as [price, size] pairs packed into typed arrays (single
 * precision: 6,000 columns of 400 levels stay under 20 MB), with each size raised to the
 * scale's power once, so a redraw only divides.
 */
export interface Column {
  last: number;
  /** price, size, price, size… best first. */
  bids: Float32Array;
  asks: Float32Array;
  /** size^0.6 of each level, in level order. */
  bidPow: Float32Array;
  askPow: Float32Array;
}

const STOPS: ReadonlyArray<[number, [number, number, number]]> = [
  [0, [10, 24, 50]],
  [0.34, [28, 85, 170]],
  [0.54, [70, 165, 232]],
  [0.66, [175, 220, 245]],
  [0.72, [235, 245, 245]],
  [0.82, [252, 232, 120]],
  [0.9, [248, 150, 45]],
  [1, [225, 45, 35]],
];

/** Channels of a size relative to the full-brightness size. */
export function heatRgb(x: number): [number, number, number] {
  let t = Math.pow(Math.max(0, x), 0.6);
  if (!Number.isFinite(t)) t = x > 0 ? 1 : 0;
  t = Math.min(1, Math.max(0, t));
  let i = 1;
  while (i < STOPS.length - 1 && t > STOPS[i][0]) i++;
  const [t0, c0] = STOPS[i - 1];
  const [t1, c1] = STOPS[i];
  const f = t1 === t0 ? 0 : (t - t0) / (t1 - t0);
  const ch = (k: number) => Math.trunc(c0[k] + (c1[k] - c0[k]) * f);
  return [ch(0), ch(1), ch(2)];
}

/** Colour of a size relative to the full-brightness size, as "rgb(r,g,b)". */
export function heatColor(x: number): string {
  const [r, g, b] = heatRgb(x);
  return `rgb(${r},${g},${b})`;
}

export const LUT_STEPS = 1024;
let lut: Uint32Array | null = null;

/**
 * The scale as packed pixels (little-endian RGBA), indexed by t = x^0.6 in 1,024 steps:
 * the drawing writes pixels straight into an image instead of filling a rectangle per cell.
 */
export function heatLut(): Uint32Array {
  if (lut) return lut;
  lut = new Uint32Array(LUT_STEPS);
  for (let i = 0; i < LUT_STEPS; i++) {
    const [r, g, b] = heatRgb(Math.pow(i / (LUT_STEPS - 1), 1 / 0.6));
    lut[i] = (0xff << 24) | (b << 16) | (g << 8) | r;
  }
  return lut;
}

function pack(levels: ReadonlyArray<{ price: number; size: number }>): Float32Array {
  const a = new Float32Array(levels.length * 2);
  levels.forEach((l, i) => {
    a[2 * i] = l.price;
    a[2 * i + 1] = l.size;
  });
  return a;
}

function powers(packed: Float32Array): Float32Array {
  const out = new Float32Array(packed.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = Math.pow(packed[2 * i + 1], 0.6);
  return out;
}

/** A column from packed sides. */
export function makeColumn(last: number, bids: Float32Array, asks: Float32Array): Column {
  return { last, bids, asks, bidPow: powers(bids), askPow: powers(asks) };
}

const positive = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;

export function columnOf(book: BookSnapshot): Column {
  const ok = (l: { price: number; size: number }) => positive(l.price) && positive(l.size);
  return makeColumn(book.last, pack(book.bids.filter(ok)), pack(book.asks.filter(ok)));
}

/** A recorded row: levels at or below the mid are bids (highest first), the rest asks (lowest first). */
export function columnFromHistory(row: { mid: number; levels: ReadonlyArray<readonly [number, number]> }): Column {
  const bids: Array<{ price: number; size: number }> = [];
  const asks: Array<{ price: number; size: number }> = [];
  for (const [price, size] of row.levels) {
    if (!positive(price) || !positive(size)) continue;
    (price <= row.mid ? bids : asks).push({ price, size });
  }
  bids.sort((a, b) => b.price - a.price);
  asks.sort((a, b) => a.price - b.price);
  return makeColumn(row.mid, pack(bids), pack(asks));
}

/** The time one drawn column stands for in recorded history: a 5-second record. */
export const HISTORY_COLUMN_MS = 5000;

/**
 * Recorded rows as drawn columns, each as wide as the time it stands for: a minute column
 * takes twelve 5-second places (the same column repeated), so time runs evenly across.
 */
export function historyColumns(
  rows: ReadonlyArray<{ w: number; mid: number; levels: ReadonlyArray<readonly [number, number]> }>,
): Column[] {
  const out: Column[] = [];
  for (const row of rows) {
    const c = columnFromHistory(row);
    const span = Math.max(1, Math.round(row.w / HISTORY_COLUMN_MS));
    for (let i = 0; i < span; i++) out.push(c);
  }
  return out;
}

export interface HeatView {
  columns: Column[];
  rowStep: number;
  zoom: number;
  offset: number;
  /** Index one past the last visible column; null follows the newest. */
  viewEnd: number | null;
  minSize: number;
  fullSize: number;
  decayMax: number;
  visible: number;
}

export function newHeatView(rowStep: number): HeatView {
  return {
    columns: [],
    rowStep,
    zoom: 1,
    offset: 0,
    viewEnd: null,
    minSize: 0,
    fullSize: 1,
    decayMax: 1,
    visible: 2,
  };
}

export const visibleColumns = (width: number) => Math.ceil(width / COLUMN_PX) + 2;

/** Appends columns, dropping the oldest past the cap; a view held in history stays on its columns. */
export function pushColumn(v: HeatView, c: Column): void {
  v.columns.push(c);
  if (v.columns.length > MAX_COLUMNS) {
    v.columns.shift();
    if (v.viewEnd !== null) v.viewEnd = Math.max(Math.min(v.visible, v.columns.length), v.viewEnd - 1);
  }
}

/** Recorded rows go in front of what already arrived, the newest that still fit. */
export function prependHistory(v: HeatView, rows: ReadonlyArray<Column>): void {
  const room = Math.max(0, MAX_COLUMNS - v.columns.length);
  const take = rows.slice(Math.max(0, rows.length - room));
  v.columns = [...take, ...v.columns];
  if (v.viewEnd !== null) v.viewEnd += take.length;
}

/** One heat snapshot of the live book: row step, decaying maximum, brightness, then the column. */
export function liveSnapshot(v: HeatView, book: BookSnapshot, tick: number): void {
  const c = columnOf(book);
  const farBid = c.bids.length >= 2 ? c.bids[c.bids.length - 2] : undefined;
  const farAsk = c.asks.length >= 2 ? c.asks[c.asks.length - 2] : undefined;
  if (farBid !== undefined && farAsk !== undefined && farAsk > farBid) {
    const t = tick > 0 ? tick : 0.25;
    v.rowStep = Math.max(t, (farAsk - farBid) / ROWS);
  }
  let largest = 0;
  for (let i = 1; i < c.bids.length; i += 2) largest = Math.max(largest, c.bids[i]);
  for (let i = 1; i < c.asks.length; i += 2) largest = Math.max(largest, c.asks[i]);
  v.decayMax = Math.max(v.decayMax * 0.997, largest);
  v.minSize = 0;
  v.fullSize = Math.max(0.000000001, v.decayMax * 0.6);
  pushColumn(v, c);
}

/** The visible slice: [start, end) of the columns. */
export function visibleRange(v: HeatView): [number, number] {
  const n = v.columns.length;
  const end = v.viewEnd === null ? n : Math.min(n, Math.max(0, v.viewEnd));
  return [Math.max(0, end - v.visible), end];
}

/** Horizontal drag of dx pixels: right looks at older columns; reaching the newest follows again. */
export function panColumns(v: HeatView, dx: number): void {
  const n = v.columns.length;
  const steps = Math.trunc(dx / COLUMN_PX);
  if (steps === 0) return;
  const end = (v.viewEnd ?? n) - steps;
  if (end >= n) v.viewEnd = null;
  else v.viewEnd = Math.max(Math.min(v.visible, n), end);
}

export function zoomBy(v: HeatView, wheelDown: boolean): void {
  const z = wheelDown ? v.zoom * 1.15 : v.zoom / 1.15;
  v.zoom = Math.min(10, Math.max(0.05, z));
}

export function resetView(v: HeatView): void {
  v.zoom = 1;
  v.offset = 0;
  v.viewEnd = null;
}

export function guideDecimals(rowStep: number): number {
  if (rowStep < 0.001) return 6;
  if (rowStep < 0.1) return 4;
  if (rowStep < 1) return 2;
  return 0;
}

// ---- synthetic feed ---------------------------------------------------------------------

export const SYNTHETIC_TAG = 'Depth heatmap · synthetic feed (no live MBP-10 yet)';
export const LIVE_TAG = 'Depth heatmap · live (Kraken book)';

interface Wall {
  side: 'bid' | 'ask';
  /** Ticks, absolute. */
  at: number;
  size: number;
  life: number;
}

/** Made-up depth for symbols without a venue book: drifting mid, ambient sizes and walls. */
export class SyntheticBook {
  private mid: number;
  private readonly ambient: number[] = [];
  private walls: Wall[] = [];
  readonly tick: number;

  constructor(
    price: number,
    tick: number,
    private readonly random: () => number,
  ) {
    this.tick = tick > 0 ? tick : 0.25;
    this.mid = Math.round((price > 0 ? price : 100) / this.tick);
    for (let k = 0; k < 64; k++) this.ambient.push(30 + random() * 60);
  }

  step(): Column {
    const r = this.random;
    this.mid += Math.round((r() - 0.5) * 4);
    for (let k = 0; k < 64; k++) {
      const target = 30 + 1.5 * k;
      this.ambient[k] = Math.max(0, this.ambient[k] + (target - this.ambient[k]) * 0.08 + (r() - 0.5) * 18);
    }
    if (r() < 0.15 && this.walls.length < 8) {
      const side = r() < 0.5 ? 'bid' : 'ask';
      const dist = 3 + Math.floor(r() * 40);
      this.walls.push({
        side,
        at: side === 'ask' ? this.mid + dist : this.mid - dist,
        size: 500 + r() * 3500,
        life: 20 + Math.floor(r() * 120),
      });
    }
    for (const w of this.walls) {
      w.life -= 1;
      const reached = w.side === 'ask' ? this.mid >= w.at : this.mid <= w.at;
      if (reached) w.size *= 0.4;
    }
    this.walls = this.walls.filter((w) => w.life > 0 && w.size > 40);
    const round8 = (x: number) => Math.round(x * 1e8) / 1e8;
    const side = (sign: -1 | 1) => {
      const out = new Float32Array(128);
      for (let k = 1; k <= 64; k++) {
        const at = this.mid + sign * k;
        let size = this.ambient[k - 1];
        for (const w of this.walls) {
          const d = Math.abs(w.at - at);
          if (d < 5) size += w.size * Math.exp((-d * d) / 5.12);
        }
        out[2 * (k - 1)] = round8(at * this.tick);
        out[2 * (k - 1) + 1] = Math.round(size);
      }
      return out;
    };
    return makeColumn(round8(this.mid * this.tick), side(-1), side(1));
  }
}

/** A seeded source of random numbers, so a test sees the same columns every time. */
export { mulberry32 as seededRandom } from '../../market/demo';
