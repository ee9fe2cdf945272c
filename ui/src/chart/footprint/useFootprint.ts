// The footprint and the per-bar volume profile of a view: canvases painted every 120 ms
// from the shared accumulators of the live tape. The footprint draws its own thin candles
// (the library's are transparent meanwhile), the sell and buy cells beside each, the delta
// and total under each bar and the value area of everything gathered.
import { useEffect, useRef } from 'react';
import type { Chart } from 'klinecharts';
import type { Instrument } from '../../market/instruments';
import { aggregate, tradingDayRule } from '../aggregation';
import type { ChartRefs } from '../chartRefs';
import { openFlowFeed } from '../orderflow/feed';
import { CANDLE_PANE } from '../useHandOver';
import {
  cellGeometry,
  drawnBar,
  foldInto,
  FOOTPRINT_ROWS,
  PROFILE_ROWS,
  rowSize,
  sharedAccumulator,
  valueArea,
  volumeText,
  type Accumulator,
  type BarCells,
  type DrawnBar,
} from './accumulator';

export const PAINT_MS = 120;
export const FOOTPRINT_MIN_SPACE = 64;

export interface FootprintColors {
  up: string;
  down: string;
  axisText: string;
}

/** "#26a69a" at an opacity; anything but a 3- or 6-digit hex colour falls back. */
export function rgba(hex: string, a: number, fallback: [number, number, number]): string {
  let m = /^#([0-9a-f]{6})$/i.exec(hex);
  let rgb = fallback;
  if (m) rgb = [0, 2, 4].map((i) => parseInt(m![1].slice(i, i + 2), 16)) as [number, number, number];
  else if ((m = /^#([0-9a-f]{3})$/i.exec(hex))) {
    rgb = [0, 1, 2].map((i) => parseInt(m![1][i] + m![1][i], 16)) as [number, number, number];
  }
  return `rgba(${rgb[0]},${rgb[1]},${rgb[2]},${a})`;
}

const UP: [number, number, number] = [38, 166, 154];
const DOWN: [number, number, number] = [239, 83, 80];

export interface FootprintDeps {
  footprint: boolean;
  volprofile: boolean;
  instrument: Instrument;
  tf: number;
  dataEpoch: number;
  hasBars: boolean;
  colors: FootprintColors;
}

export interface FootprintCanvases {
  footprint: React.RefObject<HTMLCanvasElement | null>;
  profile: React.RefObject<HTMLCanvasElement | null>;
  /** The footprint's bars of cells as last drawn, for the page tests. */
  cells: React.RefObject<DrawnBar[]>;
}

/**
 * Converts prices and bar times to the canvas: x per bar time, y through two anchor prices
 * of the visible bars (the library answers whole pixels, so the anchors lie far apart).
 */
function mapper(chart: Chart, anchor: number, lo: number, hi: number) {
  if (!(hi > lo)) hi = lo + 1;
  const pts = chart.convertToPixel(
    [
      { timestamp: anchor, value: lo },
      { timestamp: anchor, value: hi },
    ],
    { paneId: CANDLE_PANE, absolute: true },
  ) as Array<{ x?: number; y?: number }>;
  const y0 = pts[0]?.y;
  const y1 = pts[1]?.y;
  if (y0 === undefined || y1 === undefined) return null;
  const k = (y1 - y0) / (hi - lo);
  return {
    y: (price: number) => y0 + k * (price - lo),
    xs: (times: number[]) =>
      (
        chart.convertToPixel(
          times.map((t) => ({ timestamp: t })),
          { paneId: CANDLE_PANE, absolute: true },
        ) as Array<{ x?: number }>
      ).map((p) => p.x ?? NaN),
  };
}

function priceSpan(data: ReadonlyArray<{ high: number; low: number }>, from: number, to: number) {
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = from; i < to; i++) {
    lo = Math.min(lo, data[i].low);
    hi = Math.max(hi, data[i].high);
  }
  return { lo, hi };
}

function fitCanvas(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  const r = canvas.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(r.width * dpr));
  const h = Math.max(1, Math.round(r.height * dpr));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  }
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, r.width, r.height);
  return ctx;
}

function clearCanvas(canvas: HTMLCanvasElement | null): void {
  const ctx = canvas?.getContext('2d');
  if (canvas && ctx) {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
  }
}

