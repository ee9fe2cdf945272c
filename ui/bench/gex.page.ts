// Gamma exposure in headless Chromium, from the options page's own modules:
//   exposure   profile and levels of 400 strikes from filled live maps (aim: below 2 ms)
//   map draw   one interval-map redraw of a full day, 1,000 samples × 60 strikes in range,
//              on a 1,280 × 280 canvas at a pixel ratio of 2 (aim: below 50 ms)
// Run: npx vitest run --config vitest.pagebench.config.ts bench/gex.page.ts
import { build } from 'esbuild';
import { type Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { launchChromium } from '../tests/harness';

let browser: Browser;
let bundle: string;
beforeAll(async () => {
  const out = await build({
    entryPoints: [new URL('./gexPage.entry.ts', import.meta.url).pathname],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'G',
  });
  bundle = out.outputFiles[0].text;
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const q = (sorted: number[], p: number) =>
  sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
const r3 = (x: number) => Math.round(x * 1000) / 1000;

it('gamma exposure and the interval map in Chromium', async () => {
  const page = await browser.newPage({ viewport: { width: 1400, height: 400 }, deviceScaleFactor: 2 });
  await page.setContent('<canvas id="c" style="width:1280px;height:280px"></canvas>');
  await page.addScriptTag({ content: bundle });
  const r = await page.evaluate(() => {
    const G = (window as unknown as { G: Record<string, (...a: unknown[]) => unknown> }).G;
    const spot = 500;
    const strikes = Array.from({ length: 400 }, (_, i) => {
      const k = 300 + i;
      return { strike: k, call: `C${k}`, put: `P${k}`, callStreamer: `.C${k}`, putStreamer: `.P${k}` };
    });
    const exp = { date: '2025-01-17', dte: 3, strikes };
    const maps = { quotes: new Map(), greeks: new Map(), openInterest: new Map() };
    for (const s of strikes) {
      const g = 0.05 * Math.exp(-(((s.strike - spot) / 30) ** 2));
      maps.greeks.set(s.callStreamer, { delta: 0.5, volatility: 0.2, gamma: g });
      maps.greeks.set(s.putStreamer, { delta: -0.5, volatility: 0.2, gamma: g });
      maps.openInterest.set(s.callStreamer, 1000 + ((s.strike * 37) % 900));
      maps.openInterest.set(s.putStreamer, 800 + ((s.strike * 53) % 1100));
    }
    const exposure: number[] = [];
    for (let i = 0; i < 600; i++) {
      const t0 = performance.now();
      G.levels(G.profile(G.gexEntries(exp, maps), spot), spot);
      exposure.push(performance.now() - t0);
    }
    // A day of samples: spot drifting around 500, 60 strikes a step of 1 apart in range.
    const points = Array.from({ length: 1000 }, (_, i) => {
      const s = 500 + Math.sin(i / 90) * 6;
      const r = Array.from({ length: 60 }, (_, j) => {
        const k = 470 + j;
        const w = Math.exp(-(((k - s) / 12) ** 2));
        return [k, Math.round(3e6 * w * (1 + (i % 7) / 10)), -Math.round(2.5e6 * w * (1 + (j % 5) / 10))];
      });
      return { t: 1_736_866_800_000 + i * 60_000, sample: { s, e: '2025-01-17', r } };
    });
    const canvas = document.getElementById('c') as HTMLCanvasElement;
    canvas.width = 2560;
    canvas.height = 560;
    const ctx = canvas.getContext('2d') as CanvasRenderingContext2D;
    ctx.setTransform(2, 0, 0, 2, 0, 0);
    const draw: number[] = [];
    for (let i = 0; i < 40; i++) {
      const t0 = performance.now();
      G.drawIntervalMap(ctx, 1280, 280, points);
      ctx.getImageData(0, 0, 1, 1); // wait for the raster work the draw queued
      draw.push(performance.now() - t0);
    }
    return { exposure, draw };
  });
  const e = [...r.exposure].sort((a, b) => a - b);
  const d = [...r.draw].sort((a, b) => a - b);
  const figures = {
    exposure_ms: { p50: r3(q(e, 0.5)), p95: r3(q(e, 0.95)) },
    map_draw_ms: { p50: r3(q(d, 0.5)), p95: r3(q(d, 0.95)) },
  };
  console.log(`gamma page bench: ${JSON.stringify(figures)}`);
  expect(e.length).toBe(600);
  await page.close();
});
