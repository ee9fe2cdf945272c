// The order-flow views in the real interface, at 1920 × 1080 and a pixel ratio of 2:
//   heatmap frames   p50/p95 of the frame intervals while heat snapshots of 128 rows' worth
//                    (200 levels a side) arrive 50 times a second for 60 s (the whole page:
//                    the chart under the heatmap keeps painting its live bars)
//   heatmap draw     p50/p95 of one heatmap redraw in the same run
//   heatmap heap     the page's JS heap once the heatmap holds its 6,000 columns
//   footprint trade  cost per trade of a Kraken trade batch (100 trades, 2,000 a second)
//   footprint paint  p95 of one footprint paint with 200 bars in view
// Frames are not held to the display's rate (vsync off), so intervals show the work done.
// Run: npx vitest run --config vitest.pagebench.config.ts bench/orderflow.page.ts
import type { Page } from 'playwright-core';
import { expect, it } from 'vitest';
import { quantile, startBench } from './benchKit';
import { installFakeShell } from '../tests/fakeBridge';

const bench = startBench();

const q = quantile;
const r2 = (x: number) => Math.round(x * 100) / 100;

type Fake = { __fake: { push(e: string, p: unknown): void } };

async function open(): Promise<Page> {
  const ctx = await bench.browser.newContext({ viewport: { width: 1920, height: 1080 }, deviceScaleFactor: 2 });
  const page = await ctx.newPage();
  await page.addInitScript(() => {
    for (const k of ['dataOnboarded', 'tour.seen.v1', 'tip.heat.v1', 'tip.footprint.v1'])
      localStorage.setItem(`lodestone.${k}`, '1');
  });
  await page.addInitScript(installFakeShell, {
    fixtures: {
      load_history: { err: 'no history' },
      load_daily: [],
      latest_bar: { err: 'no bar' },
      oauth_connected: false,
      rithmic_connected: false,
      alpaca_connected: false,
      kraken_book_start: null,
      kraken_book_stop: null,
      kraken_book_history: [],
    },
  });
  await page.goto(`${bench.origin}/index.html?view=chart&symbol=PF_XBTUSD`);
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
  return page;
}

// Each redraw starts by asking its canvas for a context; it ends when the frame callback does.
function timePaints(selector: string) {
  const paints: number[] = [];
  (window as unknown as { __paints: number[] }).__paints = paints;
  const get = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, ...args: unknown[]) {
    if (this.matches(selector)) {
      const t0 = performance.now();
      queueMicrotask(() => paints.push(performance.now() - t0));
    }
    return (get as (...a: unknown[]) => unknown).apply(this, args);
  } as typeof get;
}
const paintsSoFar = (page: Page) => page.evaluate(() => (window as unknown as { __paints: number[] }).__paints.slice());

