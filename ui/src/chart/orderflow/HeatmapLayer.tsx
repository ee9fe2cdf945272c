// The depth heatmap over the chart area: its own canvas, live from the Kraken book where
// the symbol has one (recorded history first, then heat snapshots), otherwise a synthetic
// book that says so in its tag. Wheel zooms, dragging pans price and time, a double click
// resets the view.
import { useEffect, useRef } from 'react';
import type { Instrument } from '../../market/instruments';
import { demoBars } from '../../market/demo';
import { krakenFlow } from '../../market/krakenFlow';
import { flowProductOf } from './feed';
import {
  COLUMN_PX,
  guideDecimals,
  heatLut,
  historyColumns,
  LUT_STEPS,
  LIVE_TAG,
  liveSnapshot,
  newHeatView,
  panColumns,
  prependHistory,
  pushColumn,
  resetView,
  ROWS,
  SYNTHETIC_TAG,
  SyntheticBook,
  visibleColumns,
  visibleRange,
  zoomBy,
  type HeatView,
} from './heatmap';

/** What the page tests read of a running heatmap. */
export interface HeatProbe {
  mode: 'live' | 'synthetic';
  columns: number;
  /** The `last` of each visible column, oldest first. */
  visible: number[];
}

export interface HeatmapProps {
  instrument: Instrument;
  dataEpoch: number;
  /** Where the running heatmap reports itself for the page tests. */
  probe: { current: { heatmap: () => HeatProbe | null } };
  /** Random numbers of the synthetic feed; a seeded source in tests. */
  random?: () => number;
}

const BACKGROUND = (0xff << 24) | (0x11 << 16) | (0x0e << 8) | 0x0b;

// One image per cells canvas, reused while its size stays; one column strip.
const images = new WeakMap<HTMLCanvasElement, { img: ImageData; buf: Uint32Array }>();
let strip = new Uint32Array(0);

/**
 * The cells, written as pixels into an image at the canvas's CSS size: cells are 3 px
 * blocks, so the device ratio adds nothing but work there. Each column is painted into a
 * one-pixel strip, then copied three pixels wide.
 */
function drawCells(
  cells: HTMLCanvasElement,
  v: HeatView,
  from: number,
  to: number,
  yOf: (p: number) => number,
  cellH: number,
) {
  const ctx = cells.getContext('2d');
  if (!ctx) return;
  const W = cells.width;
  const H = cells.height;
  let im = images.get(cells);
  if (!im || im.img.width !== W || im.img.height !== H) {
    const img = ctx.createImageData(W, H);
    im = { img, buf: new Uint32Array(img.data.buffer) };
    images.set(cells, im);
  }
  const { img, buf } = im;
  buf.fill(BACKGROUND);
  if (strip.length !== H) strip = new Uint32Array(H);
  const lut = heatLut();
  const top = LUT_STEPS - 1;
  // t = (size / full)^0.6 = size^0.6 × full^-0.6, in steps of the packed scale.
  const scale = Math.pow(v.fullSize, -0.6) * top;
  for (let i = from; i < to; i++) {
    const c = v.columns[i];
    const x0 = W - (to - i) * COLUMN_PX;
    const xa = Math.max(0, x0);
    const xb = Math.min(W, x0 + COLUMN_PX);
    if (xb <= xa) continue;
    strip.fill(BACKGROUND);
    let lo = H;
    let hi = 0;
    for (let s = 0; s < 2; s++) {
      const side = s === 0 ? c.bids : c.asks;
      const pw = s === 0 ? c.bidPow : c.askPow;
      for (let k = 0; k < side.length; k += 2) {
        if (side[k + 1] < v.minSize) continue;
        const y = yOf(side[k]) - cellH / 2;
        const ya = Math.max(0, Math.round(y));
        const yb = Math.min(H, Math.round(y + cellH));
        if (yb <= ya) continue;
        const px = lut[Math.min(top, Math.round(pw[k >> 1] * scale))];
        for (let yy = ya; yy < yb; yy++) strip[yy] = px;
        if (ya < lo) lo = ya;
        if (yb > hi) hi = yb;
      }
    }
    for (let yy = lo; yy < hi; yy++) {
      const px = strip[yy];
      const o = yy * W;
      for (let x = xa; x < xb; x++) buf[o + x] = px;
    }
  }
  ctx.putImageData(img, 0, 0);
}

