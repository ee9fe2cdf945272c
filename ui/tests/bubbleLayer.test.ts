// The interval map's bubble layer against the canvas's own path filling: the same discs,
// groups and order drawn both ways must look the same; and the map drawn from them.
import { build } from 'esbuild';
import { type Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { launchChromium } from './harness';

let browser: Browser;
let bundle: string;
beforeAll(async () => {
  const out = await build({
    stdin: {
      contents: "export { fillBubbles } from './bubbleLayer'; export { drawIntervalMap } from './intervalMap';",
      resolveDir: new URL('../src/pages/Options/', import.meta.url).pathname,
      loader: 'ts',
    },
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'B',
  });
  bundle = out.outputFiles[0].text;
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

it.each([
  ['scattered', false],
  // Discs in rows whose centres lie on the half device pixel, as the map's strikes do: rows
  // crossed by one row's discs are mirrored, not drawn; neighbouring rows' discs overlap.
  ['in rows', true],
])('draws overlapping bubble groups as filling their paths would: %s', async (_, rows) => {
  const page = await browser.newPage({ viewport: { width: 700, height: 400 }, deviceScaleFactor: 2 });
  await page.setContent('<canvas id="a"></canvas><canvas id="b"></canvas>');
  await page.addScriptTag({ content: bundle });
  const r = await page.evaluate((rows) => {
    type Group = { rgb: [number, number, number]; alpha: number; discs: number[] };
    const B = (window as unknown as { B: { fillBubbles: (c: CanvasRenderingContext2D, g: Group[]) => void } }).B;
    // Three groups, discs from sub-pixel to 9 px, overlapping within and across groups, some
    // past the canvas's edges.
    const groups: Group[] = [
      { rgb: [66, 185, 131], alpha: 0.34, discs: [] },
      { rgb: [125, 180, 240], alpha: 0.74, discs: [] },
      { rgb: [66, 185, 131], alpha: 0.55, discs: [] },
    ];
    for (let i = 0; i < 600; i++) {
      const g = groups[i % 3];
      // In rows: 11.5 px apart, centres alternately on a device pixel's middle and its edge,
      // the discs of each row smaller than the row's above, reaching past the gap at the top.
      const k = i % 19;
      const y = -5 + 11.5 * k + (k % 2) * 0.25;
      if (rows) g.discs.push(-5 + ((i * 37) % 330), y, 0.3 + (((i * 7) % 70) / 10) * (1 - k / 25));
      else g.discs.push(-5 + ((i * 37) % 330), -5 + ((i * 53) % 210), 0.3 + ((i * 7) % 90) / 10);
    }
    const make = (id: string) => {
      const c = document.getElementById(id) as HTMLCanvasElement;
      c.width = 640;
      c.height = 400;
      const ctx = c.getContext('2d') as CanvasRenderingContext2D;
      ctx.fillStyle = '#8a5a30'; // a light ground, so a wrong opacity shows
      ctx.fillRect(0, 0, 640, 400);
      ctx.setTransform(2, 0, 0, 2, 0, 0);
      return ctx;
    };
    const a = make('a');
    for (const g of groups) {
      const path = new Path2D();
      for (let i = 0; i < g.discs.length; i += 3) {
        path.moveTo(g.discs[i] + g.discs[i + 2], g.discs[i + 1]);
        path.arc(g.discs[i], g.discs[i + 1], g.discs[i + 2], 0, Math.PI * 2);
      }
      a.globalAlpha = g.alpha;
      a.fillStyle = `rgb(${g.rgb.join(',')})`;
      a.fill(path);
    }
    const b = make('b');
    B.fillBubbles(b, groups);
    B.fillBubbles(b, []); // nothing to draw changes nothing
    const da = a.getImageData(0, 0, 640, 400).data;
    const db = b.getImageData(0, 0, 640, 400).data;
    let sum = 0;
    let far = 0;
    let lit = 0;
    let worst = 0;
    for (let i = 0; i < da.length; i++) {
      const d = Math.abs(da[i] - db[i]);
      sum += d;
      if (d > 12) far++;
      if (d > worst) worst = d;
      if (Math.abs(db[i] - [138, 90, 48, 255][i % 4]) > 20) lit++;
    }
    return { mean: sum / da.length, far: far / da.length, lit: lit / da.length, worst };
  }, rows);
  expect(r.lit).toBeGreaterThan(0.1); // the discs are there
  expect(r.mean).toBeLessThan(0.75); // and look as the paths do: only edge pixels differ, a little
  expect(r.far).toBeLessThan(0.005);
  expect(r.worst).toBeLessThan(64); // no pixel far off, as one from a wrong row would be
  await page.close();
});

it('keeps the spot path inside the plot when the spot leaves the recorded strikes', async () => {
  const page = await browser.newPage({ viewport: { width: 700, height: 400 }, deviceScaleFactor: 2 });
  await page.setContent('<canvas id="c"></canvas>');
  await page.addScriptTag({ content: bundle });
  const r = await page.evaluate(() => {
    const B = (window as unknown as { B: { drawIntervalMap: (...a: unknown[]) => void } }).B;
    // Strikes around 600 for an hour; the last minute's spot is 165 (far below every strike).
    const points = Array.from({ length: 60 }, (_, i) => ({
      t: 1_736_866_800_000 + i * 60_000,
      sample: {
        s: i === 59 ? 165 : 600 + Math.sin(i / 9),
        e: '2025-01-17',
        r: Array.from({ length: 9 }, (_, j) => [596 + j, 1e6 * (1 + (j % 3)), -8e5]),
      },
    }));
    const c = document.getElementById('c') as HTMLCanvasElement;
    c.width = 1280;
    c.height = 560;
    const ctx = c.getContext('2d') as CanvasRenderingContext2D;
    ctx.setTransform(2, 0, 0, 2, 0, 0);
    B.drawIntervalMap(ctx, 640, 280, points);
    // The strip under the plot (the time labels, grey) across the last minutes, in device
    // pixels: the plot ends 18 CSS px above the bottom and 8 before the right edge.
    const strip = ctx.getImageData(2 * 560, 2 * (280 - 18) + 2, 2 * 80, 2 * 18 - 2).data;
    let light = 0;
    for (let i = 0; i < strip.length; i += 4) if (strip[i] > 180 && strip[i + 3] > 100) light++;
    return light;
  });
  expect(r).toBe(0);
  await page.close();
});
