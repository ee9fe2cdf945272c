// Widths for the program's text figures, measured once per distinct text and font. The chart
// library measures every text figure on every frame, and a script's tables and labels are
// hundreds of texts redrawn on each pointer move; given a width it measures nothing and draws
// the same (it measures with the same font string and rounds the same way).
import type { OverlayFigure } from 'klinecharts';

export type Measure = (text: string, font: string) => number | null;

/** `raw` behind a cache by font and text, emptied when it reaches `limit` entries. */
export function cachedMeasure(raw: Measure, limit = 10_000): Measure & { clear(): void } {
  const cache = new Map<string, number>();
  const measure = (text: string, font: string) => {
    const key = `${font}\n${text}`;
    const hit = cache.get(key);
    if (hit !== undefined) return hit;
    const w = raw(text, font);
    if (w === null) return null;
    if (cache.size >= limit) cache.clear();
    cache.set(key, w);
    return w;
  };
  return Object.assign(measure, { clear: () => cache.clear() });
}

let ctx: CanvasRenderingContext2D | null | undefined;

function canvasMeasure(text: string, font: string): number | null {
  if (ctx === undefined) {
    try {
      ctx = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
    } catch {
      ctx = null;
    }
  }
  if (!ctx) return null;
  ctx.font = font;
  return Math.round(ctx.measureText(text).width);
}

const pageMeasure = cachedMeasure(canvasMeasure);

/** The width of `text` in `font` as the page draws it, or null without a canvas. */
export const measureText: Measure = (text, font) => pageMeasure(text, font);
// A web font that finishes loading changes widths measured with its fallback.
if (typeof document !== 'undefined') document.fonts?.addEventListener?.('loadingdone', () => pageMeasure.clear());

/**
 * Gives each single text figure without a width the width the library would measure (padding
 * included); figures whose font is not fully given by their own styles are left to the library.
 */
export function withTextWidths(figures: OverlayFigure[], measure: Measure = pageMeasure): OverlayFigure[] {
  for (const f of figures) {
    if (f.type !== 'text' || !f.attrs || Array.isArray(f.attrs)) continue;
    const a = f.attrs as { text?: unknown; width?: unknown };
    if (a.width !== undefined || typeof a.text !== 'string') continue;
    const s = (f.styles ?? {}) as Record<string, unknown>;
    const { size, weight, family, paddingLeft, paddingRight } = s;
    if (
      typeof size !== 'number' ||
      (typeof weight !== 'string' && typeof weight !== 'number') ||
      typeof family !== 'string' ||
      typeof paddingLeft !== 'number' ||
      typeof paddingRight !== 'number'
    )
      continue;
    const w = measure(a.text, `${weight} ${size}px ${family}`);
    if (w !== null) f.attrs = { ...f.attrs, width: paddingLeft + w + paddingRight };
  }
  return figures;
}
