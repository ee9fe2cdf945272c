// The figure rules of the program's overlay types: pixel points, the points' prices and bar
// indexes and the overlay's extra data in, the library's figures out. Pure functions, so
// each drawing is tested without a canvas; overlays.ts registers them with the library.
import type { OverlayFigure } from 'klinecharts';
import { profileColor, type VolumeProfile } from '../indicators/profile';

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
}

export type FigureRule<E = Record<string, unknown>> = (ctx: FigureContext<E>) => OverlayFigure[];

export const FONT = 'Inter, system-ui, -apple-system, sans-serif';
const UP = '#26a69a';
const DOWN = '#ef5350';
const TOOL_DOT = '#42a5f5';

// ---- numbers ----------------------------------------------------------------------------

/** Decimals of the measuring tools: 2 from a magnitude of 100, 3 from 1, else 5. */
export function measureDecimals(ref: number): number {
  const a = Math.abs(ref);
  return a >= 100 ? 2 : a >= 1 ? 3 : 5;
}

export const signed = (v: number, decimals: number): string => `${v >= 0 ? '+' : ''}${v.toFixed(decimals)}`;

const grouped = (v: number, decimals: number): string =>
  v.toLocaleString('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });

const val = (p: PointData | undefined): number =>
  typeof p?.value === 'number' && Number.isFinite(p.value) ? p.value : 0;

// ---- figure builders -------------------------------------------------------------------

const line = (coordinates: Px[], color: string, size = 1, dashed?: number[], ignore = true): OverlayFigure => ({
  type: 'line',
  attrs: { coordinates },
  styles: { style: dashed ? 'dashed' : 'solid', dashedValue: dashed ?? [2, 2], color, size, smooth: false },
  ignoreEvent: ignore,
});

const rectFig = (a: Px, b: Px, fill: string, border: string | null, ignore = true, borderSize = 1): OverlayFigure => ({
  type: 'rect',
  attrs: { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) },
  styles: border
    ? { style: 'stroke_fill', color: fill, borderColor: border, borderSize, borderStyle: 'solid', borderRadius: 0 }
    : { style: 'fill', color: fill, borderSize: 0, borderRadius: 0 },
  ignoreEvent: ignore,
});

const dot = (p: Px, color: string, r = 3, ignore = true): OverlayFigure => ({
  type: 'circle',
  attrs: { x: p.x, y: p.y, r },
  styles: { style: 'fill', color },
  ignoreEvent: ignore,
});

