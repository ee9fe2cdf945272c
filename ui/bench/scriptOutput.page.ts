// The interface thread while the largest script output the sandbox lets through is drawn:
// a chart of 5,760 one-minute bars with one script of 60 records (the bound is 64) that
// draws six lines, a column series and 2,000 chart objects, the total bound: 948 shape
// marks, 20 labels, 20 boxes, 10 levels and two tables of 50 rows (a table counts
// 1 + 10 per row).
// Measured once the start-up history prefetch is over.
//   draw     the script is shown (from hidden): click to every mark drawn, and the worst gap
//            between beats of a 5 ms timer from the click until 500 ms after (3 rounds)
//   pointer  the worst timer gap and p95 frame interval while the pointer sweeps the chart
//            (the crosshair redraws the chart, marks included, on every move)
// Wall-clock figures: on a loaded machine they carry its load (see the load average printed).
// Run: npx vitest run --config vitest.pagebench.config.ts bench/scriptOutput.page.ts
import { loadavg } from 'node:os';
import { expect, it } from 'vitest';
import { quantile, startBench } from './benchKit';
import { installFakeShell } from '../tests/fakeBridge';
import { PREFETCH_AFTER_MS } from '../src/app/useWorkspace';

const BARS = 5_760;
const MARKS = 948;
const SOURCE = [
  'for (var k = 1; k <= 6; k++) plot(sma(close, k * 5));',
  'hist(change(close));',
  `plotshape(close.map(function (c, i) { return i >= nbars - ${MARKS} ? 1 : 0 }), { text: 'm' });`,
  "for (var j = 0; j < 20; j++) { label(nbars - 1 - j * 10, close[nbars - 1 - j * 10], 'L' + j); box(nbars - 40 - j * 20, nbars - 30 - j * 20, high[nbars - 1] + j * 0.01, low[nbars - 1]) }",
  'for (var h = 0; h < 10; h++) hline(close[nbars - 1] + h * 0.05);',
  "var rows = []; for (var r = 0; r < 50; r++) rows.push(['row ' + r, r, '#26a69a']);",
  "table(rows); table(rows, { corner: 'top-right' });",
].join('\n');

function history() {
  const last = Math.floor(Date.now() / 60_000) * 60;
  let close = 70;
  return Array.from({ length: BARS }, (_, i) => {
    const open = close;
    close = Math.max(1, open + Math.sin(i / 17) * 0.04 + Math.cos(i / 5) * 0.02);
    return {
      time: last - (BARS - 1 - i) * 60,
      open,
      high: Math.max(open, close) + 0.03,
      low: Math.min(open, close) - 0.03,
      close,
      volume: 50 + (i % 90),
    };
  });
}

const bench = startBench();
const r1 = (x: number) => Math.round(x * 10) / 10;

