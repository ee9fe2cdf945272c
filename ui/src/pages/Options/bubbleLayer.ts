// Filled discs rasterised into one pixel layer. A day of the interval map holds tens of
// thousands of bubbles a few device pixels wide; building and filling that many arcs costs the
// canvas most of a redraw, while covering their pixels here and drawing the layer once does not.
// The look is the canvas's own: each group is one colour and opacity, its discs a union (as one
// path filled once would be), edges anti-aliased, groups laid over each other in order.
//
// The layer is made a row at a time: every buffer is one row long, so the work stays in the
// cache and a redraw allocates next to nothing. The work is in small functions called many
// times a redraw, so the engine optimises each from the first redraw on.

export interface BubbleGroup {
  /** r, g, b in 0..255 */
  rgb: readonly [number, number, number];
  alpha: number;
  /** x, y, radius triples in CSS pixels */
  discs: number[];
}

// A context kept in memory (software-backed: it is written, never shown), resized only when
// the layer changes size, since a resize drops and allocates its pixels.
let layer: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null = null;

function layerContext(w: number, h: number): OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null {
  if (!layer) {
    const canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(w, h) : document.createElement('canvas');
    layer = canvas.getContext('2d', { willReadFrequently: true }) as typeof layer;
    if (!layer) return null;
  }
  if (layer.canvas.width !== w || layer.canvas.height !== h) {
    layer.canvas.width = w;
    layer.canvas.height = h;
  }
  return layer;
}

// Kept between redraws and grown when too small.
//   Discs, all groups one after another, in layer pixels: centre, radius, last row.
let discX = new Float64Array(0);
let discY = new Float64Array(0);
let discR = new Float64Array(0);
let discLast = new Int32Array(0);
//   Per group, its discs ordered by first row (`byRow`, a stable counting sort, so along a row
//   they keep the order they were given: mostly left to right), where each row's run of them
//   starts (`rowStart`, H + 1 entries a group), and the discs crossing the current row (`active`).
let byRow = new Int32Array(0);
let rowStart = new Int32Array(0);
let active = new Int32Array(0);
//   One row: a group's coverage, its pixels waiting for it, the layer so far (opacity and
//   colour weighted by opacity, side by side), the pixels it holds, and which group last laid a
//   whole pixel at each column (a number unique to the row and group).
let cover = new Float32Array(0);
let touched = new Int32Array(0);
let acc = new Float32Array(0);
let used = new Int32Array(0);
let done = new Int32Array(0);
let image: ImageData | null = null;
let cursor = new Int32Array(0);
let activeCount = new Int32Array(0);
let nUsed = 0;
let stamp = 0;

function grow(discs: number, groups: number, W: number, H: number): void {
  if (discX.length < discs) {
    discX = new Float64Array(discs);
    discY = new Float64Array(discs);
    discR = new Float64Array(discs);
    discLast = new Int32Array(discs);
    byRow = new Int32Array(discs);
    active = new Int32Array(discs);
  }
  if (rowStart.length < groups * (H + 1)) rowStart = new Int32Array(groups * (H + 1));
  if (cursor.length < H) cursor = new Int32Array(H);
  if (activeCount.length < groups) activeCount = new Int32Array(groups);
  if (cover.length < W) {
    cover = new Float32Array(W);
    touched = new Int32Array(W);
    acc = new Float32Array(4 * W);
    used = new Int32Array(W);
    done = new Int32Array(W);
  }
  if (!image || image.width !== W || image.height !== H) image = new ImageData(W, H);
}

// Lays group `g`'s discs (`n` of them, stored from `base`) out in layer pixels, by row.
function prepare(
  d: readonly number[],
  base: number,
  n: number,
  g: number,
  ratio: number,
  ox: number,
  oy: number,
  H: number,
): void {
  const rs = g * (H + 1);
  rowStart.fill(0, rs, rs + H + 1);
  for (let i = 0; i < n; i++) {
    const y = d[3 * i + 1] * ratio + oy;
    const r = d[3 * i + 2] * ratio;
    const first = Math.max(0, Math.floor(y - r - 0.5));
    const last = Math.min(H - 1, Math.ceil(y + r + 0.5));
    discX[base + i] = d[3 * i] * ratio + ox;
    discY[base + i] = y;
    discR[base + i] = r;
    // A disc wholly above or below the layer never becomes active.
    discLast[base + i] = first <= last ? last : -1;
    if (first <= last) rowStart[rs + first + 1]++;
  }
  for (let y = 0; y < H; y++) {
    rowStart[rs + y + 1] += rowStart[rs + y];
    cursor[y] = rowStart[rs + y];
  }
  for (let i = 0; i < n; i++) {
    if (discLast[base + i] < 0) continue;
    const y = Math.max(0, Math.floor(discY[base + i] - discR[base + i] - 0.5));
    byRow[base + cursor[y]++] = base + i;
  }
  activeCount[g] = 0;
}