interface TextOpts {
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

function text(x: number, y: number, t: string, o: TextOpts): OverlayFigure {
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
const toolDots = (coords: readonly Px[]): OverlayFigure[] => coords.map((c) => dot(c, TOOL_DOT));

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
function yFor(ctx: FigureContext<unknown>): (v: number) => number {
  if (ctx.yOf) return ctx.yOf;
  const [a, b] = ctx.coords;
  const va = val(ctx.points[0]);
  const vb = val(ctx.points[1]);
  if (!a || !b || va === vb) return () => a?.y ?? 0;
  return (v) => a.y + ((v - va) / (vb - va)) * (b.y - a.y);
}

// ---- the measuring tools ---------------------------------------------------------------

const LABEL = (bg: string): TextOpts => ({
  align: 'center',
  baseline: 'bottom',
  color: '#0b0e13',
  size: 11,
  background: bg,
  pad: [5, 5, 2, 2],
  radius: 3,
});

export interface Measure {
  diff: number;
  pct: number;
  bars: number;
}

export function measure(p1: PointData, p2: PointData): Measure {
  const a = val(p1);
  const diff = val(p2) - a;
  const bars = Math.abs((p2.dataIndex ?? 0) - (p1.dataIndex ?? 0));
  return { diff, pct: a === 0 ? 0 : (diff / a) * 100, bars };
}

export function measureText(p1: PointData, p2: PointData): string {
  const m = measure(p1, p2);
  return `${signed(m.diff, measureDecimals(val(p1)))} (${signed(m.pct, 2)}%) · ${m.bars} bars`;
}

export function rangeText(p1: PointData, p2: PointData): string {
  const m = measure(p1, p2);
  return `${signed(m.diff, measureDecimals(val(p1)))} (${signed(m.pct, 2)}%)`;
}

export const measureTool: FigureRule = ({ coords, points }) => {
  if (coords.length < 2) return toolDots(coords);
  const [a, b] = coords;
  const up = val(points[1]) - val(points[0]) >= 0;
  const col = up ? UP : DOWN;
  const fill = up ? 'rgba(38,166,154,0.15)' : 'rgba(239,83,80,0.15)';
  return [
    rectFig(a, b, fill, col, false),
    line([a, b], col, 1, [4, 4], false),
    text((a.x + b.x) / 2, Math.min(a.y, b.y) - 6, measureText(points[0], points[1]), LABEL(col)),
  ];
};

export const priceRange: FigureRule = ({ coords, points }) => {
  if (coords.length < 2) return toolDots(coords);
  const [a, b] = coords;
  const up = val(points[1]) - val(points[0]) >= 0;
  const col = up ? UP : DOWN;
  const fill = up ? 'rgba(38,166,154,0.13)' : 'rgba(239,83,80,0.13)';
  const left = Math.min(a.x, b.x);
  let right = Math.max(a.x, b.x);
  if (right - left < 30) right = left + 90;
  return [
    rectFig({ x: left, y: a.y }, { x: right, y: b.y }, fill, col, false),
    line(
      [
        { x: left, y: a.y },
        { x: right, y: a.y },
      ],
      col,
      1,
      undefined,
      false,
    ),
    line(
      [
        { x: left, y: b.y },
        { x: right, y: b.y },
      ],
      col,
      1,
      undefined,
      false,
    ),
    text((left + right) / 2, Math.min(a.y, b.y) - 6, rangeText(points[0], points[1]), LABEL(col)),
  ];
};

// ---- position tools --------------------------------------------------------------------

export interface PositionExtend {
  dir?: number;
  hover?: boolean;
}

const direction = (e: PositionExtend | undefined): 1 | -1 => (e?.dir === -1 ? -1 : 1);

/** The points of a finished position drawing: [entry, stop, target], one to one. */
export function completePosition(points: readonly PointData[], dir: number): PointData[] {
  const d = dir === -1 ? -1 : 1;
  const entry = val(points[0]);
  let s = Math.abs(val(points[1]) - entry);
  if (s === 0) s = Math.max(Math.abs(entry) * 0.005, 0.000001);
  const first = points[0];
  const second = points[1];
  return [
    { ...first, value: entry },
    { timestamp: first.timestamp, dataIndex: first.dataIndex, value: entry - d * s },
    { timestamp: second.timestamp, dataIndex: second.dataIndex, value: entry + d * s },
  ];
}

export function positionLabel(entry: number, risk: number, reward: number): string {
  const dec = measureDecimals(entry);
  const rr = risk === 0 ? 0 : reward / risk;
  return `R:R ${rr.toFixed(2)} · risk ${risk.toFixed(dec)} · reward ${reward.toFixed(dec)}`;
}

/** A close estimate of a text's width in the overlays' font, without a canvas. */
export const approxTextWidth = (t: string, size: number): number => t.length * size * 0.56;

export const positionBox: FigureRule<PositionExtend> = ({ coords, points, extend, width }) => {
  if (coords.length < 2) return toolDots(coords);
  const d = direction(extend);
  const entry = coords[0];
  const E = val(points[0]);
  let targetY: number;
  let stopY: number;
  let risk: number;
  let reward: number;
  let showLabel: boolean;
  if (coords.length >= 3) {
    stopY = coords[1].y;
    targetY = coords[2].y;
    risk = Math.abs(E - val(points[1]));
    reward = Math.abs(val(points[2]) - E);
    showLabel = extend?.hover === true;
  } else {
    const dist = Math.abs(coords[1].y - entry.y);
    // Pixels grow downward: a long's target lies above the entry.
    targetY = entry.y - d * dist;
    stopY = entry.y + d * dist;
    risk = reward = Math.abs(val(points[1]) - E);
    showLabel = true;
  }
  const xs = coords.map((c) => c.x);
  const left = Math.min(...xs);
  let right = Math.max(...xs);
  if (right - left < 30) right = left + 90;
  const figs: OverlayFigure[] = [
    rectFig({ x: left, y: entry.y }, { x: right, y: targetY }, 'rgba(38,166,154,0.15)', null, false),
    rectFig({ x: left, y: entry.y }, { x: right, y: stopY }, 'rgba(239,83,80,0.15)', null, false),
    line(
      [
        { x: left, y: entry.y },
        { x: right, y: entry.y },
      ],
      '#b2b5be',
      1,
      undefined,
      false,
    ),
  ];
  if (showLabel) {
    const top = Math.min(entry.y, targetY, stopY);
    const label = positionLabel(E, risk, reward);
    // Kept inside the pane when the drawing sits near its right edge.
    const x = Math.max(0, Math.min(left + 4, width - approxTextWidth(label, 11) - 10 - 4));
    figs.push(
      text(x, top - 4, label, {
        baseline: 'bottom',
        color: '#e6e9ef',
        size: 11,
        background: 'rgba(18,20,26,0.88)',
        pad: [5, 5, 2, 2],
        radius: 3,
      }),
    );
  }
  return figs;
};

// ---- lines and Fibonacci ---------------------------------------------------------------

export const arrowLine: FigureRule = ({ coords }) => {
  const col = '#e0a23b';
  if (coords.length < 2) return coords.slice(0, 1).map((c) => dot(c, col));
  const [a, b] = coords;
  const ang = Math.atan2(b.y - a.y, b.x - a.x);
  const back = (da: number): Px => ({ x: b.x - 11 * Math.cos(ang + da), y: b.y - 11 * Math.sin(ang + da) });
  return [
    line([a, b], col, 2, undefined, false),
    {
      type: 'polygon',
      attrs: { coordinates: [b, back(0.42), back(-0.42)] },
      styles: { style: 'fill', color: col },
      ignoreEvent: false,
    },
  ];
};

export const FIB_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1] as const;
export const FIB_EXT_LEVELS = [0, 0.382, 0.618, 1, 1.382, 1.618, 2.618] as const;

export const fibRetracement: FigureRule = (ctx) => {
  const { coords, points, width } = ctx;
  if (coords.length < 2) return toolDots(coords);
  const p1 = val(points[0]);
  const p2 = val(points[1]);
  if (p1 === p2) return [];
  const y = yFor(ctx);
  const left = Math.min(coords[0].x, coords[1].x);
  const dec = measureDecimals(p2);
  const figs: OverlayFigure[] = [];
  for (const lv of FIB_LEVELS) {
    const price = p1 + lv * (p2 - p1);
    const ly = y(price);
    figs.push(
      line(
        [
          { x: left, y: ly },
          { x: width, y: ly },
        ],
        '#4c9aff',
        1,
        undefined,
        false,
      ),
    );
    figs.push(
      text(width - 4, ly - 2, `${grouped(price, dec)} (${(lv * 100).toFixed(1)}%)`, {
        align: 'right',
        baseline: 'bottom',
        color: '#4c9aff',
        size: 10,
      }),
    );
  }
  figs.push(line([coords[0], coords[1]], '#6b7280', 1, [3, 3], false));
  return figs;
};

export const fibExtension: FigureRule = (ctx) => {
  const { coords, points, width } = ctx;
  if (coords.length < 3) return toolDots(coords);
  const p1 = val(points[0]);
  const p2 = val(points[1]);
  const p3 = val(points[2]);
  if (p1 === p2) return [];
  const y = ctx.yOf ?? ((v: number) => coords[0].y + ((v - p1) / (p2 - p1)) * (coords[1].y - coords[0].y));
  const dec = measureDecimals(p3);
  const figs: OverlayFigure[] = [];
  for (const lv of FIB_EXT_LEVELS) {
    const price = p3 + lv * (p2 - p1);
    const ly = y(price);
    figs.push(
      line(
        [
          { x: coords[2].x, y: ly },
          { x: width, y: ly },
        ],
        '#f0b429',
        1,
        undefined,
        false,
      ),
    );
    figs.push(
      text(width - 4, ly - 2, `${lv} (${price.toFixed(dec)})`, {
        align: 'right',
        baseline: 'bottom',
        color: '#c9a227',
        size: 10,
      }),
    );
  }
  figs.push(line([coords[0], coords[1]], '#6b7280', 1, [3, 3], false));
  figs.push(line([coords[1], coords[2]], '#6b7280', 1, [3, 3], false));
  return figs;
};

export const pitchfork: FigureRule = ({ coords, width }) => {
  const col = '#ab47bc';
  if (coords.length < 3) return toolDots(coords);
  const [p1, p2, p3] = coords;
  const mid = { x: (p2.x + p3.x) / 2, y: (p2.y + p3.y) / 2 };
  const dx = mid.x - p1.x;
  const dy = mid.y - p1.y;
  const vertical = Math.abs(dx) < 0.001;
  // Where a line through `from` along the median meets the right edge; a vertical median
  // has no such point, so its lines end where they start.
  const reach = (from: Px): Px => (vertical ? from : { x: width, y: from.y + ((width - from.x) / dx) * dy });
  return [
    line([p1, vertical ? mid : reach(p1)], col, 1.5, undefined, false),
    line([p2, reach(p2)], col, 1, undefined, false),
    line([p3, reach(p3)], col, 1, undefined, false),
    line([p2, p3], col, 1, undefined, false),
  ];
};

// ---- shapes ----------------------------------------------------------------------------

const SHAPE = '#42a5f5';
const SHAPE_FILL = 'rgba(66,165,245,0.12)';

export const rect: FigureRule = ({ coords }) => {
  if (coords.length < 2) return toolDots(coords);
  return [rectFig(coords[0], coords[1], SHAPE_FILL, SHAPE, false)];
};

export const circle: FigureRule = ({ coords }) => {
  if (coords.length < 2) return toolDots(coords);
  const [c, e] = coords;
  return [
    {
      type: 'circle',
      attrs: { x: c.x, y: c.y, r: Math.hypot(e.x - c.x, e.y - c.y) },
      styles: { style: 'stroke_fill', color: SHAPE_FILL, borderColor: SHAPE, borderSize: 1 },
      ignoreEvent: false,
    },
  ];
};

// ---- the program's marks ---------------------------------------------------------------

export interface MarkExtend {
  color?: string;
  position?: 'above' | 'below';
  text?: string;
}

/**
 * One triangle per point (a script's shape record is one overlay with a point per mark);
 * points outside the pane's width draw nothing, so a long record costs little per frame.
 */
export const lodeMark: FigureRule<MarkExtend> = ({ coords, extend, width }) => {
  const color = extend?.color ?? '#f0b429';
  const above = extend?.position === 'above';
  const out: OverlayFigure[] = [];
  for (const p of coords) {
    if (width > 0 && (p.x < -8 || p.x > width + 8)) continue;
    const c = above ? p.y - 11 : p.y + 11;
    const pts = above
      ? [
          { x: p.x, y: c + 4 },
          { x: p.x - 4, y: c - 4 },
          { x: p.x + 4, y: c - 4 },
        ]
      : [
          { x: p.x, y: c - 4 },
          { x: p.x - 4, y: c + 4 },
          { x: p.x + 4, y: c + 4 },
        ];
    out.push({ type: 'polygon', attrs: { coordinates: pts }, styles: { style: 'fill', color }, ignoreEvent: true });
  }
  return out;
};

export interface BoxExtend {
  color?: string;
  opacity?: number;
}

export const lodeBox: FigureRule<BoxExtend> = ({ coords, extend }) => {
  if (coords.length < 2) return [];
  const [a, b] = coords;
  const color = extend?.color ?? '#42a5f5';
  const opacity = typeof extend?.opacity === 'number' ? extend.opacity : 0.12;
  if (Math.abs(a.y - b.y) <= 2) {
    const y = (a.y + b.y) / 2;
    return [
      line(
        [
          { x: Math.min(a.x, b.x), y },
          { x: Math.max(a.x, b.x), y },
        ],
        color,
      ),
    ];
  }
  if (Math.abs(a.x - b.x) <= 2) {
    const x = (a.x + b.x) / 2;
    return [
      line(
        [
          { x, y: Math.min(a.y, b.y) },
          { x, y: Math.max(a.y, b.y) },
        ],
        color,
      ),
    ];
  }
  if (opacity === 0) return [rectFig(a, b, 'transparent', color)];
  return [rectFig(a, b, withAlpha(color, opacity), null)];
};

export interface LabelExtend {
  text?: string;
  color?: string;
  position?: 'above' | 'below';
}

export const lodeLabel: FigureRule<LabelExtend> = ({ coords, extend }) => {
  const p = coords[0];
  if (!p) return [];
  const below = extend?.position === 'below';
  return [
    text(p.x, below ? p.y + 12 : p.y - 10, String(extend?.text ?? ''), {
      align: 'center',
      baseline: 'middle',
      color: '#10141a',
      size: 11,
      weight: 'bold',
      background: extend?.color ?? '#e8eaed',
      pad: [5, 5, 3, 3],
      radius: 3,
    }),
  ];
};

export type TableCorner = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';

export interface TableExtend {
  rows?: ReadonlyArray<ReadonlyArray<string | number | null | undefined>>;
  corner?: TableCorner;
  color?: string;
}

export const lodeTable: FigureRule<TableExtend> = ({ width, height, extend }) => {
  const rows = Array.isArray(extend?.rows) ? extend.rows : [];
  const w = 152;
  const h = rows.length * 16 + 16;
  const corner = extend?.corner ?? 'top-left';
  const left = corner.endsWith('right') ? width - 8 - w : 8;
  const top = corner.startsWith('bottom') ? height - 8 - h : 8;
  const figs: OverlayFigure[] = [
    {
      type: 'rect',
      attrs: { x: left, y: top, width: w, height: h },
      styles: {
        style: 'stroke_fill',
        color: 'rgba(13, 17, 23, 0.85)',
        borderColor: 'rgba(255, 255, 255, 0.12)',
        borderSize: 1,
        borderRadius: 4,
      },
      ignoreEvent: true,
    },
  ];
  rows.forEach((row, i) => {
    const y = top + 8 + i * 16;
    const first = String(row?.[0] ?? '');
    const second = row?.[1];
    if (second !== undefined && second !== null) {
      figs.push(text(left + 10, y, first, { baseline: 'top', color: '#8a909c', size: 11 }));
      const c = typeof row[2] === 'string' && row[2] ? row[2] : (extend?.color ?? '#d1d4dc');
      figs.push(text(left + w - 10, y, String(second), { align: 'right', baseline: 'top', color: c, size: 11 }));
    } else {
      figs.push(text(left + 10, y, first, { baseline: 'top', color: '#e8eaed', size: 11, weight: 'bold' }));
    }
  });
  return figs;
};

export interface ProfileExtend {
  profile?: VolumeProfile;
  anchor?: 'session';
}

export const volumeProfile: FigureRule<ProfileExtend> = (ctx) => {
  const { coords, width, extend } = ctx;
  const p = extend?.profile;
  if (!p || coords.length < 2 || !(p.maxVol > 0)) return [];
  const y = ctx.yOf ?? yFor({ ...ctx, points: [{ value: p.hi }, { value: p.lo }] });
  const binH = (p.hi - p.lo) / p.nBins;
  const binPx = Math.abs(y(p.lo + binH) - y(p.lo));
  const barH = Math.max(1, binPx - 0.5);
  const session = extend?.anchor === 'session' || p.anchor === 'session';
  const L = session ? Math.max(6, 0.9 * Math.abs(coords[1].x - coords[0].x)) : 0.32 * width;
  const figs: OverlayFigure[] = [];
  p.bins.forEach((v, i) => {
    if (!(v > 0)) return;
    const len = Math.max(1, (v / p.maxVol) * L);
    const cy = y(p.lo + (i + 0.5) * binH);
    const x = session ? coords[0].x : width - len;
    figs.push({
      type: 'rect',
      attrs: { x, y: cy - barH / 2, width: len, height: barH },
      styles: { style: 'fill', color: profileColor(p, i), borderSize: 0 },
      ignoreEvent: true,
    });
  });
  return figs;
};

export interface FlowExtend {
  r?: number;
  color?: string;
  border?: string;
  label?: string;
}

export const flowMark: FigureRule<FlowExtend> = ({ coords, extend }) => {
  const p = coords[0];
  if (!p) return [];
  const r = typeof extend?.r === 'number' && extend.r > 0 ? extend.r : 4;
  const figs: OverlayFigure[] = [dot(p, extend?.color ?? '#8a909c', r)];
  if (extend?.border) {
    figs.push({
      type: 'circle',
      attrs: { x: p.x, y: p.y, r },
      styles: { style: 'stroke', color: 'transparent', borderColor: extend.border, borderSize: 1.5 },
      ignoreEvent: true,
    });
  }
  if (extend?.label) {
    const size = Math.min(12, Math.max(9, r * 0.55));
    const family =
      typeof document !== 'undefined' && document.body ? getComputedStyle(document.body).fontFamily || FONT : FONT;
    figs.push(
      text(p.x, p.y, String(extend.label), {
        align: 'center',
        baseline: 'middle',
        color: '#e7eaf0',
        size,
        weight: 600,
        family,
      }),
    );
  }
  return figs;
};

export const lodeEvent: FigureRule<{ color?: string }> = ({ coords, height, extend }) => {
  const p = coords[0];
  if (!p) return [];
  const y = height - 14;
  return [
    {
      key: 'hit',
      type: 'circle',
      attrs: { x: p.x, y, r: 9 },
      styles: { style: 'fill', color: 'rgba(0,0,0,0)' },
      ignoreEvent: false,
    },
    dot({ x: p.x, y }, extend?.color ?? '#8a909c', 4),
  ];
};

export const lodeForecast: FigureRule<{ real?: boolean }> = ({ coords, extend }) => {
  if (coords.length < 2) return [];
  return [line([...coords], extend?.real ? '#42a5f5' : '#6b7280', 1.5, [4, 4])];
};

export const alertLine: FigureRule<{ status?: string; label?: string }> = ({ coords, width, extend }) => {
  const p = coords[0];
  if (!p) return [];
  const col = extend?.status === 'triggered' ? '#7a8296' : '#e0a23b';
  return [
    line(
      [
        { x: 0, y: p.y },
        { x: width, y: p.y },
      ],
      col,
      1,
      [4, 3],
    ),
    text(width - 4, p.y - 8, String(extend?.label ?? ''), { align: 'right', baseline: 'bottom', color: col, size: 10 }),
  ];
};
