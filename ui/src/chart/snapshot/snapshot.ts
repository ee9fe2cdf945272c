// A chart view as a PNG picture with a caption: saved to Pictures through the backend inside
// the desktop shell, offered as a download in a plain page, or put on the clipboard.
import type { Chart } from 'klinecharts';
import { insideShell, invoke } from '../../bridge/bridge';

export type SnapshotResult =
  'Saved to Pictures' | 'Downloaded' | 'Save failed' | 'Copied' | 'Copy failed' | 'Snapshot failed';

/** How long a result text stays in the toolbar. */
export const RESULT_MS = 1_600;

export interface SnapshotInput {
  chart: Chart;
  symbol: string;
  interval: string;
  exchange: string;
  background: { mode: string; color: string; color2: string };
  /** Layers drawn beneath the chart picture (the footprint canvas while it is on). */
  layers: readonly HTMLCanvasElement[];
  /** The market-data provider's logo and notice are drawn (Rithmic is the active broker). */
  attribution: boolean;
}

const keep = (text: string) => text.replace(/[^A-Za-z0-9_-]/g, '') || 'chart';
const two = (n: number) => String(n).padStart(2, '0');

/** "{symbol}-{interval}-{YYYYMMDD-HHMM}.png" in local time, with only safe characters. */
export function snapshotFileName(symbol: string, interval: string, at: Date): string {
  const stamp = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}-${two(at.getHours())}${two(at.getMinutes())}`;
  return `${keep(symbol)}-${keep(interval)}-${stamp}.png`;
}

/** The caption's top-left text. */
export function captionText(symbol: string, interval: string, exchange: string): string {
  return exchange ? `${symbol} · ${interval} · ${exchange}` : `${symbol} · ${interval}`;
}

function decode(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('snapshot: image decode failed'));
    img.src = url;
  });
}

/** Draws the market-data provider's logo and notice on a snapshot of height H; rejects when it cannot. */
export type AttributionDrawer = (ctx: CanvasRenderingContext2D, H: number) => Promise<void>;

// The provider's own interface plugs its drawer in; without one this step draws nothing.
let drawAttribution: AttributionDrawer = async () => {};

export function setSnapshotAttribution(draw: AttributionDrawer | null): void {
  drawAttribution = draw ?? (async () => {});
}

/** Makes the picture; rejects with the step that failed. */
export async function makeSnapshot(input: SnapshotInput): Promise<Blob> {
  const img = await decode(input.chart.getConvertPictureUrl(true, 'png', 'rgba(0,0,0,0)'));
  const W = img.naturalWidth;
  const H = img.naturalHeight;
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('snapshot: no 2d context');

  const bg = input.background;
  if (bg.mode === 'gradient') {
    const g = ctx.createLinearGradient(0, 0, 0, H);
    g.addColorStop(0, bg.color);
    g.addColorStop(1, bg.color2);
    ctx.fillStyle = g;
  } else {
    ctx.fillStyle = bg.color;
  }
  ctx.fillRect(0, 0, W, H);
  for (const layer of input.layers) {
    if (layer.width > 0 && layer.height > 0) ctx.drawImage(layer, 0, 0, W, H);
  }
  ctx.drawImage(img, 0, 0);

  const m = Math.round(H * 0.02);
  const f = Math.max(11, Math.round(H * 0.026));
  ctx.font = `600 ${f}px system-ui, -apple-system, "Segoe UI", sans-serif`;
  ctx.textBaseline = 'top';
  ctx.textAlign = 'left';
  ctx.fillStyle = 'rgba(230,233,238,0.6)';
  ctx.fillText(captionText(input.symbol, input.interval, input.exchange), m, Math.round(m + f * 1.7));
  ctx.textBaseline = 'alphabetic';
  ctx.textAlign = 'right';
  ctx.fillStyle = 'rgba(230,233,238,0.5)';
  ctx.fillText('lodestone', W - m, H - m);

  if (input.attribution) {
    try {
      await drawAttribution(ctx, H);
    } catch {
      // the picture goes on without it
    }
  }

  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('snapshot: toBlob failed'))), 'image/png');
  });
}

/** "Download image": the backend in the shell, a browser download in a plain page. */
export async function downloadSnapshot(input: SnapshotInput, name: string): Promise<SnapshotResult> {
  let blob: Blob;
  try {
    blob = await makeSnapshot(input);
  } catch (e) {
    console.warn('snapshot failed', e);
    return 'Snapshot failed';
  }
  try {
    if (insideShell()) {
      const bytes = Array.from(new Uint8Array(await blob.arrayBuffer()));
      const path = await invoke<string>('save_snapshot', { bytes, name });
      return typeof path === 'string' && path !== '' ? 'Saved to Pictures' : 'Save failed';
    }
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1_000);
    return 'Downloaded';
  } catch {
    return 'Save failed';
  }
}

/**
 * "Copy image": the clipboard write starts at once, within the click, with the picture
 * handed over while it is still being made.
 */
export async function copySnapshot(input: SnapshotInput): Promise<SnapshotResult> {
  let made = true;
  const picture = makeSnapshot(input).catch((e: unknown) => {
    made = false;
    console.warn('snapshot failed', e);
    throw e;
  });
  picture.catch(() => undefined); // answered below; never an unhandled rejection
  try {
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': picture })]);
    return 'Copied';
  } catch (e) {
    if (!made) return 'Snapshot failed';
    console.warn('copyImage: clipboard write failed', e);
    return 'Copy failed';
  }
}