async function heatmap() {
  const page = await open();
  await page.evaluate(timePaints, 'canvas[data-heatmap]');
  await page.click('.ctb button[title="Indicators"]');
  await page.click('.ip-cat:has-text("Depth and volume")');
  await page.click('button[aria-label="Toggle depth heatmap"]');
  await page.click('.ip-x');
  await page.waitForFunction(() => window.__lodeCharts![0].heatmap()?.mode === 'live');
  const frames = await page.evaluate(
    () =>
      new Promise<number[]>((ok) => {
        const fake = (window as unknown as Fake).__fake;
        const snap = (i: number) => {
          const mid = 60_000 + Math.sin(i / 40) * 30;
          const side = (sign: number) =>
            Array.from({ length: 200 }, (_, k) => [mid + sign * (k + 1) * 0.5, 1 + ((i * 7 + k * 13) % 97)]);
          const bids = side(-1);
          const asks = side(1);
          return { product: 'PF_XBTUSD', last: mid, bids, asks, heat_bids: bids, heat_asks: asks };
        };
        const out: number[] = [];
        let i = 0;
        const timer = setInterval(() => fake.push('kraken-book', snap(i++)), 20);
        let last = 0;
        const end = performance.now() + 60_000;
        const step = (t: number) => {
          if (last) out.push(t - last);
          last = t;
          if (t >= end) {
            clearInterval(timer);
            return ok(out);
          }
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  const draws = (await paintsSoFar(page)).sort((a, b) => a - b);
  // Fill to 6,000 columns, then read the heap.
  const heap = await page.evaluate(async () => {
    const fake = (window as unknown as Fake).__fake;
    const have = window.__lodeCharts![0].heatmap()!.columns;
    for (let i = have; i < 6000; i++) {
      const mid = 60_000 + (i % 50);
      const side = (sign: number) => Array.from({ length: 200 }, (_, k) => [mid + sign * (k + 1) * 0.5, 1 + (k % 97)]);
      const bids = side(-1);
      const asks = side(1);
      fake.push('kraken-book', { product: 'PF_XBTUSD', last: mid, bids, asks, heat_bids: bids, heat_asks: asks });
    }
    await new Promise((r) => setTimeout(r, 500));
    const mem = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory;
    return { columns: window.__lodeCharts![0].heatmap()!.columns, heapMb: (mem?.usedJSHeapSize ?? 0) / 1048576 };
  });
  await page.context().close();
  const f = [...frames].sort((a, b) => a - b);
  return {
    frames: f.length,
    frameP50: r2(q(f, 0.5)),
    frameP95: r2(q(f, 0.95)),
    drawP50: r2(q(draws, 0.5)),
    drawP95: r2(q(draws, 0.95)),
    ...heap,
    heapMb: r2(heap.heapMb),
  };
}

async function footprint() {
  const page = await open();
  await page.evaluate(timePaints, 'canvas[data-footprint="1"]');
  await page.click('button[data-tour="candles"]');
  await page.click('.ctb-menu .ctb-item:has-text("Footprint")');
  // Zoom out until 200 bars are in view.
  const box = (await page.locator('.cv-surface').boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 60; i++) {
    const r = await page.evaluate(() => window.__lodeCharts![0].visibleRange());
    if (r && r.to - r.from >= 200) break;
    await page.mouse.wheel(0, 120);
    await page.waitForTimeout(30);
  }
  const visible = await page.evaluate(() => {
    const r = window.__lodeCharts![0].visibleRange()!;
    return r.to - r.from;
  });
  const perTrade = await page.evaluate(
    () =>
      new Promise<number[]>((ok) => {
        const fake = (window as unknown as Fake).__fake;
        const bars = window.__lodeCharts![0].dataList().slice(-200);
        const out: number[] = [];
        let n = 0;
        const timer = setInterval(() => {
          const batch = Array.from({ length: 100 }, (_, k) => {
            const b = bars[(n * 100 + k) % bars.length];
            return {
              product: 'PF_XBTUSD',
              price: b.low + ((k * 37) % 100) * 0.01 * (b.high - b.low),
              qty: 1 + (k % 9),
              side: k % 3 === 0 ? 'sell' : 'buy',
              time: b.timestamp + (k % 60) * 1000,
            };
          });
          const t0 = performance.now();
          fake.push('kraken-trade', batch);
          out.push((performance.now() - t0) / batch.length);
          if (++n >= 200) {
            clearInterval(timer);
            ok(out);
          }
        }, 50);
      }),
  );
  await page.evaluate(() => ((window as unknown as { __paints: number[] }).__paints.length = 0));
  await page.waitForTimeout(6000);
  const paints = await paintsSoFar(page);
  const cells = await page.evaluate(() => window.__lodeCharts![0].footprintCells().length);
  await page.context().close();
  const t = [...perTrade].sort((a, b) => a - b);
  const p = [...paints].sort((a, b) => a - b);
  return {
    visibleBars: visible,
    barsWithCells: cells,
    tradeUsP50: r2(q(t, 0.5) * 1000),
    tradeUsP95: r2(q(t, 0.95) * 1000),
    paints: p.length,
    paintP50: r2(q(p, 0.5)),
    paintP95: r2(q(p, 0.95)),
  };
}

it('depth heatmap at 50 book updates a second, and the footprint at 2,000 trades a second', async () => {
  const heat = await heatmap();
  console.table([heat]);
  const fp = await footprint();
  console.table([fp]);
  expect(heat.columns).toBe(6000);
  expect(fp.paints).toBeGreaterThan(10);
});
