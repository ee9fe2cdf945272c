// The depth ladder's arithmetic: the row step with its hysteresis, books bucketed onto
// rows, anchoring of the virtual rows, the texts of sizes, profits and cell titles, and the
// guard against a double click placing two orders.

import { decimalsOf, projection } from '../../chart/orderLines';
import type { BookSnapshot } from '../../market/instruments';
import { signedWhole } from '../../trading/money';
import type { NetPosition } from '../../trading/orders';
import { entryKind, type OrderKind } from '../../trading/paper';
import type { Side } from '../../trading/risk';

export const ROW_PX = 20;
export const ROWS = 2001;
export const CENTER = 1000;
export const OVERSCAN = 8;
export const REANCHOR_MARGIN = 40;
export const EXTRA_ROWS = 16;
export const CLICK_GUARD_MS = 350;
export const PNL_KEY = 'lodestone.dom.pnlmode';

export type PnlMode = 'usd' | 'open' | 'pts' | 'ticks';
export const PNL_MODES: readonly PnlMode[] = ['usd', 'open', 'pts', 'ticks'];

export const readPnlMode = (v: string | null): PnlMode => (PNL_MODES.includes(v as PnlMode) ? (v as PnlMode) : 'usd');
export const nextPnlMode = (m: PnlMode): PnlMode => PNL_MODES[(PNL_MODES.indexOf(m) + 1) % PNL_MODES.length];

/** The step the book asks for, before hysteresis. */
export function rawStep(book: BookSnapshot | null, tick: number): number {
  if (!book || book.bids.length < 5 || book.asks.length < 5) return tick;
  const hi = book.asks.length ? book.asks[book.asks.length - 1].price : book.last;
  const lo = book.bids.length ? book.bids[book.bids.length - 1].price : book.last;
  const range = hi - lo;
  if (!(range > 0)) return tick;
  const raw = range / 400;
  if (raw <= tick) return tick;
  const m = 10 ** Math.floor(Math.log10(raw));
  for (const f of [1, 2, 5, 10]) if (f * m >= raw) return f * m;
  return 10 * m;
}

/** Keeps the previous step while the symbol stays and the new one is within a factor of 2.5. */
export function chooseStep(prev: { step: number; symbol: string } | null, symbol: string, next: number): number {
  if (!prev || prev.symbol !== symbol) return next;
  if (next > prev.step * 2.5 || next < prev.step / 2.5) return next;
  return prev.step;
}

export interface Buckets {
  bids: Map<number, number>;
  asks: Map<number, number>;
  maxSize: number;
}

/** One pass over the levels: each onto round((price + mark − last) ÷ step), sizes summed per side. */
export function bucket(book: BookSnapshot, mark: number, step: number): Buckets {
  const offset = mark - book.last;
  const bids = new Map<number, number>();
  const asks = new Map<number, number>();
  let maxSize = 1;
  for (const [levels, into] of [
    [book.bids, bids],
    [book.asks, asks],
  ] as const) {
    for (const l of levels) {
      if (!Number.isFinite(l.price) || !Number.isFinite(l.size)) continue;
      const k = Math.round((l.price + offset) / step);
      const s = (into.get(k) ?? 0) + l.size;
      into.set(k, s);
      if (s > maxSize) maxSize = s;
    }
  }
  return { bids, asks, maxSize };
}

export const keyOf = (price: number, step: number): number => Math.round(price / step);

/**
 * Moves the anchor when the mark's row index leaves [40, 1961]: returns the new anchor and
 * the scroll shift in pixels that keeps the view where it was, or undefined when it stays.
 */
export function reanchor(anchor: number, markKey: number): { anchor: number; shiftPx: number } | undefined {
  const idx = anchor - markKey;
  if (idx >= REANCHOR_MARGIN && idx <= ROWS - REANCHOR_MARGIN) return undefined;
  const next = markKey + CENTER;
  return { anchor: next, shiftPx: (next - anchor) * ROW_PX };
}