export function paintFootprint(
  ctx: CanvasRenderingContext2D,
  chart: Chart,
  acc: Accumulator,
  cells: BarCells,
  tfMinutes: number,
  colors: FootprintColors,
  size: { width: number; height: number },
): DrawnBar[] {
  const data = chart.getDataList();
  const range = chart.getVisibleRange();
  const from = Math.max(0, range.from);
  const to = Math.min(data.length, range.to);
  if (to <= from) return [];
  const span = priceSpan(data, from, to);
  const map = mapper(chart, data[from].timestamp, span.lo, span.hi);
  if (!map) return [];
  const w = chart.getBarSpace().bar;
  const g = cellGeometry(w);
  const up = (a: number) => rgba(colors.up, a, UP);
  const down = (a: number) => rgba(colors.down, a, DOWN);
  const axisText = colors.axisText || '#dfe6ee';
  const visible = data.slice(from, to);
  const xs = map.xs(visible.map((b) => b.timestamp));
  visible.forEach((b, i) => {
    const x = xs[i];
    if (!Number.isFinite(x)) return;
    ctx.fillStyle = b.close >= b.open ? up(0.9) : down(0.9);
    const yh = map.y(b.high);
    const yl = map.y(b.low);
    ctx.fillRect(Math.round(x) - 0.5, Math.min(yh, yl), 1, Math.abs(yl - yh));
    const yo = map.y(b.open);
    const yc = map.y(b.close);
    ctx.fillRect(x - g.body / 2, Math.min(yo, yc), g.body, Math.max(1, Math.abs(yc - yo)));
  });

  const len = Math.max(60, tfMinutes * 60) * 1000;
  const t0 = visible[0].timestamp - len;
  const t1 = visible[visible.length - 1].timestamp + len;
  const drawn: DrawnBar[] = [];
  const inside = [...cells.entries()].filter(([start]) => start * 1000 >= t0 && start * 1000 <= t1);
  const barXs = map.xs(inside.map(([start]) => start * 1000));
  const half = acc.bucket / 2;
  ctx.font = '9px ui-monospace, Consolas, monospace';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  inside.forEach(([start, rows], i) => {
    const x = barXs[i];
    if (!Number.isFinite(x) || x < -w || x > size.width + w) return;
    const bar = drawnBar(start, rows);
    let m = 0;
    let B = 0;
    let S = 0;
    for (const l of bar.levels) {
      m = Math.max(m, l.buy, l.sell);
      B += l.buy;
      S += l.sell;
    }
    if (m === 0) return;
    drawn.push(bar);
    const sellX = x - g.body / 2 - 2 - g.cell;
    const buyX = x + g.body / 2 + 2;
    let lowest = -Infinity;
    for (const l of bar.levels) {
      const top = map.y(l.price + half);
      const bottom = map.y(l.price - half);
      if (bottom < 0 || top > size.height) continue;
      const hgt = Math.max(2, bottom - top - 1);
      lowest = Math.max(lowest, top + hgt);
      if (l.sell > 0) {
        ctx.fillStyle = down(0.16 + (0.5 * l.sell) / m);
        ctx.fillRect(sellX, top, g.cell, hgt);
      }
      if (l.buy > 0) {
        ctx.fillStyle = up(0.16 + (0.5 * l.buy) / m);
        ctx.fillRect(buyX, top, g.cell, hgt);
      }
      if (g.numbers && hgt >= 10) {
        ctx.fillStyle = axisText;
        const mid = top + hgt / 2;
        ctx.fillText(volumeText(l.sell), sellX + g.cell / 2, mid, g.cell - 4);
        ctx.fillText(volumeText(l.buy), buyX + g.cell / 2, mid, g.cell - 4);
      }
    }
    if (g.numbers && Number.isFinite(lowest) && lowest < size.height - 24) {
      const d = B - S;
      ctx.fillStyle = B >= S ? up(0.95) : down(0.95);
      ctx.fillText(`Δ ${d < 0 ? '−' : ''}${volumeText(Math.abs(d))}`, x, lowest + 10);
      ctx.fillStyle = axisText;
      ctx.fillText(volumeText(B + S), x, lowest + 21);
    }
  });

  const va = valueArea(acc.profileRows());
  if (va) {
    ctx.save();
    ctx.setLineDash([4, 4]);
    ctx.strokeStyle = 'rgba(205,214,228,0.55)';
    ctx.lineWidth = 1;
    ctx.font = '10px Inter, system-ui, sans-serif';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
    for (const [price, label] of [
      [va.high, 'VAH'],
      [va.low, 'VAL'],
    ] as const) {
      const y = Math.round(map.y(price)) + 0.5;
      if (y < 0 || y > size.height) continue;
      ctx.beginPath();
      ctx.moveTo(0, y);
      ctx.lineTo(size.width, y);
      ctx.stroke();
      ctx.fillStyle = 'rgba(205,214,228,0.8)';
      ctx.fillText(label, 4, y - 6);
    }
    ctx.restore();
  }
  return drawn;
}

