// The figure rules of the drawing tools the user places: the measuring tools, the position
// boxes, arrows, Fibonacci levels, the pitchfork and the plain shapes. Pure functions over
// a figure context (figures.ts), so each tool is tested without a canvas.
import type { OverlayFigure } from 'klinecharts';
import {
  DOWN,
  UP,
  dot,
  grouped,
  line,
  measureDecimals,
  rectFig,
  signed,
  text,
  toolDots,
  val,
  yFor,
  type FigureRule,
  type PointData,
  type Px,
  type TextOpts,
} from './figures';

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
