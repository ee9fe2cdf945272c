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
//   One row: a group's coverage, the spans of it its discs reach (first and last column side
//   by side), and the layer so far (opacity and colour weighted by opacity, side by side).
let cover = new Float32Array(0);
let spans = new Int32Array(0);
let acc = new Float64Array(0);
let image: ImageData | null = null;
let cursor = new Int32Array(0);
let activeCount = new Int32Array(0);
//   Per group, where its discs start and its colour and opacity (r, g, b, alpha).
let groupBase = new Int32Array(0);
let colour = new Float64Array(0);
//   Per row, the one centre every disc crossing it shares (NaN: none, or more than one).
let rowCentre = new Float64Array(0);
// The lowest and highest centre of the discs crossing the current row.
let yLo = Infinity;
let yHi = -Infinity;
// The columns the row's pixels lie between.
let uFrom = Infinity;
let uTo = -1;

function grow(discs: number, groups: number, W: number, H: number): void {
  if (discX.length < discs) {
    discX = new Float64Array(discs);
    discY = new Float64Array(discs);
    discR = new Float64Array(discs);
    discLast = new Int32Array(discs);
    byRow = new Int32Array(discs);
    active = new Int32Array(discs);
    spans = new Int32Array(2 * discs);
  }
  if (rowStart.length < groups * (H + 1)) rowStart = new Int32Array(groups * (H + 1));
  if (cursor.length < H) {
    cursor = new Int32Array(H);
    rowCentre = new Float64Array(H);
  }
  if (activeCount.length < groups) {
    activeCount = new Int32Array(groups);
    groupBase = new Int32Array(groups);
    colour = new Float64Array(4 * groups);
  }
  if (cover.length < W) {
    cover = new Float32Array(W);
    acc = new Float64Array(4 * W);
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
// The lowest and highest centre among them widen `yLo`..`yHi`.
function activate(g: number, base: number, py: number, H: number): number {
  let n = 0;
  const before = activeCount[g];
  for (let j = 0; j < before; j++) {
    const i = active[base + j];
    if (discLast[i] >= py) {
      active[base + n++] = i;
      const y = discY[i];
      if (y < yLo) yLo = y;
      if (y > yHi) yHi = y;
    }
  }
  const rs = g * (H + 1);
  for (let j = rowStart[rs + py]; j < rowStart[rs + py + 1]; j++) {
    const i = byRow[base + j];
    active[base + n++] = i;
    const y = discY[i];
    if (y < yLo) yLo = y;
    if (y > yHi) yHi = y;
  }
  activeCount[g] = n;
  return n;
}

// The group's coverage along row `py` from its `n` active discs: a union, so the largest disc's
// at each pixel. The pixels each disc reaches are kept as spans (`spans`, start and end side
// by side), joined while the discs come in order along the row, as they mostly do. Returns
// how many numbers `spans` holds.
function coverRow(base: number, n: number, py: number, W: number): number {
  const pyc = py + 0.5;
  let nSpans = 0;
  // The span being grown (s > e: none).
  let s = 1;
  let e = 0;
  for (let j = 0; j < n; j++) {
    const i = active[base + j];
    const x = discX[i];
    const r = discR[i];
    const dy = pyc - discY[i];
    const dy2 = dy * dy;
    const ro = r + 0.5;
    const outer = ro * ro;
    if (dy2 >= outer) continue;
    const half = Math.sqrt(outer - dy2);
    const xa = Math.max(0, Math.floor(x - half - 0.5));
    const xb = Math.min(W - 1, Math.ceil(x + half - 0.5));
    // Pixels whose centre lies within r - 0.5 are covered whole; only the edges between need
    // a square root.
    let ia = xb + 1;
    let ib = xb;
    if (r > 0.5 && dy2 < (r - 0.5) * (r - 0.5)) {
      const full = Math.sqrt((r - 0.5) * (r - 0.5) - dy2);
      ia = Math.max(xa, Math.ceil(x - full - 0.5));
      ib = Math.min(xb, Math.floor(x + full - 0.5));
      if (ia > ib) {
        ia = xb + 1;
        ib = xb;
      }
    }
    coverEdge(xa, Math.min(ia - 1, xb), x, dy2, ro);
    for (let q = ia; q <= ib; q++) cover[q] = 1;
    coverEdge(Math.max(ib + 1, xa), xb, x, dy2, ro);
    if (s > e) {
      s = xa;
      e = xb;
    } else if (xa <= e + 1 && xb >= s - 1) {
      if (xa < s) s = xa;
      if (xb > e) e = xb;
    } else {
      spans[nSpans++] = s;
      spans[nSpans++] = e;
      s = xa;
      e = xb;
    }
  }
  if (s <= e) {
    spans[nSpans++] = s;
    spans[nSpans++] = e;
  }
  return nSpans;
}

// A disc's edge pixels from `a` to `b`: coverage falls from 1 to 0 across the pixel the edge
// passes through.
function coverEdge(a: number, b: number, x: number, dy2: number, ro: number): void {
  for (let q = a; q <= b; q++) {
    const dx = q + 0.5 - x;
    const c = ro - Math.sqrt(dx * dx + dy2);
    if (c > cover[q]) cover[q] = c < 1 ? c : 1;
  }
}

// The group's spans laid over what the groups before left, as source-over does. A pixel is
// laid once however many spans hold it: its coverage is spent on the first.
function laySpans(nSpans: number, gr: number, gg: number, gb: number, ga: number): void {
  for (let t = 0; t < nSpans; t += 2) {
    const q1 = spans[t + 1];
    if (spans[t] < uFrom) uFrom = spans[t];
    if (q1 > uTo) uTo = q1;
    for (let q = spans[t]; q <= q1; q++) {
      const a = cover[q] * ga;
      if (a === 0) continue;
      cover[q] = 0;
      const keep = 1 - a;
      const k = 4 * q;
      acc[k] = a + acc[k] * keep;
      acc[k + 1] = gr * a + acc[k + 1] * keep;
      acc[k + 2] = gg * a + acc[k + 2] * keep;
      acc[k + 3] = gb * a + acc[k + 3] * keep;
    }
  }
}

// The row's pixels into the image (whole pixels at a time; byte order is the platform's,
// little-endian everywhere we run), leaving the row's buffers zeroed.
function packRow(px: Uint32Array, row: number): void {
  for (let q = uFrom; q <= uTo; q++) {
    const k = 4 * q;
    const a = acc[k];
    if (a === 0) continue;
    const inv = 1 / a;
    const r = (acc[k + 1] * inv + 0.5) | 0;
    const g = (acc[k + 2] * inv + 0.5) | 0;
    const b = (acc[k + 3] * inv + 0.5) | 0;
    px[row + q] = (((a * 255 + 0.5) | 0) << 24) | (b << 16) | (g << 8) | r;
    acc[k] = acc[k + 1] = acc[k + 2] = acc[k + 3] = 0;
  }
  uFrom = Infinity;
  uTo = -1;
}

// The discs' bounds on the canvas, in device pixels, and how many there are.
let bx0 = 0;
let by0 = 0;
let bx1 = 0;
let by1 = 0;

function bounds(groups: readonly BubbleGroup[], ratio: number, ox: number, oy: number): number {
  bx0 = by0 = Infinity;
  bx1 = by1 = -Infinity;
  let total = 0;
  for (let gi = 0; gi < groups.length; gi++) {
    const d = groups[gi].discs;
    total += d.length / 3;
    for (let i = 0; i < d.length; i += 3) {
      const r = d[i + 2] * ratio + 1;
      const x = d[i] * ratio + ox;
      const y = d[i + 1] * ratio + oy;
      if (x - r < bx0) bx0 = x - r;
      if (x + r > bx1) bx1 = x + r;
      if (y - r < by0) by0 = y - r;
      if (y + r > by1) by1 = y + r;
    }
  }
  return total;
}

// Centres closer than this (in layer pixels) count as one: no coverage can tell them apart.
const SAME = 1e-6;

// The layer's rows, each group's discs laid over the groups before. Kept apart from the
// canvas calls around it, so the engine optimises the loop without their cold code.
// A row crossed only by discs of one centre is the mirror image of the row as far above that
// centre as it lies below: when that row was crossed only by discs of the same centre, it is
// copied instead of drawn. Bubbles on one strike share a centre, so about half the rows of a
// map are copies.
function layRows(G: number, W: number, H: number, px: Uint32Array): void {
  uFrom = Infinity;
  uTo = -1;
  for (let py = 0; py < H; py++) {
    yLo = Infinity;
    yHi = -Infinity;
    for (let gi = 0; gi < G; gi++) activate(gi, groupBase[gi], py, H);
    if (yLo > yHi) {
      rowCentre[py] = NaN;
      continue;
    }
    const centre = yHi - yLo < SAME ? yLo : NaN;
    rowCentre[py] = centre;
    const mirror = Math.round(2 * centre - py - 1);
    if (
      mirror >= 0 &&
      mirror < py &&
      Math.abs(2 * centre - py - 1 - mirror) < SAME &&
      Math.abs(rowCentre[mirror] - centre) < SAME
    ) {
      px.copyWithin(py * W, mirror * W, mirror * W + W);
      continue;
    }
    for (let gi = 0; gi < G; gi++) {
      const n = activeCount[gi];
      if (n === 0) continue;
      const c = 4 * gi;
      laySpans(coverRow(groupBase[gi], n, py, W), colour[c], colour[c + 1], colour[c + 2], colour[c + 3]);
    }
    packRow(px, py * W);
  }
}

/** Draws the groups into a context whose transform maps CSS pixels to device pixels. */
export function fillBubbles(ctx: CanvasRenderingContext2D, groups: readonly BubbleGroup[]): void {
  const m = ctx.getTransform();
  const ratio = m.a || 1;
  const total = bounds(groups, ratio, m.e, m.f);
  // The layer covers the discs' bounds on the canvas.
  const left = Math.max(0, Math.floor(bx0));
  const top = Math.max(0, Math.floor(by0));
  const W = Math.min(ctx.canvas.width, Math.ceil(bx1)) - left;
  const H = Math.min(ctx.canvas.height, Math.ceil(by1)) - top;
  if (!(W > 0 && H > 0)) return;

  const G = groups.length;
  grow(total, G, W, H);
  let base = 0;
  for (let gi = 0; gi < G; gi++) {
    const g = groups[gi];
    const n = g.discs.length / 3;
    prepare(g.discs, base, n, gi, ratio, m.e - left, m.f - top, H);
    groupBase[gi] = base;
    colour[4 * gi] = g.rgb[0];
    colour[4 * gi + 1] = g.rgb[1];
    colour[4 * gi + 2] = g.rgb[2];
    colour[4 * gi + 3] = g.alpha;
    base += n;
  }

  const img = image as ImageData;
  const px = new Uint32Array(img.data.buffer, img.data.byteOffset, W * H);
  layRows(G, W, H, px);

  const lctx = layerContext(W, H);
  lctx?.putImageData(img, 0, 0);
  px.fill(0);
  if (!lctx) return;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(lctx.canvas, left, top);
  ctx.restore();
}
