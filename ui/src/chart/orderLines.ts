// The arithmetic of the order lines over a chart: snapping to the tick and the step, the
// words on a line, what a fill would realize against the open position, where the editor
// and the pop-ups open, the quantity grid, applying the editor and the quantity pop-up
// through the router's checks, and the gate that coalesces router notifications into one
// render per 100 ms.

import type { NetPosition, PricedOrder } from '../trading/orders';
import { entryKind, type OrderKind } from '../trading/paper';
import type { Side } from '../trading/risk';

/** Rounds to the increment, without binary residue: 0.1 + 0.2 on 0.1 gives 0.3. */
export function snap(value: number, inc: number | undefined): number {
  const i = typeof inc === 'number' && Number.isFinite(inc) && inc > 0 ? inc : 0;
  if (!i) return value;
  const n = Math.round(value / i) * i;
  return Number(n.toFixed(decimalsOf(i)));
}

/** Decimals of an increment: 2 when missing; 1e-7 → 7; 0.25 → 2; 1 → 0. */
export function decimalsOf(inc: unknown): number {
  if (typeof inc !== 'number' || !Number.isFinite(inc) || inc <= 0) return 2;
  const s = String(inc);
  const e = /e-(\d+)$/.exec(s);
  if (e) {
    const mant = s.slice(0, s.indexOf('e'));
    const dot = mant.indexOf('.');
    return (dot < 0 ? 0 : mant.length - dot - 1) + Number(e[1]);
  }
  const dot = s.indexOf('.');
  return dot < 0 ? 0 : s.length - dot - 1;
}

export const fmtInc = (v: number, inc: unknown): string => v.toFixed(decimalsOf(inc));

/** "+$123" or "-$45": whole dollars, no separators. */
export function fmtResult(v: number): string {
  return `${v < 0 ? '-' : '+'}$${Math.abs(Math.round(v))}`;
}

/** The words a line shows for an order's side and kind. */
export const sideWord = (s: string) => (s === 'sell' ? 'SELL' : 'BUY');
export const kindWord = (k: string) => (k === 'stop' ? 'Stop' : 'Limit');

/** What a fill of side × qty at price would realize against the open position, or undefined. */
export function projection(pos: NetPosition, side: Side, qty: number, price: number, pv: number): number | undefined {
  if (!pos.qty || !(pos.avg > 0)) return undefined;
  const exit: Side = pos.qty > 0 ? 'sell' : 'buy';
  if (side !== exit) return undefined;
  const closed = Math.min(qty, Math.abs(pos.qty));
  const per = pos.qty > 0 ? price - pos.avg : pos.avg - price;
  return per * closed * pv;
}

/** What an exit attached to a resting entry would realize if both fill. */
export function exitProjection(entry: { side: Side; qty: number; price: number }, exit: number, pv: number): number {
  return (entry.side === 'buy' ? exit - entry.price : entry.price - exit) * entry.qty * pv;
}