/** First rendered row for a scroll position. */
export const firstRowAt = (scrollTop: number): number => Math.max(0, Math.floor(scrollTop / ROW_PX) - OVERSCAN);
/** First rendered row right after a symbol change. */
export const firstRowCentered = (height: number): number =>
  Math.max(0, CENTER - Math.ceil((height || 600) / ROW_PX / 2) - OVERSCAN);
/** Last rendered row (inclusive). */
export const lastRow = (first: number, height: number): number =>
  Math.min(ROWS - 1, first + Math.ceil((height || 600) / ROW_PX) + EXTRA_ROWS);
/** Scroll top that centres the mark row. */
export const centeredScroll = (anchor: number, markKey: number, height: number): number =>
  (anchor - markKey) * ROW_PX - height / 2 + ROW_PX / 2;

/** Book sizes: whole from 100, else at most 4 decimals without trailing zeros. */
export function fmtSize(s: number): string {
  if (s >= 100) return String(Math.round(s));
  return String(Number(s.toFixed(4)));
}

export interface ProfitFigures {
  openPts: number;
  bankedPts: number;
  pv: number;
  tick: number;
}

/** The header's profit text and the banked note (undefined when nothing is banked). */
export function profitTexts(mode: PnlMode, f: ProfitFigures): { main: string; tag?: string; banked?: string } {
  const openUsd = f.openPts * f.pv;
  const bankedUsd = f.bankedPts * f.pv;
  const pts = f.openPts + f.bankedPts;
  const plus = (v: number) => (v >= 0 ? '+' : '');
  let main: string;
  let tag: string | undefined;
  if (mode === 'open') {
    main = signedWhole(openUsd);
    tag = 'open';
  } else if (mode === 'pts') main = `${plus(pts)}${pts.toFixed(2)} pts`;
  else if (mode === 'ticks') {
    const t = Math.round(pts / f.tick);
    main = `${plus(t)}${t} ticks`;
  } else main = signedWhole(openUsd + bankedUsd);
  let banked: string | undefined;
  if (bankedUsd !== 0) {
    if (mode === 'pts') banked = `${plus(f.bankedPts)}${f.bankedPts.toFixed(2)} pts banked`;
    else if (mode === 'ticks') {
      const t = Math.round(f.bankedPts / f.tick);
      banked = `${plus(t)}${t} ticks banked`;
    } else banked = `${signedWhole(bankedUsd)} banked`;
  }
  return tag ? { main, tag, banked } : { main, banked };
}

/** The tone of the profit figure: open dollars in "open" mode, else the total. */
export function profitUp(mode: PnlMode, f: ProfitFigures): boolean {
  const v = mode === 'open' ? f.openPts * f.pv : (f.openPts + f.bankedPts) * f.pv;
  return v >= 0;
}

/** A cell's title: what a click there would place, and what it would close. */
export function cellTitle(
  side: Side,
  price: number,
  mark: number,
  qty: number,
  step: number,
  rowStep: number,
  pos: NetPosition,
  pv: number,
): string {
  const kind: OrderKind = entryKind(side, price, mark);
  let t = `${side === 'buy' ? 'Buy' : 'Sell'} ${kind} ${qty.toFixed(decimalsOf(step))} @ ${price.toFixed(decimalsOf(rowStep))}`;
  const closes = projection(pos, side, qty, price, pv);
  if (closes !== undefined) t += ` · closes ${signedWhole(closes)}`;
  return t;
}

/** Ignores a click on the same side and price within 350 ms of the previous one. */
export class ClickGuard {
  private last: { side: Side; price: number; time: number } | null = null;
  accept(side: Side, price: number, now: number): boolean {
    const l = this.last;
    if (l && l.side === side && l.price === price && now - l.time < CLICK_GUARD_MS) return false;
    this.last = { side, price, time: now };
    return true;
  }
}
