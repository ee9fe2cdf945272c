// The gamma interval map: one bubble per recorded minute and strike near the spot, sized by
// the strike's net exposure, with the spot's path drawn over them.
import { type BubbleGroup, fillBubbles } from './bubbleLayer';
import type { GexSample } from './options';

export interface MapPoint {
  t: number;
  sample: GexSample;
}

const GREY = '#6b7280';
const GREEN = [66, 185, 131] as const;
const BLUE = [125, 180, 240] as const;
export const NO_SAMPLES = 'Recording starts when this page is open with live options data.';
export const FEW_SAMPLES = 'Collecting… the map needs a few minutes of data.';
// One formatter for every label: building one per call costs more than the rest of the labels.
const HOUR_LABEL = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit' });

/** Draws the map into a canvas context of CSS size w × h (already scaled to the pixel ratio). */
export function drawIntervalMap(
  ctx: CanvasRenderingContext2D,
  w: number,
  h: number,
  points: readonly MapPoint[],
): void {
  ctx.clearRect(0, 0, w, h);
  const left = 48;
  const top = 8;
  const pw = w - 48 - 8;
  const ph = h - 8 - 18;
  if (points.length < 2 || pw < 40 || ph < 40) {
    ctx.fillStyle = GREY;
    ctx.font = '12px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(points.length === 0 ? NO_SAMPLES : FEW_SAMPLES, w / 2, h / 2);
    return;
  }
  const kept = strikesInRange(points);
  if (kept.length === 0) return;
  const t0 = points[0].t;
  const span = Math.max(1, points[points.length - 1].t - t0);
  const kLo = kept[0];
  const kSpan = Math.max(1e-9, kept[kept.length - 1] - kLo);
  // The plot's axes: x from time, y from strike.
  const ax: Axes = { left, top, pw, ph, t0, span, kLo, kSpan };
  // The row of each strike in range; strikes outside have none. Rows sit on the half device
  // pixel: a strike's bubbles are then mirror images above and below its row, and the bubble
  // layer draws only one half (a shift of at most a quarter of a device pixel).
  const m = ctx.getTransform();
  const ratio = m.a || 1;
  const rowOf = new Map<number, number>();
  for (const k of kept) rowOf.set(k, (Math.round((yOf(ax, k) * ratio + m.f) * 2) / 2 - m.f) / ratio);

  const scale = largestNet(points, rowOf);
  if (scale === 0) return;

  ctx.lineWidth = 1;
  ctx.strokeStyle = 'rgba(138, 160, 178, 0.07)';
  ctx.fillStyle = GREY;
  ctx.font = '10px sans-serif';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const k of kept) {
    const yy = rowOf.get(k) as number;
    ctx.beginPath();
    ctx.moveTo(left, yy);
    ctx.lineTo(left + pw, yy);
    ctx.stroke();
    ctx.fillText(String(k), 42, yy);
  }

  // Bubbles are grouped by colour and opacity step (20 steps across the 0.34–0.74 range), each
  // group one union, and rasterised together: a day holds tens of thousands of them.
  fillBubbles(ctx, bubbleGroups(points, ax, rowOf, scale, Math.min(9, (ph / kept.length) * 0.48)));

  // The spot can leave the strikes recorded (a jump, a new expiry): its path stays in the plot.
  ctx.save();
  ctx.beginPath();
  ctx.rect(left, top, pw, ph);
  ctx.clip();
  ctx.strokeStyle = 'rgba(216, 221, 230, 0.9)';
  ctx.lineWidth = 1.4;
  ctx.beginPath();
  points.forEach((p, i) =>
    i === 0 ? ctx.moveTo(xOf(ax, p.t), yOf(ax, p.sample.s)) : ctx.lineTo(xOf(ax, p.t), yOf(ax, p.sample.s)),
  );
  ctx.stroke();
  ctx.restore();

  ctx.fillStyle = GREY;
  ctx.font = '10px sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  const last = t0 + span;
  const hour = new Date(t0);
  hour.setMinutes(0, 0, 0);
  if (hour.getTime() < t0) hour.setHours(hour.getHours() + 1);
  for (let t = hour.getTime(); t <= last; t += 3_600_000) {
    const text = HOUR_LABEL.format(t);
    ctx.fillText(text, xOf(ax, t), top + ph + 4);
  }
}

interface Axes {
  left: number;
  top: number;
  pw: number;
  ph: number;
  t0: number;
  span: number;
  kLo: number;
  kSpan: number;
}
const xOf = (a: Axes, t: number) => a.left + ((t - a.t0) / a.span) * a.pw;
const yOf = (a: Axes, k: number) => a.top + a.ph - ((k - a.kLo) / a.kSpan) * a.ph;

// The strikes recorded, ascending, kept within four strike steps of the spot's range.
function strikesInRange(points: readonly MapPoint[]): number[] {
  const all = new Set<number>();
  let lo = Infinity;
  let hi = -Infinity;
  for (const p of points) {
    const rows = p.sample.r;
    for (let i = 0; i < rows.length; i++) all.add(rows[i][0]);
    lo = Math.min(lo, p.sample.s);
    hi = Math.max(hi, p.sample.s);
  }
  const sorted = [...all].sort((a, b) => a - b);
  const gaps: number[] = [];
  for (let i = 1; i < sorted.length; i++) gaps.push(sorted[i] - sorted[i - 1]);
  gaps.sort((a, b) => a - b);
  const step = gaps.length ? gaps[Math.floor(gaps.length / 2)] : 1;
  return sorted.filter((k) => k >= lo - 4 * step && k <= hi + 4 * step);
}

// The largest net exposure of a strike in range, which the bubbles are sized against.
function largestNet(points: readonly MapPoint[], rowOf: ReadonlyMap<number, number>): number {
  let scale = 0;
  for (const p of points) {
    const rows = p.sample.r;
    for (let i = 0; i < rows.length; i++) {
      const r = rows[i];
      if (rowOf.has(r[0])) scale = Math.max(scale, Math.abs(r[1] + r[2]));
    }
  }
  return scale;
}

const STEPS = 20;

// One disc per sample and strike in range, sized by net exposure, by colour and opacity step:
// by key, and in the order the groups first appear (the order they are laid over each other).
function bubbleGroups(
  points: readonly MapPoint[],
  ax: Axes,
  rowOf: ReadonlyMap<number, number>,
  scale: number,
  limit: number,
): BubbleGroup[] {
  const byKey: (BubbleGroup | undefined)[] = new Array(2 * STEPS + 2);
  const groups: BubbleGroup[] = [];
  const floor = scale * 0.004;
  for (const p of points) {
    const xx = xOf(ax, p.t);
    const rows = p.sample.r;
    for (let i = 0; i < rows.length; i++) {
      const r = rows[i];
      const yy = rowOf.get(r[0]);
      if (yy === undefined) continue;
      const net = r[1] + r[2];
      const a = Math.abs(net);
      if (a < floor) continue;
      const key = (net >= 0 ? 0 : STEPS + 1) + Math.round((a / scale) * STEPS);
      let group = byKey[key];
      if (!group) {
        const negative = key > STEPS;
        const step = negative ? key - STEPS - 1 : key;
        group = { rgb: negative ? BLUE : GREEN, alpha: 0.34 + (step / STEPS) * 0.4, discs: [] };
        byKey[key] = group;
        groups.push(group);
      }
      group.discs.push(xx, yy, Math.max(0.6, Math.sqrt(a / scale) * limit));
    }
  }
  return groups;
}