function draw(cells: HTMLCanvasElement, canvas: HTMLCanvasElement, v: HeatView): void {
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const dpr = Math.min(2, window.devicePixelRatio || 1);
  const w = canvas.width / dpr;
  const h = canvas.height / dpr;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  const [from, to] = visibleRange(v);
  if (to <= from) {
    drawCells(cells, v, 0, 0, () => 0, 1);
    return;
  }
  {
    const ref = v.columns[to - 1].last;
    const rowH = h / ROWS;
    const span = v.rowStep * v.zoom;
    const centre = ref + v.offset;
    const yOf = (price: number) => h / 2 - ((price - centre) / span) * rowH;
    const cellH = Math.max(1, rowH + 0.5);
    const xOf = (i: number) => w - (to - i) * COLUMN_PX;
    const sy = cells.height / h;
    drawCells(cells, v, from, to, (p) => yOf(p) * sy, cellH * sy);
    ctx.beginPath();
    for (let i = from; i < to; i++) {
      const px = xOf(i) + COLUMN_PX / 2;
      const py = yOf(v.columns[i].last);
      if (i === from) ctx.moveTo(px, py);
      else ctx.lineTo(px, py);
    }
    ctx.strokeStyle = 'rgba(255,255,255,0.95)';
    ctx.lineWidth = 1.5;
    ctx.stroke();
    ctx.save();
    ctx.setLineDash([2, 4]);
    ctx.strokeStyle = 'rgba(255,255,255,0.13)';
    ctx.lineWidth = 1;
    for (let back = 60; to - back >= from; back += 60) {
      const x = Math.round(xOf(to - back)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(x, 0);
      ctx.lineTo(x, h);
      ctx.stroke();
    }
    ctx.restore();
    ctx.font = '10px ui-monospace, SFMono-Regular, monospace';
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    const dec = guideDecimals(v.rowStep);
    for (let g = -3; g <= 3; g++) {
      const price = centre + g * 20 * span;
      const y = Math.round(yOf(price)) + 0.5;
      if (y < 12 || y > h - 4) continue;
      ctx.fillStyle = 'rgba(255,255,255,0.06)';
      ctx.fillRect(0, y - 0.5, w, 1);
      ctx.fillStyle = 'rgba(230,237,243,0.55)';
      ctx.fillText(price.toFixed(dec), w - 4, y - 6);
    }
  }
}

export function HeatmapLayer(p: HeatmapProps) {
  const { dataEpoch, probe, random } = p;
  const { dbSymbol, symbol, tick: instTick } = p.instrument;
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const cellsRef = useRef<HTMLCanvasElement | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const cells = cellsRef.current;
    if (!canvas || !cells) return;
    const product = flowProductOf(dbSymbol);
    const mode: 'live' | 'synthetic' = product !== null ? 'live' : 'synthetic';
    const tick = instTick > 0 ? instTick : 0.25;
    const v = newHeatView(tick);
    let frame = 0;
    const redraw = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        draw(cells, canvas, v);
      });
    };
    const fit = () => {
      const r = canvas.getBoundingClientRect();
      const dpr = Math.min(2, window.devicePixelRatio || 1);
      const w = Math.max(1, Math.round(r.width * dpr));
      const h = Math.max(1, Math.round(r.height * dpr));
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      const cw = Math.max(1, Math.round(r.width));
      const ch = Math.max(1, Math.round(r.height));
      if (cells.width !== cw || cells.height !== ch) {
        cells.width = cw;
        cells.height = ch;
      }
      v.visible = visibleColumns(r.width);
      return r.width;
    };
    const width = fit();
    const offs: Array<() => void> = [];
    let timer: ReturnType<typeof setInterval> | undefined;
    let gone = false;
    if (mode === 'live' && product !== null) {
      v.minSize = 0;
      const k = krakenFlow();
      offs.push(k.ensure(product));
      offs.push(
        k.heat((book) => {
          if (k.product() !== product) return;
          liveSnapshot(v, book, tick);
          redraw();
        }),
      );
      void k.history(product).then((rows) => {
        if (gone) return;
        prependHistory(v, historyColumns(rows));
        redraw();
      });
    } else {
      const bars = demoBars(symbol);
      const price = bars.length > 0 ? bars[bars.length - 1].close : 100;
      const gen = new SyntheticBook(price, tick, random ?? Math.random);
      v.minSize = 8;
      v.fullSize = 2500;
      v.rowStep = gen.tick;
      const keep = () => {
        while (v.columns.length > v.visible) v.columns.shift();
      };
      const n = Math.ceil(width / COLUMN_PX) + 4;
      for (let i = 0; i < n; i++) pushColumn(v, gen.step());
      keep();
      timer = setInterval(() => {
        pushColumn(v, gen.step());
        keep();
        redraw();
      }, 250);
    }
    const slot = probe.current;
    slot.heatmap = () => {
      const [from, to] = visibleRange(v);
      return { mode, columns: v.columns.length, visible: v.columns.slice(from, to).map((c) => c.last) };
    };
    redraw();

    const ro = new ResizeObserver(() => {
      fit();
      redraw();
    });
    ro.observe(canvas);
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      zoomBy(v, e.deltaY > 0);
      redraw();
    };
    let drag: { x: number; y: number } | null = null;
    const onDown = (e: PointerEvent) => {
      if (e.button !== 0) return;
      drag = { x: e.clientX, y: e.clientY };
      canvas.setPointerCapture?.(e.pointerId);
    };
    const onMove = (e: PointerEvent) => {
      if (!drag) return;
      const dx = e.clientX - drag.x;
      const dy = e.clientY - drag.y;
      const rowH = canvas.getBoundingClientRect().height / ROWS;
      if (rowH > 0) v.offset += dy * ((v.rowStep * v.zoom) / rowH);
      const steps = Math.trunc(dx / COLUMN_PX);
      if (steps !== 0) panColumns(v, steps * COLUMN_PX);
      drag = { x: drag.x + steps * COLUMN_PX, y: e.clientY };
      redraw();
    };
    const onUp = () => {
      drag = null;
    };
    const onDbl = () => {
      resetView(v);
      redraw();
    };
    const onMenu = (e: Event) => e.preventDefault();
    canvas.addEventListener('wheel', onWheel, { passive: false });
    canvas.addEventListener('pointerdown', onDown);
    canvas.addEventListener('pointermove', onMove);
    canvas.addEventListener('pointerup', onUp);
    canvas.addEventListener('pointercancel', onUp);
    canvas.addEventListener('dblclick', onDbl);
    canvas.addEventListener('contextmenu', onMenu);
    return () => {
      gone = true;
      slot.heatmap = () => null;
      if (timer) clearInterval(timer);
      if (frame) cancelAnimationFrame(frame);
      for (const off of offs) off();
      ro.disconnect();
      canvas.removeEventListener('wheel', onWheel);
      canvas.removeEventListener('pointerdown', onDown);
      canvas.removeEventListener('pointermove', onMove);
      canvas.removeEventListener('pointerup', onUp);
      canvas.removeEventListener('pointercancel', onUp);
      canvas.removeEventListener('dblclick', onDbl);
      canvas.removeEventListener('contextmenu', onMenu);
    };
  }, [dbSymbol, symbol, instTick, dataEpoch, probe, random]);

  const live = flowProductOf(dbSymbol) !== null;
  return (
    <div className="of-heat-wrap">
      <canvas ref={cellsRef} className="of-heat of-heat-cells" />
      <canvas ref={canvasRef} className="of-heat" data-heatmap />
      <div className="of-heat-tag" data-heat-tag>
        {live ? LIVE_TAG : SYNTHETIC_TAG}
      </div>
    </div>
  );
}
