// Eight live charts in the "4 × 2" grid against one, in the real interface: the fake shell
// pushes "databento-trade" at 20 trades/s for each of eight futures symbols (`dataRate`
// fast) for GRID_BENCH_SECONDS (60 by default). Reported per case:
//   frame p50/p95/max   intervals between animation frames over the run (vsync off)
//   long tasks          tasks over 50 ms seen by the long-task observer
//   heap, DOM nodes     JS heap in use and element count after load and at the end
// Run: npx vitest run --config vitest.pagebench.config.ts bench/grid.page.ts
import { expect, it } from 'vitest';
import { quantile, sineHistory, startBench } from './benchKit';
import { installFakeShell } from '../tests/fakeBridge';

const SECONDS = Number(process.env.GRID_BENCH_SECONDS ?? 60);
const SYMBOLS = ['ES', 'NQ', 'YM', 'RTY', 'CL', 'GC', 'SI', 'ZN'];

const history = (base: number) => sineHistory(base, 2000, 1);

const bench = startBench();

const q = quantile;
const r1 = (x: number) => Math.round(x * 10) / 10;

type Probe = { heapMb: number; nodes: number };
const probe = (): Probe => ({
  heapMb:
    Math.round(
      ((performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0) / 1e5,
    ) / 10,
  nodes: document.getElementsByTagName('*').length,
});

async function run(cells: 1 | 8) {
  const ctx = await bench.browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await ctx.newPage();
  const shown = SYMBOLS.slice(0, cells);
  const storage: Record<string, string> = {
    'lodestone.dataOnboarded': '1',
    'lodestone.tour.seen.v1': '1',
    'lodestone.tip.dom.v1': '1',
    'lodestone.settings': JSON.stringify({ dataRate: 'fast' }),
    'lodestone.watchlist': JSON.stringify(SYMBOLS),
    'lodestone.grid:v1': JSON.stringify({
      layout: cells === 8 ? '8' : '1',
      cells: shown.map((symbol) => ({ symbol })),
      focused: 0,
      groups: shown.map(() => null),
      slots: shown.map((_, i) => i),
    }),
  };
  await page.addInitScript((s: Record<string, string>) => {
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  await page.addInitScript(installFakeShell, {
    fixtures: {
      load_history: history(1000),
      load_daily: [],
      databento_stream_start: null,
      databento_recent_bars: [],
      latest_bar: { err: 'no bar' },
      oauth_connected: false,
      rithmic_connected: false,
      alpaca_connected: false,
    },
  });
  await page.goto(`${bench.origin}/index.html`);
  await page.waitForFunction(
    (n) => (window.__lodeCharts?.length ?? 0) >= n && window.__lodeCharts!.every((c) => c.dataList().length > 0),
    cells,
    {
      timeout: 60_000,
    },
  );
  await page.waitForTimeout(1000);
  const atLoad = await page.evaluate(probe);
  const result = await page.evaluate(
    ({ seconds, symbols }) =>
      new Promise<{ frames: number[]; longTasks: number }>((ok) => {
        const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
        let longTasks = 0;
        const obs = new PerformanceObserver((list) => (longTasks += list.getEntries().length));
        obs.observe({ type: 'longtask', buffered: false });
        const frames: number[] = [];
        let last = 0;
        let running = true;
        const step = (t: number) => {
          if (last) frames.push(t - last);
          last = t;
          if (running) requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
        // 20 trades/s per symbol: one trade for every symbol each 50 ms.
        let i = 0;
        const timer = setInterval(() => {
          i++;
          for (const [k, s] of symbols.entries())
            fake.push('databento-trade', {
              symbol: `${s}.v.0`,
              price: 1000 + Math.sin(i / 9 + k) * 0.5,
              size: 1,
              time: Date.now() / 1000,
            });
        }, 50);
        setTimeout(() => {
          running = false;
          clearInterval(timer);
          obs.disconnect();
          ok({ frames, longTasks });
        }, seconds * 1000);
      }),
    { seconds: SECONDS, symbols: SYMBOLS },
  );
  const atEnd = await page.evaluate(probe);
  await ctx.close();
  const f = [...result.frames].sort((a, b) => a - b);
  return {
    case: cells === 8 ? '8 cells' : '1 cell',
    frames: f.length,
    frameP50: r1(q(f, 0.5)),
    frameP95: r1(q(f, 0.95)),
    frameMax: r1(f[f.length - 1] ?? 0),
    longTasks: result.longTasks,
    heapMbLoad: atLoad.heapMb,
    heapMbEnd: atEnd.heapMb,
    nodesLoad: atLoad.nodes,
    nodesEnd: atEnd.nodes,
  };
}

it(`eight live charts against one, ${SECONDS} s of 160 trades/s`, async () => {
  const rows = [await run(8), await run(1)];
  console.table(rows);
  expect(rows[0].frames).toBeGreaterThan(0);
});
