// The tags a selected drawing shows on the axes, one per point: its time on the time axis and
// its price on the price axis. The library centres each tag on its point, so two points a few
// bars (or a few ticks) apart write their tags over each other; here the tags keep their
// order and are set side by side (or one above the other) where they would meet.
import {
  getOverlayClass,
  getSupportedOverlays,
  registerOverlay,
  utils,
  type Chart,
  type OverlayFigure,
  type OverlayTemplate,
} from 'klinecharts';
import { zoneFormatter } from '../aggregation';
import { measureText } from './textWidth';

/** Space left between two tags set side by side. */
const TAG_GAP = 4;

/**
 * Start edges of tags `sizes` long for points at `at` on an axis `length` long: each centred
 * on its point unless that would overlap the tag before it (in the points' order along the
 * axis), then just past it; a row that runs past the far end moves back, never past the near
 * end.
 */
export function placeTags(at: readonly number[], sizes: readonly number[], length: number): number[] {
  const order = at.map((_, i) => i).sort((a, b) => at[a] - at[b]);
  const start = new Array<number>(at.length);
  let end = -Infinity;
  for (const i of order) {
    // Never before the near end: a tag there is cut at the chart's edge.
    start[i] = Math.max(0, at[i] - sizes[i] / 2, end + TAG_GAP);
    end = start[i] + sizes[i];
  }
  const over = end - length;
  if (over > 0) {
    let limit = length;
    for (let k = order.length - 1; k >= 0; k--) {
      const i = order[k];
      start[i] = Math.max(0, Math.min(start[i], limit - sizes[i]));
      limit = start[i] - TAG_GAP;
    }
  }
  return start;
}

/** The time formats of a drawing's time tags, longest first. */
export const TIME_TAG_FORMATS = ['YYYY-MM-DD HH:mm', 'MM-DD HH:mm', 'HH:mm'] as const;

/**
 * The first of `formats` whose tags (`widths` gives their widths in it) fit side by side on an
 * axis `length` long, else the last: a narrow chart (a grid cell) shows shorter times rather
 * than tags over each other.
 */
export function fittingFormat<F>(formats: readonly F[], widths: (f: F) => number[], length: number): F {
  for (const f of formats) {
    const w = widths(f);
    if (w.reduce((a, b) => a + b, 0) + TAG_GAP * Math.max(0, w.length - 1) <= length) return f;
  }
  return formats[formats.length - 1];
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
  const tagsIn = (template: string) =>
    points.flatMap((p, i) => {
      if (typeof p.timestamp !== 'number' || xs[i] === undefined) return [];
      const text = format({ dateTimeFormat: dtf, timestamp: p.timestamp, template, type: 'crosshair' });
      const w = measureText(text, font) ?? text.length * style.size * 0.6;
      return [{ x: xs[i], text, width: style.paddingLeft + w + style.paddingRight }];
    });
  const tags = tagsIn(fittingFormat(TIME_TAG_FORMATS, (f) => tagsIn(f).map((t) => t.width), axisWidth));
  const lefts = placeTags(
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

/** The tag figures of a drawing's points on the price axis, their prices written as the library writes them. */
function priceTagFigures(
  chart: Chart,
  points: ReadonlyArray<{ value?: number }>,
  ys: readonly number[],
  axis: { width: number; height: number; fromZero: boolean },
): OverlayFigure[] {
  const style = chart.getStyles().overlay.text;
  const height = style.paddingTop + style.size + style.paddingBottom;
  const precision = chart.getSymbol()?.pricePrecision ?? 2;
  const thousands = chart.getThousandsSeparator();
  const fold = chart.getDecimalFold();
  const tags: Array<{ y: number; text: string }> = [];
  points.forEach((p, i) => {
    if (typeof p.value !== 'number' || ys[i] === undefined) return;
    tags.push({ y: ys[i], text: fold.format(thousands.format(utils.formatPrecision(p.value, precision))) });
  });
  const tops = placeTags(
    tags.map((t) => t.y),
    tags.map(() => height),
    axis.height,
  );
  const figures: OverlayFigure[] = [];
  if (ys.length > 1) {
    const hi = Math.min(...ys);
    figures.push({
      type: 'rect',
      attrs: { x: 0, y: hi, width: axis.width, height: Math.max(...ys) - hi },
      ignoreEvent: true,
    });
  }
  tags.forEach((t, i) =>
    figures.push({
      type: 'text',
      attrs: {
        x: axis.fromZero ? 0 : axis.width,
        y: tops[i],
        text: t.text,
        align: axis.fromZero ? 'left' : 'right',
        baseline: 'top',
        height,
      },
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
  'needDefaultXAxisFigure',
  'needDefaultYAxisFigure',
  'createPointFigures',
  'createXAxisFigures',
  'createYAxisFigures',
  'performEventPressedMove',
  'performEventMoveForDrawing',
] as const;

let done = false;

/**
 * Gives every drawing type that shows the library's axis tags the tags set apart instead.
 * `own`: the program's types, registered with their own figures and left alone.
 */
export function registerAxisTags(own: readonly string[]): void {
  if (done) return;
  done = true;
  for (const name of getSupportedOverlays()) {
    if (own.includes(name)) continue;
    const Cls = getOverlayClass(name);
    if (!Cls) continue;
    const inst = new Cls() as unknown as Record<string, unknown>;
    const times = inst.needDefaultXAxisFigure === true;
    const prices = inst.needDefaultYAxisFigure === true;
    if (!times && !prices) continue;
    const template: Record<string, unknown> = { name };
    for (const k of TEMPLATE_KEYS) if (inst[k] !== null && inst[k] !== undefined) template[k] = inst[k];
    registerOverlay({
      ...(template as unknown as OverlayTemplate),
      ...(times && {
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
      }),
      ...(prices && {
        needDefaultYAxisFigure: false,
        createYAxisFigures: ({ chart, overlay, coordinates, bounding, yAxis }) =>
          selected.has(overlay.id)
            ? priceTagFigures(
                chart,
                overlay.points,
                coordinates.map((c) => c.y),
                { width: bounding.width, height: bounding.height, fromZero: yAxis?.isFromZero() ?? false },
              )
            : [],
      }),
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
