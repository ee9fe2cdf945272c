// The footprint's and the volume profile's memory of the live tape: trades folded per
// minute into rows of a fixed price size, at most a day of minutes per key, shared by every
// view of the instrument for the life of the window. The bars of cells a view draws are
// rebuilt from it only for the bars whose minutes changed.
import type { Candle } from '../../market/instruments';
import { bucketStart, type TradingDayRule } from '../aggregation';
import type { FlowTrade } from '../orderflow/feed';

export const MAX_MINUTES = 1440;
export const FOOTPRINT_ROWS = 8;
export const PROFILE_ROWS = 60;

export interface Cell {
  buy: number;
  sell: number;
}

/**
 * Row size: about n rows in a typical bar of the last 30, in whole ticks, at least one
 * tick; without any ranged bar round(80 / n) ticks.
 */
export function rowSize(bars: readonly Candle[], tick: number, n: number): number {
  const u = tick > 0 && Number.isFinite(tick) ? tick : 0.01;
  const ranges = bars
    .slice(-30)
    .map((b) => b.high - b.low)
    .filter((r) => r > 0 && Number.isFinite(r))
    .sort((a, b) => a - b);
  if (ranges.length === 0) return u * Math.max(1, Math.round(80 / n));
  const r = ranges[Math.floor(ranges.length / 2)];
  return Math.max(u, Math.round(r / n / u) * u);
}

export class Accumulator {
  readonly bucket: number;
  /** Minute start (Unix seconds) → row index → volumes, in insertion order. */
  readonly minutes = new Map<number, Map<number, Cell>>();
  /** Row index → volume over every kept minute. */
  readonly profile = new Map<number, number>();
  private dirty = new Set<number>();
  private allDirty = false;

  constructor(bucket: number) {
    this.bucket = bucket;
  }

  add(t: FlowTrade): void {
    if (!(t.qty > 0) || !(t.price > 0) || !Number.isFinite(t.qty) || !Number.isFinite(t.price)) return;
    if (!Number.isFinite(t.time)) return;
    const minute = Math.floor(t.time / 1000 / 60) * 60;
    const row = Math.round(t.price / this.bucket);
    let rows = this.minutes.get(minute);
    if (!rows) {
      if (this.minutes.size >= MAX_MINUTES) this.evictOldest();
      rows = new Map();
      this.minutes.set(minute, rows);
    }
    let cell = rows.get(row);
    if (!cell) rows.set(row, (cell = { buy: 0, sell: 0 }));
    if (t.side === 'buy') cell.buy += t.qty;
    else cell.sell += t.qty;
    this.profile.set(row, (this.profile.get(row) ?? 0) + t.qty);
    this.dirty.add(minute);
  }

  private evictOldest(): void {
    const first = this.minutes.keys().next();
    if (first.done) return;
    const rows = this.minutes.get(first.value)!;
    this.minutes.delete(first.value);
    for (const [row, c] of rows) {
      const left = (this.profile.get(row) ?? 0) - c.buy - c.sell;
      if (left > 1e-12) this.profile.set(row, left);
      else this.profile.delete(row);
    }
    this.dirty.add(first.value);
  }

  markAllDirty(): void {
    this.allDirty = true;
  }

  /** The minutes changed since the last drain (every kept minute after markAllDirty). */
  drain(): number[] {
    const out = this.allDirty ? [...this.minutes.keys(), ...this.dirty] : [...this.dirty];
    this.allDirty = false;
    this.dirty.clear();
    return out;
  }

  /** Profile rows as prices, ascending. */
  profileRows(): Array<{ price: number; volume: number }> {
    return [...this.profile.entries()]
      .sort((a, b) => a[0] - b[0])
      .map(([row, volume]) => ({ price: row * this.bucket, volume }));
  }
}

/** Cells of one view and layer: bar start (Unix seconds) → row price → volumes. */
export type BarCells = Map<number, Map<number, Cell>>;

