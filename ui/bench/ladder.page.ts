// The depth ladder in the real interface: the fake shell pushes "databento-trade" for the
// focused ES chart at 50 trades/s with a mark that walks up and down, and every trade hands
// the ladder a new book (the demo book around the mark until a venue feed is connected).
// Run with the ladder shown and hidden, so the ladder's own share can be read off.
// Reported per case:
//   script ms/update   the page's script time (DevTools metrics) over the run / updates
//   frame p50/p95/max  intervals between animation frames (vsync off)
//   renders/s          ladder commits seen by a mutation observer (at most one per frame)
//   rows               rendered ladder rows at the end
//   heap               JS heap in use after the run
// Run: npx vitest run --config vitest.pagebench.config.ts bench/ladder.page.ts
import { expect, it } from 'vitest';
import { quantile, startBench } from './benchKit';
import { installFakeShell } from '../tests/fakeBridge';

const SECONDS = Number(process.env.LADDER_BENCH_SECONDS ?? 60);
const RATE = 50;

function history() {
  const last = Math.floor(Date.now() / 60_000) * 60;
  return Array.from({ length: 1500 }, (_, i) => {
    const close = 5000 + Math.round(Math.sin(i / 23) * 40) * 0.25;
    return {
      time: last - (1499 - i) * 60,
      open: close,
      high: close + 1,
      low: close - 1,
      close,
      volume: 100 + (i % 50),
    };
  });
}

const bench = startBench();

const q = quantile;
const r1 = (x: number) => Math.round(x * 10) / 10;
const r3 = (x: number) => Math.round(x * 1000) / 1000;

async function run(ladder: boolean) {
  const ctx = await bench.browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await ctx.newPage();
  const storage: Record<string, string> = {
    'lodestone.dataOnboarded': '1',
    'lodestone.tour.seen.v1': '1',
    'lodestone.tip.dom.v1': '1',
    'lodestone.showdom': ladder ? '1' : '0',
    'lodestone.settings': JSON.stringify({ dataRate: 'fast' }),
    'lodestone.grid:v1': JSON.stringify({
      layout: '1',
      cells: [{ symbol: 'ES' }],
      focused: 0,
      groups: [null],
      slots: [0],
    }),
  };
  await page.addInitScript((s: Record<string, string>) => {
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  await page.addInitScript(installFakeShell, {
    fixtures: {
      load_history: history(),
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
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 0, null, { timeout: 60_000 });
  if (ladder) await page.waitForSelector('.dom-row.mark', { timeout: 60_000 });
  await page.waitForTimeout(1000);
  const cdp = await ctx.newCDPSession(page);
  await cdp.send('Performance.enable');
  const scriptSeconds = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'ScriptDuration')?.value ?? 0;
  };
  const before = await scriptSeconds();
  const result = await page.evaluate(
    ({ seconds, rate }) =>
      new Promise<{ frames: number[]; renders: number; updates: number; rows: number; heapMb: number }>((ok) => {
        const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
        const frames: number[] = [];
        let last = 0;
        let running = true;
        const step = (t: number) => {
          if (last) frames.push(t - last);
          last = t;
          if (running) requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
        let renders = 0;
        const slice = document.querySelector('.dom-rows');
        const mo = new MutationObserver(() => renders++);
        if (slice) mo.observe(slice, { subtree: true, childList: true, characterData: true, attributes: true });
        let updates = 0;
        const timer = setInterval(() => {
          updates++;
          // The mark walks a tick at a time across a 40-tick range.
          const price = 5000 + Math.round(Math.sin(updates / 25) * 20) * 0.25;
          fake.push('databento-trade', { symbol: 'ES.v.0', price, size: 1 + (updates % 4), time: Date.now() / 1000 });
        }, 1000 / rate);
        setTimeout(() => {
          running = false;
          clearInterval(timer);
          mo.disconnect();
          const mem = (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory;
          ok({
            frames,
            renders,
            updates,
            rows: document.querySelectorAll('.dom-row').length,
            heapMb: Math.round((mem?.usedJSHeapSize ?? 0) / 1e5) / 10,
          });
        }, seconds * 1000);
      }),
    { seconds: SECONDS, rate: RATE },
  );
  const script = (await scriptSeconds()) - before;
  await ctx.close();
  const f = [...result.frames].sort((a, b) => a - b);
  return {
    case: ladder ? 'ladder shown' : 'ladder hidden',
    updates: result.updates,
    scriptMsPerUpdate: r3((script * 1000) / Math.max(1, result.updates)),
    frameP50: r1(q(f, 0.5)),
    frameP95: r1(q(f, 0.95)),
    frameMax: r1(f[f.length - 1] ?? 0),
    rendersPerSecond: r1(result.renders / SECONDS),
    framesPerSecond: r1(f.length / SECONDS),
    rows: result.rows,
    heapMb: result.heapMb,
  };
}

it(`the depth ladder under ${RATE} book updates/s for ${SECONDS} s`, async () => {
  const rows = [await run(true), await run(false)];
  console.table(rows);
  expect(rows[0].updates).toBeGreaterThan(0);
});