// Group `g`'s discs crossing row `py`: those still crossing it, then those that start on it.
function activate(g: number, base: number, py: number, H: number): number {
  let n = 0;
  const before = activeCount[g];
  for (let j = 0; j < before; j++) {
    const i = active[base + j];
    if (discLast[i] >= py) active[base + n++] = i;
  }
  const rs = g * (H + 1);
  for (let j = rowStart[rs + py]; j < rowStart[rs + py + 1]; j++) active[base + n++] = byRow[base + j];
  activeCount[g] = n;
  return n;
}

// A whole pixel: final for the group at once, so laid down now.
function layWhole(q: number, mine: number, gr: number, gg: number, gb: number, ga: number): void {
  if (done[q] === mine) return;
  if (cover[q] !== 0) {
    cover[q] = 1; // waiting already: it goes down with the others, whole
    return;
  }
  done[q] = mine;
  const keep = 1 - ga;
  const k = 4 * q;
  const was = acc[k];
  if (was === 0) used[nUsed++] = q;
  acc[k] = ga + was * keep;
  acc[k + 1] = gr * ga + acc[k + 1] * keep;
  acc[k + 2] = gg * ga + acc[k + 2] * keep;
  acc[k + 3] = gb * ga + acc[k + 3] * keep;
}

// The group's coverage along row `py` from its `n` active discs: a union, so the largest disc's
// at each pixel. A pixel first reached by a disc's whole middle is laid down at once; the rest
// wait in `touched` for the largest coverage the group gives them. Returns how many wait.
function coverRow(
  base: number,
  n: number,
  py: number,
  W: number,
  mine: number,
  gr: number,
  gg: number,
  gb: number,
  ga: number,
): number {
  const pyc = py + 0.5;
  let nTouched = 0;
  // Pixels known covered whole by this group on this row (from > to: none).
  let from = 1;
  let to = 0;
  for (let j = 0; j < n; j++) {
    const i = active[base + j];
    const x = discX[i];
    const r = discR[i];
    const dy = pyc - discY[i];
    const dy2 = dy * dy;
    // Pixels whose centre lies within r - 0.5 are covered whole, past r + 0.5 not at all;
    // only the ring between needs a square root.
    const outer = (r + 0.5) * (r + 0.5);
    if (dy2 >= outer) continue;
    const inner = r > 0.5 ? (r - 0.5) * (r - 0.5) : -1;
    const half = Math.sqrt(outer - dy2);
    const xa = Math.max(0, Math.floor(x - half - 0.5));
    const xb = Math.min(W - 1, Math.ceil(x + half - 0.5));
    let ia = xb + 1;
    let ib = xb;
    if (dy2 < inner) {
      const full = Math.sqrt(inner - dy2);
      ia = Math.max(xa, Math.ceil(x - full - 0.5));
      ib = Math.min(xb, Math.floor(x + full - 0.5));
      if (ia > ib) {
        ia = xb + 1;
        ib = xb;
      }
    }
    // Left edge, whole middle, right edge; each less the known span.
    for (let part = 0; part < 3; part++) {
      const s = part === 0 ? xa : part === 1 ? ia : Math.max(ib + 1, xa);
      const e = part === 0 ? Math.min(ia - 1, xb) : part === 1 ? ib : xb;
      for (let piece = 0; piece < 2; piece++) {
        let ps = s;
        let pe = e;
        if (from <= to) {
          if (piece === 0) pe = Math.min(e, from - 1);
          else ps = Math.max(s, to + 1);
        } else if (piece === 1) {
          break;
        }
        if (part === 1) {
          for (let q = ps; q <= pe; q++) layWhole(q, mine, gr, gg, gb, ga);
          continue;
        }
        for (let q = ps; q <= pe; q++) {
          const dx = q + 0.5 - x;
          const d2 = dx * dx + dy2;
          if (d2 >= outer || done[q] === mine) continue;
          // Coverage falls from 1 to 0 across the pixel the edge passes through.
          const c = d2 <= inner ? 1 : Math.min(1, r + 0.5 - Math.sqrt(d2));
          const was = cover[q];
          if (was === 0) touched[nTouched++] = q;
          if (c > was) cover[q] = c;
        }
      }
    }
    // Discs come mostly in order along the row: grow the known span when this one meets it.
    if (ia <= ib) {
      if (from > to || ib < from - 1 || ia > to + 1) {
        if (from > to || ib - ia > to - from) {
          from = ia;
          to = ib;
        }
      } else {
        from = Math.min(from, ia);
        to = Math.max(to, ib);
      }
    }
  }
  return nTouched;
}

