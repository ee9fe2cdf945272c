// The market-data licensor's attribution: its two images, its notice, and the line drawn on
// chart snapshots. The artwork and the wording are the licensor's to supply; until they are,
// these are marked placeholders of the required sizes and alternative texts.

export const PLATFORM_IMAGE = { src: '/rithmic/trading-platform-by-rithmic.svg', alt: 'Trading Platform by Rithmic' };
export const OMNE_IMAGE = { src: '/rithmic/powered-by-omne.svg', alt: 'Powered by OMNE' };

/** The four statements of the notice: placeholders until the licensor's wording is supplied. */
export const NOTICE_LINES: readonly string[] = [
  '[Attribution placeholder: R | Protocol API ownership statement]',
  '[Attribution placeholder: R | Protocol API trademark statement]',
  '[Attribution placeholder: OMNE software ownership statement]',
  '[Attribution placeholder: OMNE software trademark statement]',
];
export const NOTICE = NOTICE_LINES.join(' ');

/** The one line a snapshot carries (placeholder until the licensor's wording is supplied). */
export const SNAPSHOT_LINE = '[Attribution placeholder: R | Protocol API notice]';

export interface AttributionGeometry {
  image: { x: number; y: number; w: number; h: number };
  text: { x: number; y: number; font: string };
}

/** Where the logo and its line go on a snapshot of height H, for an image of the given size. */
export function snapshotGeometry(H: number, imageW: number, imageH: number): AttributionGeometry {
  const m = Math.round(0.02 * H);
  const h = Math.max(12, Math.round(0.022 * H));
  const w = imageH > 0 ? Math.round((imageW * h) / imageH) : 0;
  return {
    image: { x: m, y: H - m - h, w, h },
    text: { x: m + w + 10, y: H - m - 3, font: `${Math.max(9, Math.round(0.014 * H))}px system-ui, sans-serif` },
  };
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('attribution image could not be loaded'));
    img.src = url;
  });
}

/**
 * Draws the logo and its line at the snapshot's bottom left. Rejects, drawing nothing, when
 * the image cannot be loaded: the picture then goes out without the attribution.
 */
export async function drawSnapshotAttribution(
  ctx: CanvasRenderingContext2D,
  H: number,
  load: (url: string) => Promise<HTMLImageElement> = loadImage,
): Promise<void> {
  const img = await load(PLATFORM_IMAGE.src);
  const g = snapshotGeometry(H, img.naturalWidth, img.naturalHeight);
  ctx.drawImage(img, g.image.x, g.image.y, g.image.w, g.image.h);
  ctx.save();
  ctx.font = g.text.font;
  ctx.fillStyle = 'rgba(230,233,238,0.55)';
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';
  ctx.fillText(SNAPSHOT_LINE, g.text.x, g.text.y);
  ctx.restore();
}
