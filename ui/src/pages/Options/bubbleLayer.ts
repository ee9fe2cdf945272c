// Filled discs rasterised into one pixel layer. A day of the interval map holds tens of
// thousands of bubbles a few device pixels wide; building and filling that many arcs costs the
// canvas most of a redraw, while covering their pixels here and drawing the layer once does not.
// The look is the canvas's own: each group is one colour and opacity, its discs a union (as one
// path filled once would be), edges anti-aliased, groups laid over each other in order.
//
// The layer is made a row at a time: every buffer is one row long, so the work stays in the
// cache and a redraw allocates next to nothing.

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

// Kept between redraws, grown when too small; the row buffers are left zeroed by each row.
let image: ImageData | null = null;
let rowCover = new Float32Array(0);
let rowAcc = new Float32Array(0);
let rowTouched = new Int32Array(0);
let rowUsed = new Int32Array(0);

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
  for (const g of groups) {
    const d = g.discs;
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

  // Each group's discs in layer pixels, ordered by their first row (a stable counting sort, so
  // along a row they keep the order they were given: mostly left to right), and a list of the
  // discs that cross the current row.
  const prepared = groups.map((g) => {
    const d = g.discs;
    const n = d.length / 3;
    const cx = new Float64Array(n);
    const cy = new Float64Array(n);
    const rad = new Float64Array(n);
    const first = new Int32Array(n);
    const last = new Int32Array(n);
    const start = new Int32Array(H + 1);
    for (let i = 0; i < n; i++) {
      const x = d[3 * i] * ratio + m.e - left;
      const y = d[3 * i + 1] * ratio + m.f - top;
      const r = d[3 * i + 2] * ratio;
      cx[i] = x;
      cy[i] = y;
      rad[i] = r;
      first[i] = Math.max(0, Math.floor(y - r - 0.5));
      last[i] = Math.min(H - 1, Math.ceil(y + r + 0.5));
      if (first[i] <= last[i]) start[first[i] + 1]++;
    }
    for (let y = 0; y < H; y++) start[y + 1] += start[y];
    const byRow = new Int32Array(start[H]);
    const at = start.slice(0, H);
    for (let i = 0; i < n; i++) if (first[i] <= last[i]) byRow[at[first[i]]++] = i;
    return { g, cx, cy, rad, last, start, byRow, active: new Int32Array(n), nActive: 0 };
  });

  if (rowCover.length < W) {
    rowCover = new Float32Array(W);
    rowAcc = new Float32Array(4 * W);
    rowTouched = new Int32Array(W);
    rowUsed = new Int32Array(W);
  }
  if (!image || image.width !== W || image.height !== H) image = new ImageData(W, H);
  // Whole pixels at a time; byte order is the platform's (little-endian everywhere we run).
  const px = new Uint32Array(image.data.buffer, image.data.byteOffset, W * H);
  const cover = rowCover;
  const acc = rowAcc;
  const touched = rowTouched;
  const used = rowUsed;

  for (let py = 0; py < H; py++) {
    const pyc = py + 0.5;
    let nUsed = 0;
    for (const p of prepared) {
      // The discs crossing this row: those still crossing it, then those that start on it.
      const { cx, cy, rad, last, active } = p;
      let nActive = 0;
      for (let j = 0; j < p.nActive; j++) if (last[active[j]] >= py) active[nActive++] = active[j];
      for (let j = p.start[py]; j < p.start[py + 1]; j++) active[nActive++] = p.byRow[j];
      p.nActive = nActive;
      if (nActive === 0) continue;

      // The group's coverage along the row: a union, so the largest disc's at each pixel.
      let nTouched = 0;
      // Pixels known covered whole by this group on this row (from > to: none).
      let from = 1;
      let to = 0;
      for (let j = 0; j < nActive; j++) {
        const i = active[j];
        const x = cx[i];
        const r = rad[i];
        const dy = pyc - cy[i];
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
        for (let q = xa; q <= xb; q++) {
          if (q >= from && q <= to) {
            q = to;
            continue;
          }
          let c = 1;
          if (q < ia || q > ib) {
            const dx = q + 0.5 - x;
            const d2 = dx * dx + dy2;
            if (d2 >= outer) continue;
            // Coverage falls from 1 to 0 across the pixel the edge passes through.
            c = d2 <= inner ? 1 : Math.min(1, r + 0.5 - Math.sqrt(d2));
          }
          const was = cover[q];
          if (was === 0) touched[nTouched++] = q;
          if (c > was) cover[q] = c;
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

      // Laid over what the groups before left, as source-over does: opacity and colour
      // weighted by opacity.
      const [gr, gg, gb] = p.g.rgb;
      const ga = p.g.alpha;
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

    const row = py * W;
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
  }

  const lctx = layerContext(W, H);
  lctx?.putImageData(image, 0, 0);
  px.fill(0);
  if (!lctx) return;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(lctx.canvas, left, top);
  ctx.restore();
}