it('draws the largest allowed script output without stalling the interface thread', async () => {
  const ctx = await bench.browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await ctx.newPage();
  const entry = { id: 'ind_1', name: 'Max', kind: 'script', source: SOURCE, visible: false, slot: 0 };
  const storage: Record<string, string> = {
    'lodestone.dataOnboarded': '1',
    'lodestone.tour.seen.v1': '1',
    'lodestone.tip.alerts.v1': '1',
    'lodestone.tip.dom.v1': '1',
    'lodestone.indicators': JSON.stringify([entry]),
  };
  await page.addInitScript((s: Record<string, string>) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    // A 5 ms beat: the longest time between two beats is the longest the thread was held.
    const g = { worst: 0, last: performance.now() };
    (window as unknown as { __gap: typeof g }).__gap = g;
    setInterval(() => {
      const t = performance.now();
      g.worst = Math.max(g.worst, t - g.last);
      g.last = t;
    }, 5);
  }, storage);
  await page.addInitScript(installFakeShell, {
    fixtures: {
      load_history: history(),
      load_daily: [],
      load_delta: [],
      databento_stream_start: null,
      databento_recent_bars: [],
      latest_bar: { err: 'no bar' },
      oauth_connected: false,
      rithmic_connected: false,
      alpaca_connected: false,
    },
  });
  await page.goto(`${bench.origin}/index.html`);
  page.setDefaultTimeout(60_000);
  await page.waitForFunction((n) => (window.__lodeCharts?.[0]?.dataList().length ?? 0) >= n, BARS);
  // The workspace prefetches the watched symbols' histories a little after start-up (the fake
  // answers each with this whole history, in one task): let that finish before measuring.
  const histories = () =>
    page.evaluate(
      () =>
        (window as unknown as { __fake: { calls: Array<{ name: string }> } }).__fake.calls.filter(
          (c) => c.name === 'load_history',
        ).length,
    );
  await page.waitForTimeout(PREFETCH_AFTER_MS);
  for (let seen = -1, now = await histories(); now !== seen; seen = now, now = await histories())
    await page.waitForTimeout(1000);
  const marks = () =>
    page.evaluate(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? [])
        .filter((o) => o.groupId === 'lodeMarks0')
        .reduce((k, o) => k + o.points.length, 0),
    );
  const resetGap = () =>
    page.evaluate(() => {
      const g = (window as unknown as { __gap: { worst: number; last: number } }).__gap;
      g.worst = 0;
      g.last = performance.now();
    });
  const worstGap = () => page.evaluate(() => (window as unknown as { __gap: { worst: number } }).__gap.worst);
  const row = page.locator('.lg-row[data-entry="Max"]');

  const draws: Array<{ ms: number; worstGap: number }> = [];
  for (let round = 0; round < 3; round++) {
    await page.waitForTimeout(1000);
    await resetGap();
    const t0 = await page.evaluate(() => performance.now());
    await row.locator('button[title="Show"]').evaluate((b) => (b as HTMLButtonElement).click());
    await page.waitForFunction(
      (n) =>
        (window.__lodeCharts?.[0]?.overlays() ?? [])
          .filter((o) => o.groupId === 'lodeMarks0')
          .reduce((k, o) => k + o.points.length, 0) === n,
      MARKS,
    );
    const t1 = await page.evaluate(() => performance.now());
    await page.waitForTimeout(500);
    draws.push({ ms: r1(t1 - t0), worstGap: r1(await worstGap()) });
    await row.locator('button[title="Hide"]').evaluate((b) => (b as HTMLButtonElement).click());
    await page.waitForFunction(
      () => !(window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'lodeMarks0'),
    );
  }

  // Shown again, then the pointer sweeps the chart.
  await row.locator('button[title="Show"]').evaluate((b) => (b as HTMLButtonElement).click());
  await page.waitForFunction(
    (n) =>
      (window.__lodeCharts?.[0]?.overlays() ?? [])
        .filter((o) => o.groupId === 'lodeMarks0')
        .reduce((k, o) => k + o.points.length, 0) === n,
    MARKS,
  );
  const box = await page.locator('.cv-surface').boundingBox();
  if (!box) throw new Error('no chart');
  await page.waitForTimeout(1000);
  await page.evaluate(() => {
    const w = window as unknown as { __frames: number[] };
    w.__frames = [];
    let last = 0;
    const step = (t: number) => {
      if (last) w.__frames.push(t - last);
      last = t;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  await resetGap();
  for (let i = 0; i < 120; i++) {
    const fx = 0.1 + 0.8 * ((i % 60) / 60);
    await page.mouse.move(box.x + box.width * fx, box.y + box.height * (0.3 + 0.4 * ((i % 7) / 7)));
  }
  const pointerGap = await worstGap();
  const frames = (await page.evaluate(() => (window as unknown as { __frames: number[] }).__frames)).sort(
    (a, b) => a - b,
  );
  const figures = {
    bars: BARS,
    chartObjects: (await marks()) + 20 + 20 + 10 + 2 * (1 + 10 * 50),
    loadAverage: loadavg().map((x) => Math.round(x * 10) / 10),
    draw: draws,
    worstDrawGapMs: Math.max(...draws.map((d) => d.worstGap)),
    pointer: { worstGapMs: r1(pointerGap), frameP95Ms: r1(quantile(frames, 0.95)), frames: frames.length },
  };
  console.log(JSON.stringify(figures, null, 1));
  expect(figures.chartObjects).toBe(2000);
  await ctx.close();
});
