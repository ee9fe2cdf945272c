// What the figure rules of the program's overlay types share: a rule takes pixel points, the
// points' prices and bar indexes and the overlay's extra data, and gives the library's
// figures. Here are that context, the number formats and the builders of lines, rectangles,
// dots and texts; the drawing tools' rules are in toolFigures.ts, the program's own marks in
// markFigures.ts, and overlays.ts registers them with the library.
import type { OverlayFigure } from 'klinecharts';

export interface Px {
  x: number;
  y: number;
}

export interface PointData {
  value?: number;
  dataIndex?: number;
  timestamp?: number;
}

export interface FigureContext<E = Record<string, unknown>> {
  /** Pixel positions of the placed points. */
  coords: readonly Px[];
  points: readonly PointData[];
  /** The pane's size. */
  width: number;
  height: number;
  extend: E;
  /** Pixel height of a price on the pane (linear between the placed points when absent). */
  yOf?: (value: number) => number;
  /** What lies over the pane on the page, in its pixels (asked only by rules that write words). */
  covered?: () => ReadonlyArray<{ left: number; top: number; right: number; bottom: number }>;
}

export type FigureRule<E = Record<string, unknown>> = (ctx: FigureContext<E>) => OverlayFigure[];

export const FONT = 'Inter, system-ui, -apple-system, sans-serif';
export const UP = '#26a69a';
export const DOWN = '#ef5350';
const TOOL_DOT = '#42a5f5';

// ---- numbers ----------------------------------------------------------------------------

/** Decimals of the measuring tools: 2 from a magnitude of 100, 3 from 1, else 5. */
export function measureDecimals(ref: number): number {
  const a = Math.abs(ref);
  return a >= 100 ? 2 : a >= 1 ? 3 : 5;
}

export const signed = (v: number, decimals: number): string => `${v >= 0 ? '+' : ''}${v.toFixed(decimals)}`;

export const grouped = (v: number, decimals: number): string =>
  v.toLocaleString('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });

export const val = (p: PointData | undefined): number =>
  typeof p?.value === 'number' && Number.isFinite(p.value) ? p.value : 0;

// ---- figure builders -------------------------------------------------------------------

export const line = (coordinates: Px[], color: string, size = 1, dashed?: number[], ignore = true): OverlayFigure => ({
  type: 'line',
  attrs: { coordinates },
  styles: { style: dashed ? 'dashed' : 'solid', dashedValue: dashed ?? [2, 2], color, size, smooth: false },
  ignoreEvent: ignore,
});

export const rectFig = (
  a: Px,
  b: Px,
  fill: string,
  border: string | null,
  ignore = true,
  borderSize = 1,
): OverlayFigure => ({
  type: 'rect',
  attrs: { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) },
  styles: border
    ? { style: 'stroke_fill', color: fill, borderColor: border, borderSize, borderStyle: 'solid', borderRadius: 0 }
    : { style: 'fill', color: fill, borderSize: 0, borderRadius: 0 },
  ignoreEvent: ignore,
});

export const dot = (p: Px, color: string, r = 3, ignore = true): OverlayFigure => ({
  type: 'circle',
  attrs: { x: p.x, y: p.y, r },
  styles: { style: 'fill', color },
  ignoreEvent: ignore,
});

export interface TextOpts {
  align?: CanvasTextAlign;
  baseline?: CanvasTextBaseline;
  color: string;
  size: number;
  weight?: string | number;
  background?: string;
  pad?: [number, number, number, number];
  radius?: number;
  family?: string;
}

export function text(x: number, y: number, t: string, o: TextOpts): OverlayFigure {
  const [pl, pr, pt, pb] = o.pad ?? [0, 0, 0, 0];
  return {
    type: 'text',
    attrs: { x, y, text: t, align: o.align ?? 'left', baseline: o.baseline ?? 'alphabetic' },
    styles: {
      style: 'fill',
      color: o.color,
      size: o.size,
      family: o.family ?? FONT,
      weight: o.weight ?? 'normal',
      backgroundColor: o.background ?? 'transparent',
      borderSize: 0,
      borderColor: 'transparent',
      borderRadius: o.radius ?? 0,
      paddingLeft: pl,
      paddingRight: pr,
      paddingTop: pt,
      paddingBottom: pb,
    },
    ignoreEvent: true,
  };
}

/** The dots shown at each placed point while a tool has only part of its points. */
export const toolDots = (coords: readonly Px[]): OverlayFigure[] => coords.map((c) => dot(c, TOOL_DOT));

/** A colour at an opacity, for fills: hex and rgb() forms; any other form is kept as it is. */
export function withAlpha(color: string, alpha: number): string {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
    const n = parseInt(h, 16);
    return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`;
  }
  const rgb = /^rgba?\(([^,]+),([^,]+),([^,)]+)/i.exec(color.trim());
  if (rgb) return `rgba(${rgb[1].trim()},${rgb[2].trim()},${rgb[3].trim()},${alpha})`;
  return color;
}

/** A y for a price: the pane's conversion, or linear through the first two points. */
export function yFor(ctx: FigureContext<unknown>): (v: number) => number {
  if (ctx.yOf) return ctx.yOf;
  const [a, b] = ctx.coords;
  const va = val(ctx.points[0]);
  const vb = val(ctx.points[1]);
  if (!a || !b || va === vb) return () => a?.y ?? 0;
  return (v) => a.y + ((v - va) / (vb - va)) * (b.y - a.y);
}