// The waiting pixels laid over what the groups before left, as source-over does.
function layTouched(nTouched: number, gr: number, gg: number, gb: number, ga: number): void {
  for (let j = 0; j < nTouched; j++) {
    const q = touched[j];
    const a = cover[q] * ga;
    cover[q] = 0;
    const keep = 1 - a;
    const k = 4 * q;
    const was = acc[k];
    if (was === 0) used[nUsed++] = q;
    acc[k] = a + was * keep;
    acc[k + 1] = gr * a + acc[k + 1] * keep;
    acc[k + 2] = gg * a + acc[k + 2] * keep;
    acc[k + 3] = gb * a + acc[k + 3] * keep;
  }
}

// The row's pixels into the image (whole pixels at a time; byte order is the platform's,
// little-endian everywhere we run), leaving the row's buffers zeroed.
function packRow(px: Uint32Array, row: number): void {
  for (let j = 0; j < nUsed; j++) {
    const q = used[j];
    const k = 4 * q;
    const a = acc[k];
    const inv = 1 / a;
    const r = (acc[k + 1] * inv + 0.5) | 0;
    const g = (acc[k + 2] * inv + 0.5) | 0;
    const b = (acc[k + 3] * inv + 0.5) | 0;
    px[row + q] = (((a * 255 + 0.5) | 0) << 24) | (b << 16) | (g << 8) | r;
    acc[k] = acc[k + 1] = acc[k + 2] = acc[k + 3] = 0;
  }
  nUsed = 0;
}

/** Draws the groups into a context whose transform maps CSS pixels to device pixels. */
export function fillBubbles(ctx: CanvasRenderingContext2D, groups: readonly BubbleGroup[]): void {
  const m = ctx.getTransform();
  const ratio = m.a || 1;
  const cw = ctx.canvas.width;
  const ch = ctx.canvas.height;
  // The layer covers the discs' bounds on the canvas, in device pixels.
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  let total = 0;
  for (const g of groups) {
    const d = g.discs;
    total += d.length / 3;
    for (let i = 0; i < d.length; i += 3) {
      const r = d[i + 2] * ratio + 1;
      const x = d[i] * ratio + m.e;
      const y = d[i + 1] * ratio + m.f;
      if (x - r < x0) x0 = x - r;
      if (x + r > x1) x1 = x + r;
      if (y - r < y0) y0 = y - r;
      if (y + r > y1) y1 = y + r;
    }
  }
  const left = Math.max(0, Math.floor(x0));
  const top = Math.max(0, Math.floor(y0));
  const W = Math.min(cw, Math.ceil(x1)) - left;
  const H = Math.min(ch, Math.ceil(y1)) - top;
  if (!(W > 0 && H > 0)) return;

  grow(total, groups.length, W, H);
  const bases: number[] = [];
  let base = 0;
  groups.forEach((g, gi) => {
    const n = g.discs.length / 3;
    prepare(g.discs, base, n, gi, ratio, m.e - left, m.f - top, H);
    bases.push(base);
    base += n;
  });

  const img = image as ImageData;
  const px = new Uint32Array(img.data.buffer, img.data.byteOffset, W * H);
  done.fill(0, 0, W);
  stamp = 0;
  nUsed = 0;
  for (let py = 0; py < H; py++) {
    for (let gi = 0; gi < groups.length; gi++) {
      const n = activate(gi, bases[gi], py, H);
      if (n === 0) continue;
      const g = groups[gi];
      const [gr, gg, gb] = g.rgb;
      const waiting = coverRow(bases[gi], n, py, W, ++stamp, gr, gg, gb, g.alpha);
      layTouched(waiting, gr, gg, gb, g.alpha);
    }
    packRow(px, py * W);
  }

  const lctx = layerContext(W, H);
  lctx?.putImageData(img, 0, 0);
  px.fill(0);
  if (!lctx) return;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(lctx.canvas, left, top);
  ctx.restore();
}
