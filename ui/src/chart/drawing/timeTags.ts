// The time tags a selected drawing shows on the time axis, one per point. The library
// centres each tag on its point, so two points a few bars apart write their times over each
// other; here the tags keep their order and are set side by side where they would meet.
import {
  getOverlayClass,
  getSupportedOverlays,
  registerOverlay,
  type Chart,
  type OverlayFigure,
  type OverlayTemplate,
} from 'klinecharts';
import { zoneFormatter } from '../aggregation';
import { measureText } from './textWidth';

/** Space left between two tags set side by side. */
const TAG_GAP = 4;

/**
 * Left edges of tags `widths` wide for points at `xs` on an axis `width` wide: each centred
 * on its point unless that would overlap the tag before it (in the points' order along the
 * axis), then just right of it; a row that runs past the right end moves back left.
 */
export function placeTimeTags(xs: readonly number[], widths: readonly number[], width: number): number[] {
  const order = xs.map((_, i) => i).sort((a, b) => xs[a] - xs[b]);
  const left = new Array<number>(xs.length);
  let end = -Infinity;
  for (const i of order) {
    left[i] = Math.max(xs[i] - widths[i] / 2, end + TAG_GAP);
    end = left[i] + widths[i];
  }
  const over = end - width;
  if (over > 0) {
    // Move the row back left from its right end, never past the axis's left edge.
    let limit = width;
    for (let k = order.length - 1; k >= 0; k--) {
      const i = order[k];
      left[i] = Math.max(0, Math.min(left[i], limit - widths[i]));
      limit = left[i] - TAG_GAP;
    }
  }
  return left;
}

// Drawings the trader has selected: only they show their time tags, as the library's own do.
const selected = new Set<string>();

/** The tag figures of a drawing's points, written as the library writes its crosshair time. */
function timeTagFigures(
  chart: Chart,
  points: ReadonlyArray<{ timestamp?: number }>,
  xs: readonly number[],
  axisWidth: number,
  height: number,
): OverlayFigure[] {
  const style = chart.getStyles().overlay.text;
  const font = `${style.weight} ${style.size}px ${style.family}`;
  const dtf = zoneFormatter(chart.getTimezone());
  const format = chart.getFormatter().formatDate;
  const tags: Array<{ x: number; text: string; width: number }> = [];
  points.forEach((p, i) => {
    if (typeof p.timestamp !== 'number' || xs[i] === undefined) return;
    const text = format({
      dateTimeFormat: dtf,
      timestamp: p.timestamp,
      template: 'YYYY-MM-DD HH:mm',
      type: 'crosshair',
    });
    const w = measureText(text, font) ?? text.length * style.size * 0.6;
    tags.push({ x: xs[i], text, width: style.paddingLeft + w + style.paddingRight });
  });
  const lefts = placeTimeTags(
    tags.map((t) => t.x),
    tags.map((t) => t.width),
    axisWidth,
  );
  const figures: OverlayFigure[] = [];
  if (xs.length > 1) {
    const lo = Math.min(...xs);
    figures.push({ type: 'rect', attrs: { x: lo, y: 0, width: Math.max(...xs) - lo, height }, ignoreEvent: true });
  }
  tags.forEach((t, i) =>
    figures.push({
      type: 'text',
      attrs: { x: lefts[i], y: 0, text: t.text, align: 'left', width: t.width },
      ignoreEvent: true,
    }),
  );
  return figures;
}

// What a registered drawing type is made of, read from an instance of the library's class.
const TEMPLATE_KEYS = [
  'totalStep',
  'lock',
  'visible',
  'zLevel',
  'mode',
  'modeSensitivity',
  'styles',
  'needDefaultPointFigure',
  'needDefaultYAxisFigure',
  'createPointFigures',
  'createYAxisFigures',
  'performEventPressedMove',
  'performEventMoveForDrawing',
] as const;

let done = false;

/**
 * Gives every drawing type that shows the library's time tags the side-by-side tags instead.
 * `own`: the program's types, registered with their own figures and left alone.
 */
export function registerTimeTags(own: readonly string[]): void {
  if (done) return;
  done = true;
  for (const name of getSupportedOverlays()) {
    if (own.includes(name)) continue;
    const Cls = getOverlayClass(name);
    if (!Cls) continue;
    const inst = new Cls() as unknown as Record<string, unknown>;
    if (inst.needDefaultXAxisFigure !== true) continue;
    const template: Record<string, unknown> = { name };
    for (const k of TEMPLATE_KEYS) if (inst[k] !== null && inst[k] !== undefined) template[k] = inst[k];
    registerOverlay({
      ...(template as unknown as OverlayTemplate),
      needDefaultXAxisFigure: false,
      createXAxisFigures: ({ chart, overlay, coordinates, bounding }) =>
        selected.has(overlay.id)
          ? timeTagFigures(
              chart,
              overlay.points,
              coordinates.map((c) => c.x),
              bounding.width,
              bounding.height,
            )
          : [],
      onSelected: ({ overlay }) => {
        selected.add(overlay.id);
        return false;
      },
      onDeselected: ({ overlay }) => {
        selected.delete(overlay.id);
        return false;
      },
      onRemoved: ({ overlay }) => {
        selected.delete(overlay.id);
        return false;
      },
    });
  }
}
