// Filled discs rasterised into one pixel layer. A day of the interval map holds tens of
// thousands of bubbles a few device pixels wide; building and filling that many arcs costs the
// canvas most of a redraw, while covering their pixels here and drawing the layer once does not.
// The look is the canvas's own: each group is one colour and opacity, its discs a union (as one
// path filled once would be), edges anti-aliased, groups laid over each other in order.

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

// Kept between redraws (a redraw leaves them zeroed): a day's layer is a few megapixels, and
// allocating its buffers anew each time costs more than the drawing.
interface Scratch {
  cover: Float32Array;
  opacity: Float32Array;
  red: Float32Array;
  green: Float32Array;
  blue: Float32Array;
  touched: Int32Array;
  used: Int32Array;
  image: ImageData | null;
}
let scratch: Scratch | null = null;

function scratchFor(n: number): Scratch {
  if (!scratch || scratch.cover.length < n) {
    scratch = {
      cover: new Float32Array(n),
      opacity: new Float32Array(n),
      red: new Float32Array(n),
      green: new Float32Array(n),
      blue: new Float32Array(n),
      touched: new Int32Array(n),
      used: new Int32Array(n),
      image: null,
    };
  }
  return scratch;
}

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

  // Per pixel: the group's coverage (a union: the largest disc's), then the layer's opacity and
  // how much of it is each group's colour, blended in order as source-over would.
  const work = scratchFor(W * H);
  const { cover, opacity, red, green, blue, touched, used } = work;
  let nUsed = 0;
  for (const g of groups) {
    const d = g.discs;
    let nTouched = 0;
    for (let i = 0; i < d.length; i += 3) {
      const cx = d[i] * ratio + m.e - left;
      const cy = d[i + 1] * ratio + m.f - top;
      const r = d[i + 2] * ratio;
      // Pixels whose centre lies within r - 0.5 are covered whole, past r + 0.5 not at all;
      // only the ring between needs a square root.
      const inner = r > 0.5 ? (r - 0.5) * (r - 0.5) : -1;
      const outer = (r + 0.5) * (r + 0.5);
      const ya = Math.max(0, Math.floor(cy - r - 0.5));
      const yb = Math.min(H - 1, Math.ceil(cy + r + 0.5));
      for (let py = ya; py <= yb; py++) {
        const dy = py + 0.5 - cy;
        const dy2 = dy * dy;
        if (dy2 >= outer) continue;
        const half = Math.sqrt(outer - dy2);
        const xa = Math.max(0, Math.floor(cx - half - 0.5));
        const xb = Math.min(W - 1, Math.ceil(cx + half - 0.5));
        const row = py * W;
        for (let px = xa; px <= xb; px++) {
          const dx = px + 0.5 - cx;
          const d2 = dx * dx + dy2;
          if (d2 >= outer) continue;
          // Coverage falls from 1 to 0 across the pixel the edge passes through.
          const c = d2 <= inner ? 1 : Math.min(1, r + 0.5 - Math.sqrt(d2));
          const k = row + px;
          const was = cover[k];
          if (was === 0) touched[nTouched++] = k;
          if (c > was) cover[k] = c;
        }
      }
    }
    const [gr, gg, gb] = g.rgb;
    for (let j = 0; j < nTouched; j++) {
      const k = touched[j];
      const a = cover[k] * g.alpha;
      cover[k] = 0;
      const keep = 1 - a;
      if (opacity[k] === 0) used[nUsed++] = k;
      opacity[k] = a + opacity[k] * keep;
      red[k] = gr * a + red[k] * keep;
      green[k] = gg * a + green[k] * keep;
      blue[k] = gb * a + blue[k] * keep;
    }
  }

  if (!work.image || work.image.width !== W || work.image.height !== H) work.image = new ImageData(W, H);
  const img = work.image;
  // Whole pixels at a time; byte order is the platform's (little-endian everywhere we run).
  const px = new Uint32Array(img.data.buffer, img.data.byteOffset, W * H);
  for (let j = 0; j < nUsed; j++) {
    const k = used[j];
    const a = opacity[k];
    const r = (red[k] / a + 0.5) | 0;
    const g = (green[k] / a + 0.5) | 0;
    const b = (blue[k] / a + 0.5) | 0;
    px[k] = (((a * 255 + 0.5) | 0) << 24) | (b << 16) | (g << 8) | r;
    opacity[k] = red[k] = green[k] = blue[k] = 0;
  }
  const lctx = layerContext(W, H);
  lctx?.putImageData(img, 0, 0);
  for (let j = 0; j < nUsed; j++) px[used[j]] = 0;
  if (!lctx) return;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(lctx.canvas, left, top);
  ctx.restore();
}