/** A line is drawn when its height is finite and inside the container by a 12 px margin. */
export function visibleY(y: number | null | undefined, height: number): y is number {
  if (typeof y !== 'number' || !Number.isFinite(y)) return false;
  if (!(height > 0)) return true;
  return y >= 12 && y <= height - 12;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Height a row's widget takes on the pane, with a pixel between two. */
export const WIDGET_PITCH = 22;
/** Half a widget's height: a widget moved further than this no longer crosses its line, and is tied to it. */
export const HALF_WIDGET_PX = 10;

/** A rectangle of the overlay (px) that order widgets keep clear of: the quick-trade box. */
export interface Keepout {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** One row's widget as drawn: its line's height, the edge it hangs from by default, its width. */
export interface WidgetRow {
  y: number;
  /** "left": from the plot's left edge (the position); "right": ending before the axis gap. */
  side: 'left' | 'right';
  width: number;
  /**
   * Its widths with fewer parts shown, most first (the exit grips folded away, then the
   * projected result too): where the whole widget finds no room on its line, a folded one may.
   */
  folded?: readonly number[];
  /**
   * The room (px) the note of its line's price takes beside it, written where it must lie out
   * of reach of its line or with its tie out of sight.
   */
  mark?: number;
}

/**
 * Where a row's widget goes: down from its line by `dy`, and starting at `left` when moved along
 * it; `fold` says how many of its folded forms it steps down (0: whole).
 */
export interface WidgetPlace {
  dy: number;
  left: number | null;
  fold: number;
  /** Out of reach of its line or with its tie unseen: it writes where its line is and its price. */
  far: boolean;
}

/** The widgets' default places, as the style sheet draws them (orderLines.css). */
const AXIS_GAP_PX = 56;
const POSITION_LEFT_PX = 10;
const NARROW_PLOT_PX = 320;
const NARROW_LEFT_PX = 4;
/** Room kept between a moved widget and what it moved off, and before the price axis. */
const CLEAR_PX = 6;
/** Where a widget's tie runs across it, dot included (the .oline-tie rule in orderLines.css). */
const TIE_FROM_PX = 5;
const TIE_TO_PX = 13;
/** The furthest a tied widget's middle lies from its line and still reads as its line's. */
export const REACH_PX = 90;

/**
 * The plot a widget stays inside: its width and the price axis's (widgets end left of the
 * axis) and, when known, the price pane's top and bottom edges (the time axis starts below).
 */
export interface WidgetPlot {
  width: number;
  axis: number;
  top?: number;
  bottom?: number;
}

const meets = (a: Keepout, b: Keepout) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/**
 * Where each row's widget goes so that none covers another and none lies under a keep-out
 * (the quick-trade box, the chart's header, the price readout, the legend, the news badge),
 * over the price axis or past the plot's left edge, while each stays on its own line: a trader
 * reads the price beside a widget as its price. A widget that meets something moves along its
 * line to the nearest free place between the plot's left edge and the price axis, whole where
 * it fits, else folded. Only where its line has no room at all does it leave the line, drawn
 * tied to it: below, as little as it must, or above where there is no room below, with its tie
 * in sight (over nothing that hides it) where any such place exists. `texts` are kept clear of
 * too but hide no tie (the readout's words, drawn on the chart without a background). A tied
 * widget keeps off the other lines' heights and the last price's (`last`). One that finds no
 * place near its line with its tie in sight is marked `far`: it writes its line's price beside
 * it, in the room its row's `mark` asks for. One place per row, in the given order.
 */
export function placeWidgets(
  rows: readonly WidgetRow[],
  plot: WidgetPlot,
  keepouts: readonly Keepout[],
  pitch: number = WIDGET_PITCH,
  texts: readonly Keepout[] = [],
  last?: number,
): WidgetPlace[] {
  const out: WidgetPlace[] = rows.map(() => ({ dy: 0, left: null, fold: 0, far: false }));
  const order = rows.map((_, i) => i).sort((a, b) => rows[a].y - rows[b].y || a - b);
  const maxRight = plot.width - plot.axis - CLEAR_PX;
  const top = plot.top ?? -Infinity;
  const bottom = plot.bottom ?? Infinity;
  const half = pitch / 2;
  const taken: Keepout[] = [...keepouts];
  const hiding: Keepout[] = [...keepouts];
  const ties: Keepout[] = [];
  const lines = [...rows.map((r) => r.y), ...(last === undefined ? [] : [last])];
  const rect = (left: number, width: number, at: number) => ({
    left,
    top: at - half,
    right: left + width,
    bottom: at + half,
  });
  // Widgets that can stay across their own lines are placed first: one that must leave its
  // line never takes another line's own place.
  const later: number[] = [];
  for (const pass of [0, 1] as const)
    for (const i of pass === 0 ? order : later) {
      if (!placeRow(i, pass === 0)) later.push(i);
    }
  return out;

  /** Places row `i`; in the first pass only across its own line, answering whether it was. */
  function placeRow(i: number, onLine: boolean): boolean {
    const { y, side } = rows[i];
    const forms = [rows[i].width, ...(rows[i].folded ?? [])];
    // Off the line: just past each thing in the way, or against an edge of the plot.
    const heights = [
      y,
      top + half,
      bottom - half,
      ...[...taken, ...texts].flatMap((k) => [k.bottom + half, k.top - half]),
    ].filter((at) => at - half >= top && at + half <= bottom && (!onLine || Math.abs(at - y) <= HALF_WIDGET_PX));
    let best: { left: number; at: number; fold: number; home: number; far: boolean; rank: number[] } | null = null;
    forms.forEach((width, fold) => {
      const home =
        side === 'left'
          ? POSITION_LEFT_PX
          : plot.width <= NARROW_PLOT_PX
            ? NARROW_LEFT_PX
            : plot.width - plot.axis - AXIS_GAP_PX - width;
      // Never past the plot's left edge nor over the axis: a widget there is cut or covers prices.
      const fits = (left: number) => left >= NARROW_LEFT_PX && left + width <= maxRight;
      // Along the line: home, beside whatever is in the way, or at either end of the room.
      const lefts = [
        ...new Set([
          home,
          NARROW_LEFT_PX,
          // Room at the left edge for a tie that must pass this widget to a widget below it.
          NARROW_LEFT_PX + TIE_TO_PX + CLEAR_PX,
          maxRight - width,
          ...[...taken, ...texts].flatMap((k) => [k.right + CLEAR_PX, k.left - CLEAR_PX - width]),
          // Just past another widget's tie, so that both stay in sight.
          ...ties.map((t) => t.right + 2),
        ]),
      ].filter(fits);
      for (const at of heights)
        for (const left of lefts) {
          const r = rect(left, width, at);
          if (taken.some((k) => meets(r, k)) || texts.some((k) => meets(r, k))) continue;
          const dy = Math.abs(at - y);
          const tied = dy > HALF_WIDGET_PX;
          // A tie under another widget or under what lies over the chart is not seen (nor one
          // this widget would cover): the widget would read as the price it was moved to.
          const tie = {
            left: left + TIE_FROM_PX,
            right: left + TIE_TO_PX,
            top: Math.min(y, at),
            bottom: Math.max(y, at),
          };
          const hidden = (tied && hiding.some((k) => meets(tie, k))) || ties.some((t) => meets(r, t));
          // Nor beside another line (or the last price): it would read as that line's widget.
          const misread = tied && lines.some((l) => l !== y && l > at - half && l < at + half);
          // Out of reach or out of sight of its line, it writes its line's price beside it.
          const far = tied && (hidden || dy >= REACH_PX);
          const mark = far ? (rows[i].mark ?? 0) : 0;
          if (mark > 0) {
            const wide = rect(left, width + mark, at);
            if (!fits(left) || left + width + mark > maxRight) continue;
            if (taken.some((k) => meets(wide, k)) || texts.some((k) => meets(wide, k))) continue;
          }
          // On the line first, whole before folded (then by how far along it), still across
          // it next; then tied: a tie in sight first, below before above, nearest, least folded.
          const rank = [
            tied ? 1 : 0,
            tied ? 0 : fold,
            at === y ? 0 : 1,
            hidden ? 1 : 0,
            far ? 1 : 0,
            misread ? 1 : 0,
            tied && at < y ? 1 : 0,
            dy,
            fold,
            Math.abs(left - home),
          ];
          if (!best || less(rank, best.rank)) best = { left, at, fold, home, far, rank };
        }
    });
    let place: { left: number; at: number; fold: number; home: number; far: boolean };
    if (best) place = best;
    else if (onLine) return false;
    else {
      // Nowhere free (a plot too small for its widgets): on its line, its smallest form kept
      // inside the plot as far as it goes.
      const fold = forms.length - 1;
      const width = forms[fold];
      place = {
        fold,
        at: Math.min(Math.max(y, top + half), bottom - half),
        left: Math.max(NARROW_LEFT_PX, Math.min(maxRight - width, side === 'left' ? POSITION_LEFT_PX : maxRight)),
        home: NaN,
        far: false,
      };
    }
    out[i] = {
      dy: place.at - y,
      left: place.left === place.home ? null : place.left,
      fold: place.fold,
      far: place.far,
    };
    const placed = rect(place.left, forms[place.fold] + (place.far ? (rows[i].mark ?? 0) : 0), place.at);
    taken.push(placed);
    hiding.push(placed);
    const dy = place.at - y;
    if (Math.abs(dy) > HALF_WIDGET_PX)
      ties.push({
        left: place.left + TIE_FROM_PX,
        right: place.left + TIE_TO_PX,
        top: Math.min(y, place.at),
        bottom: Math.max(y, place.at),
      });
    return true;
  }
}

/** Whether rank `a` comes before rank `b`, compared item by item. */
function less(a: readonly number[], b: readonly number[]): boolean {
  for (let k = 0; k < a.length; k++) if (a[k] !== b[k]) return a[k] < b[k];
  return false;
}

/** The height of an order line's price tag on the axis. */
export const TAG_PX = 18;
/** The last-price tag's height when it cannot be measured (price and countdown). */
export const LAST_TAG_PX = 32;

/**
 * How far to move each order line's price tag from its line so that every tag stays
 * readable: none under the last-price tag (`last`, its centre and half height), none over
 * another. Tags above the last price move up, those below it down, each only as far as it
 * must; without a last-price tag they only spread downwards. One offset (px) per y.
 */
export function tagOffsets(
  ys: readonly number[],
  last: { y: number; half: number } | null,
  pitch: number = TAG_PX,
): number[] {
  const out = ys.map(() => 0);
  const byY = ys.map((_, i) => i).sort((a, b) => ys[a] - ys[b] || a - b);
  if (!last) {
    let below = -Infinity;
    for (const i of byY) {
      const at = Math.max(ys[i], below + pitch);
      out[i] = at - ys[i];
      below = at;
    }
    return out;
  }
  const clear = last.half + pitch / 2;
  // Above the last price, from it upwards.
  let above = last.y - clear;
  for (const i of [...byY].reverse()) {
    if (ys[i] > last.y) continue;
    const at = Math.min(ys[i], above);
    out[i] = at - ys[i];
    above = at - pitch;
  }
  let below = last.y + clear;
  for (const i of byY) {
    if (ys[i] <= last.y) continue;
    const at = Math.max(ys[i], below);
    out[i] = at - ys[i];
    below = at + pitch;
  }
  return out;
}

/** The context editor opens at the pointer, kept inside the container. */
export function editorAt(pointerX: number, pointerY: number, c: Box): { x: number; y: number } {
  const x = Math.max(8, Math.min(pointerX - c.left, c.width - 240));
  const below = c.top + c.height - pointerY;
  const y = below < 200 ? Math.max(8, pointerY - c.top - 200) : Math.max(8, pointerY - c.top - 8);
  return { x, y };
}

export const POPUPS = {
  qty: { w: 190, h: 256, shift: -70 },
  kind: { w: 120, h: 80, shift: 0 },
} as const;

/** A pop-up opens just below its button, or above it when it would not fit. */
export function popupAt(
  button: { left: number; top: number; bottom: number },
  c: Box,
  which: keyof typeof POPUPS,
): { x: number; y: number } {
  const { w, h, shift } = POPUPS[which];
  const x = Math.max(8, Math.min(button.left - c.left + shift, c.width - w - 8));
  let y = button.bottom - c.top + 6;
  if (y + h > c.height) y = Math.max(8, button.top - c.top - h - 6);
  return { x, y };
}

/** The quantity grid: 1, 5, 25, 100, 500 and 1000 steps. */
export function qtyGrid(step: number | undefined): number[] {
  const s = typeof step === 'number' && step > 0 ? step : 1;
  return [1, 5, 25, 100, 500, 1000].map((n) => snap(n * s, s));
}

// ---- applying edits -----------------------------------------------------------------------

/** What the overlay may do to orders: the router's checks and the paper broker's edits. */
export interface EditDeps {
  riskCheck(
    symbol: string,
    order: { side: Side; qty: number; kind: OrderKind; price: number },
    ctx: { positionQty: number; mark?: number },
  ): boolean;
  repriceCheck(symbol: string, id: string, price: number): boolean;
  updateOrder(id: string, price: number, kind: OrderKind): unknown;
  updateOrderQty(id: string, qty: number): unknown;
  setTarget(symbol: string, price: number): unknown;
  setStop(symbol: string, price: number): unknown;
  /** The active paper account's position and mark: the context of a size check. */
  paperContext(symbol: string): { positionQty: number; mark?: number };
}

const positive = (text: string): number | undefined => {
  const n = Number(String(text).trim());
  return Number.isFinite(n) && n > 0 ? n : undefined;
};

export interface EditTarget {
  symbol: string;
  tick: number;
  step: number;
  /** The anchor bar's close, for choosing limit or stop. */
  anchorClose?: number;
}

/** Applies the context editor: a protective leg moves by price; an entry checks size or price first. */
export function applyEditor(o: PricedOrder, priceText: string, sizeText: string, t: EditTarget, d: EditDeps): void {
  const typed = positive(priceText);
  const price = typed !== undefined ? snap(typed, t.tick) : o.price;
  if (o.oco !== undefined) {
    if (price === o.price) return;
    if (o.kind === 'limit') d.setTarget(t.symbol, price);
    else d.setStop(t.symbol, price);
    return;
  }
  const typedQty = positive(sizeText);
  const qty = typedQty !== undefined ? Math.max(t.step, snap(typedQty, t.step)) : o.qty;
  const kind = entryKind(o.side, price, t.anchorClose ?? price);
  const qtyChanged = qty !== o.qty;
  const priceChanged = price !== o.price || kind !== o.kind;
  if (!qtyChanged && !priceChanged) return;
  if (qtyChanged) {
    if (!d.riskCheck(t.symbol, { side: o.side, qty, kind, price }, d.paperContext(t.symbol))) return;
    d.updateOrderQty(o.id, qty);
    if (priceChanged) d.updateOrder(o.id, price, kind);
    return;
  }
  if (!d.repriceCheck(t.symbol, o.id, price)) return;
  d.updateOrder(o.id, price, kind);
}

/** Applies a quantity from the pop-up; answers the quantity now shown. */
export function applyQty(o: PricedOrder, want: number, t: EditTarget, d: EditDeps): number {
  if (!Number.isFinite(want) || want <= 0) return o.qty;
  const qty = Math.max(t.step, snap(want, t.step));
  if (qty === o.qty) return qty;
  if (!d.riskCheck(t.symbol, { side: o.side, qty, kind: o.kind, price: o.price }, d.paperContext(t.symbol)))
    return o.qty;
  d.updateOrderQty(o.id, qty);
  return qty;
}

// ---- the render gate --------------------------------------------------------------------------

export interface GateTimers {
  set(fn: () => void, ms: number): unknown;
  clear(h: unknown): void;
}

const realTimers: GateTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const RENDER_MS = 100;

/**
 * Coalesces notifications: the first schedules one render RENDER_MS later and the rest of
 * that window join it, so a burst costs at most one render per window.
 */
export function renderGate(render: () => void, timers: GateTimers = realTimers): { poke(): void; close(): void } {
  let handle: unknown = null;
  let closed = false;
  return {
    poke() {
      if (closed || handle !== null) return;
      handle = timers.set(() => {
        handle = null;
        if (!closed) render();
      }, RENDER_MS);
    },
    close() {
      closed = true;
      if (handle !== null) timers.clear(handle);
      handle = null;
    },
  };
}