export function paintProfile(
  ctx: CanvasRenderingContext2D,
  chart: Chart,
  acc: Accumulator,
  cells: BarCells,
  tfMinutes: number,
  colors: FootprintColors,
  size: { width: number; height: number },
): void {
  const data = chart.getDataList();
  const range = chart.getVisibleRange();
  const from = Math.max(0, range.from);
  const to = Math.min(data.length, range.to);
  if (to <= from) return;
  const span = priceSpan(data, from, to);
  const map = mapper(chart, data[from].timestamp, span.lo, span.hi);
  if (!map) return;
  const w = chart.getBarSpace().bar;
  const u = Math.max(3, w * 0.78);
  const len = Math.max(60, tfMinutes * 60) * 1000;
  const t0 = data[from].timestamp - len;
  const t1 = data[to - 1].timestamp + len;
  const inside = [...cells.entries()].filter(([start]) => start * 1000 >= t0 && start * 1000 <= t1);
  const xs = map.xs(inside.map(([start]) => start * 1000));
  const half = acc.bucket / 2;
  inside.forEach(([start, rows], i) => {
    const x = xs[i];
    if (!Number.isFinite(x) || x < -w || x > size.width + w) return;
    const bar = drawnBar(start, rows);
    if (bar.peak <= 0) return;
    const left = x - w / 2 + 1;
    for (const l of bar.levels) {
      const top = map.y(l.price + half);
      const span = map.y(l.price - half) - top;
      const h = Math.max(1, span > 3 ? span - 1 : span);
      const width = Math.max(1, (l.total / bar.peak) * u);
      const share = l.total > 0 ? l.buy / l.total : 0.5;
      ctx.fillStyle =
        share > 0.58
          ? rgba(colors.up, 0.26, UP)
          : share < 0.42
            ? rgba(colors.down, 0.26, DOWN)
            : 'rgba(140,150,165,0.2)';
      ctx.fillRect(left, top, width, h);
      if (l.price === bar.poc) {
        ctx.fillStyle = 'rgba(230,236,245,0.5)';
        ctx.fillRect(left, top, width, Math.min(1.5, h));
      }
    }
  });
}

export function useFootprint(refs: ChartRefs, deps: FootprintDeps): FootprintCanvases {
  const footprint = useRef<HTMLCanvasElement | null>(null);
  const profile = useRef<HTMLCanvasElement | null>(null);
  const cells = useRef<DrawnBar[]>([]);
  const { instrument, tf, dataEpoch, hasBars, colors } = deps;
  const { dbSymbol, tick } = instrument;
  const { up, down, axisText } = colors;

  // Entering the footprint widens the bars to at least 64 px; leaving gives the old space back.
  useEffect(() => {
    const chart = refs.chart.current;
    if (!deps.footprint || !chart || !hasBars) return;
    let before: number | null = null;
    try {
      before = chart.getBarSpace().bar;
      if (before < FOOTPRINT_MIN_SPACE) chart.setBarSpace(FOOTPRINT_MIN_SPACE);
      chart.scrollToRealTime();
    } catch {
      before = null;
    }
    return () => {
      try {
        if (before !== null) refs.chart.current?.setBarSpace(before);
      } catch {
        // the chart is gone
      }
    };
  }, [refs, deps.footprint, hasBars]);

  const common = { refs, hasBars, dbSymbol, tick, tf, dataEpoch, up, down, axisText, cells };
  usePaintLayer({ ...common, layer: 'footprint', on: deps.footprint, canvasRef: footprint });
  usePaintLayer({ ...common, layer: 'profile', on: deps.volprofile, canvasRef: profile });

  return { footprint, profile, cells };
}

interface LayerArgs {
  refs: ChartRefs;
  layer: 'footprint' | 'profile';
  on: boolean;
  canvasRef: React.RefObject<HTMLCanvasElement | null>;
  hasBars: boolean;
  dbSymbol: string;
  tick: number;
  tf: number;
  dataEpoch: number;
  up: string;
  down: string;
  axisText: string;
  cells: React.RefObject<DrawnBar[]>;
}

/** One paint layer: its accumulator, its cells by bar and its 120 ms timer while on. */
function usePaintLayer(a: LayerArgs): void {
  const { refs, layer, on, canvasRef, hasBars, dbSymbol, tick, tf, dataEpoch, up, down, axisText, cells } = a;
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!on || !hasBars || !canvas) return;
    const key = layer === 'footprint' ? dbSymbol : `${dbSymbol}#vp`;
    const rows = layer === 'footprint' ? FOOTPRINT_ROWS : PROFILE_ROWS;
    const acc = sharedAccumulator(
      key,
      () => rowSize(aggregate(refs.bars.current, refs.tf.current, tradingDayRule(dbSymbol)), tick, rows),
      (add) => openFlowFeed(dbSymbol, { trade: add }),
    );
    const barCells: BarCells = new Map();
    acc.markAllDirty();
    const look = { up, down, axisText };
    const rule = tradingDayRule(dbSymbol);
    const paint = () => {
      const chart = refs.chart.current;
      if (!chart) return;
      try {
        const ctx = fitCanvas(canvas);
        if (!ctx) return;
        foldInto(barCells, acc, tf, rule);
        const r = canvas.getBoundingClientRect();
        const size = { width: r.width, height: r.height };
        if (layer === 'footprint') cells.current = paintFootprint(ctx, chart, acc, barCells, tf, look, size);
        else paintProfile(ctx, chart, acc, barCells, tf, look, size);
      } catch {
        // the next tick paints again
      }
    };
    paint();
    const timer = setInterval(paint, PAINT_MS);
    return () => {
      clearInterval(timer);
      clearCanvas(canvas);
      if (layer === 'footprint') cells.current = [];
    };
  }, [refs, layer, on, canvasRef, hasBars, dbSymbol, tick, tf, dataEpoch, up, down, axisText, cells]);
}