/** Rebuilds the bars whose minutes changed; a bar left without rows is removed. */
export function foldInto(cells: BarCells, acc: Accumulator, tfMinutes: number, rule: TradingDayRule | null): void {
  const len = Math.max(60, Math.round(tfMinutes * 60));
  const bars = new Set<number>();
  for (const m of acc.drain()) bars.add(bucketStart(m, len, rule));
  for (const start of bars) {
    const next = new Map<number, Cell>();
    const end = start + len;
    for (let m = start; m < end; m += 60) {
      const rows = acc.minutes.get(m);
      if (!rows) continue;
      for (const [row, c] of rows) {
        const price = row * acc.bucket;
        let cell = next.get(price);
        if (!cell) next.set(price, (cell = { buy: 0, sell: 0 }));
        cell.buy += c.buy;
        cell.sell += c.sell;
      }
    }
    if (next.size === 0) cells.delete(start);
    else cells.set(start, next);
  }
}

export interface DrawnLevel {
  price: number;
  buy: number;
  sell: number;
  total: number;
}

export interface DrawnBar {
  barTime: number;
  levels: DrawnLevel[];
  peak: number;
  poc: number;
}

/** A bar of cells as drawn: rows ascending, empty rows left out, peak and point of control. */
export function drawnBar(barTime: number, rows: Map<number, Cell>): DrawnBar {
  let peak = 0;
  let poc = 0;
  for (const [price, c] of rows) {
    const total = c.buy + c.sell;
    if (total > peak) {
      peak = total;
      poc = price;
    }
  }
  const levels = [...rows.entries()]
    .map(([price, c]) => ({ price, buy: c.buy, sell: c.sell, total: c.buy + c.sell }))
    .filter((l) => l.total > 0)
    .sort((a, b) => a.price - b.price);
  return { barTime, levels, peak, poc };
}

/** Value area (70 %) of a profile: point of control (lowest price wins a tie), high and low. */
export function valueArea(
  rows: ReadonlyArray<{ price: number; volume: number }>,
  share = 0.7,
): { poc: number; high: number; low: number } | null {
  const sorted = [...rows].sort((a, b) => a.price - b.price);
  if (sorted.length === 0) return null;
  let pocIdx = 0;
  let total = 0;
  sorted.forEach((r, i) => {
    total += r.volume;
    if (r.volume > sorted[pocIdx].volume) pocIdx = i;
  });
  let lo = pocIdx;
  let hi = pocIdx;
  let got = sorted[pocIdx].volume;
  while (got < share * total && (lo > 0 || hi < sorted.length - 1)) {
    const above = hi < sorted.length - 1 ? sorted[hi + 1].volume : -1;
    const below = lo > 0 ? sorted[lo - 1].volume : -1;
    if (above >= below) got += sorted[++hi].volume;
    else got += sorted[--lo].volume;
  }
  return { poc: sorted[pocIdx].price, high: sorted[hi].price, low: sorted[lo].price };
}

/** "0", "1.3k", "250", "4.5", "0.12". */
export function volumeText(v: number): string {
  if (v === 0) return '0';
  const a = Math.abs(v);
  if (a >= 1000) return `${(v / 1000).toFixed(1)}k`;
  if (a >= 100) return String(Math.round(v));
  if (a >= 1) return v.toFixed(1);
  return String(Number(v.toPrecision(2)));
}

export interface CellGeometry {
  /** Candle body width. */
  body: number;
  /** Width of one cell column. */
  cell: number;
  numbers: boolean;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export function cellGeometry(barSpace: number): CellGeometry {
  const body = clamp(barSpace * 0.1, 3, 9);
  const cell = clamp((barSpace - body - 6) / 2, 8, 64);
  return { body, cell, numbers: cell >= 24 };
}

// ---- accumulators shared per key for the life of the window ------------------------------

const shared = new Map<string, { acc: Accumulator; stop: () => void }>();

/**
 * The accumulator of a key ("ES.v.0" for the footprint, "ES.v.0#vp" for the profile): made
 * on first request with the given row size and fed by the trade feed that `open` starts;
 * later requests get the same one, whatever row size they would compute.
 */
export function sharedAccumulator(
  key: string,
  bucket: () => number,
  open: (add: (t: FlowTrade) => void) => () => void,
): Accumulator {
  const have = shared.get(key);
  if (have) return have.acc;
  const acc = new Accumulator(bucket());
  const stop = open((t) => acc.add(t));
  shared.set(key, { acc, stop });
  return acc;
}

export function resetAccumulatorsForTests(): void {
  for (const s of shared.values()) s.stop();
  shared.clear();
}
