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
  const all = new Set<number>();
  let lo = Infinity;
  let hi = -Infinity;
  for (const p of points) {
    for (const r of p.sample.r) all.add(r[0]);
    lo = Math.min(lo, p.sample.s);
    hi = Math.max(hi, p.sample.s);
  }
  const sorted = [...all].sort((a, b) => a - b);
  const gaps: number[] = [];
  for (let i = 1; i < sorted.length; i++) gaps.push(sorted[i] - sorted[i - 1]);
  gaps.sort((a, b) => a - b);
  const step = gaps.length ? gaps[Math.floor(gaps.length / 2)] : 1;
  const kept = sorted.filter((k) => k >= lo - 4 * step && k <= hi + 4 * step);
  if (kept.length === 0) return;
  // The row of each strike in range; strikes outside have none.
  const rowOf = new Map<number, number>();

  const t0 = points[0].t;
  const span = Math.max(1, points[points.length - 1].t - t0);
  const kLo = kept[0];
  const kSpan = Math.max(1e-9, kept[kept.length - 1] - kLo);
  const x = (t: number) => left + ((t - t0) / span) * pw;
  const y = (k: number) => top + ph - ((k - kLo) / kSpan) * ph;
  for (const k of kept) rowOf.set(k, y(k));

  let scale = 0;
  for (const p of points)
    for (const r of p.sample.r) if (rowOf.has(r[0])) scale = Math.max(scale, Math.abs(r[1] + r[2]));
  if (scale === 0) return;

  ctx.lineWidth = 1;
  ctx.strokeStyle = 'rgba(138, 160, 178, 0.07)';
  ctx.fillStyle = GREY;
  ctx.font = '10px sans-serif';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const k of kept) {
    const yy = y(k);
    ctx.beginPath();
    ctx.moveTo(left, yy);
    ctx.lineTo(left + pw, yy);
    ctx.stroke();
    ctx.fillText(String(k), 42, yy);
  }

  // Bubbles are grouped by colour and opacity step (20 steps across the 0.34–0.74 range), each
  // group one union, and rasterised together: a day holds tens of thousands of them.
  const limit = Math.min(9, (ph / kept.length) * 0.48);
  const STEPS = 20;
  // By key, and in the order the groups first appear (the order they are laid over each other).
  const byKey: (BubbleGroup | undefined)[] = new Array(2 * STEPS + 2);
  const groups: BubbleGroup[] = [];
  const floor = scale * 0.004;
  for (const p of points) {
    const xx = x(p.t);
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
  fillBubbles(ctx, groups);

  // The spot can leave the strikes recorded (a jump, a new expiry): its path stays in the plot.
  ctx.save();
  ctx.beginPath();
  ctx.rect(left, top, pw, ph);
  ctx.clip();
  ctx.strokeStyle = 'rgba(216, 221, 230, 0.9)';
  ctx.lineWidth = 1.4;
  ctx.beginPath();
  points.forEach((p, i) => (i === 0 ? ctx.moveTo(x(p.t), y(p.sample.s)) : ctx.lineTo(x(p.t), y(p.sample.s))));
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
    ctx.fillText(text, x(t), top + ph + 4);
  }
}
