// The figure rules of the marks the program itself draws: a script's shapes, boxes, labels
// and tables, the volume profile, order-flow bubbles, event dots, the forecast path and
// alert lines. Pure functions over a figure context (figures.ts), tested without a canvas.
import type { OverlayFigure } from 'klinecharts';
import { profileColor, type VolumeProfile } from '../indicators/profile';
import { FONT, dot, line, rectFig, text, withAlpha, yFor, type FigureRule } from './figures';
import { measureText } from './textWidth';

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

/** The alert label's size and its room from the line. */
const ALERT_TEXT_PX = 10;
const ALERT_LABEL_H = 12;

/**
 * An alert's dashed line across the pane and its price label: above the line at the right end,
 * or, where the chart's header or the quick-trade box lies over that place, below the line, or
 * at the left end; nowhere clear, the line goes without a label rather than writing under them.
 */
export const alertLine: FigureRule<{ status?: string; label?: string }> = ({
  coords,
  width,
  height,
  extend,
  covered,
}) => {
  const p = coords[0];
  if (!p) return [];
  const col = extend?.status === 'triggered' ? '#7a8296' : '#e0a23b';
  const label = String(extend?.label ?? '');
  const out = [
    line(
      [
        { x: 0, y: p.y },
        { x: width, y: p.y },
      ],
      col,
      1,
      [4, 3],
    ),
  ];
  if (!label) return out;
  const w = measureText(label, `normal ${ALERT_TEXT_PX}px ${FONT}`) ?? label.length * 6;
  const over = covered?.() ?? [];
  const places = [
    { x: width - 4, align: 'right', top: p.y - 8 - ALERT_LABEL_H },
    { x: width - 4, align: 'right', top: p.y + 4 },
    { x: 4, align: 'left', top: p.y - 8 - ALERT_LABEL_H },
    { x: 4, align: 'left', top: p.y + 4 },
  ] as const;
  const clear = places.find((at) => {
    const left = at.align === 'right' ? at.x - w : at.x;
    const box = { left, right: left + w, top: at.top, bottom: at.top + ALERT_LABEL_H };
    if (box.top < 0 || (height > 0 && box.bottom > height)) return false;
    return !over.some((k) => box.left < k.right && k.left < box.right && box.top < k.bottom && k.top < box.bottom);
  });
  if (!clear) return out;
  out.push(text(clear.x, clear.top, label, { align: clear.align, baseline: 'top', color: col, size: ALERT_TEXT_PX }));
  return out;
};
