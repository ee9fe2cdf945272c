// First paint of a large candle history in headless Chromium.
//
//   node ui/bench/firstPaint.mjs
//
// Serves a bare page (KLineChart's UMD build, no app code) on 127.0.0.1 at a port
// chosen at run time and drives Debian's chromium through playwright-core; no browser
// is ever downloaded. For each size it builds a fresh 1400x800 chart per run, hands the
// candles over through the v10 data loader and times from `setDataLoader` until two
// animation frames have passed (the chart lays out and paints on the next frame).
// Candles are generated before the clock starts, so only the chart's own work counts.
//
// Env: LODESTONE_CHROMIUM (default /usr/bin/chromium), BENCH_RUNS (10), BENCH_WARMUP (3).
import { readFileSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const LIB = join(here, '..', 'node_modules', 'klinecharts', 'dist', 'umd', 'klinecharts.min.js');
const CHROMIUM = process.env.LODESTONE_CHROMIUM ?? '/usr/bin/chromium';
const RUNS = Number(process.env.BENCH_RUNS ?? 10);
const WARMUP = Number(process.env.BENCH_WARMUP ?? 3);
const TARGET_MS = 60;
// KLineChart's package ships no sample data set, so the "demo size" reference is an
// assumed 1,000 bars.
// The 'frames' row hands over nothing: it is the cost of the two-frame wait alone
// (vsync-bound in headless Chromium), the floor under every other row.
const SIZES = [
  { name: 'frames', bars: 0 },
  { name: 'demo', bars: 1_000 },
  { name: 'large', bars: 50_000 },
];

const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>first paint</title>
<style>html,body{margin:0;padding:0;background:#fff}#host{width:1400px;height:800px}</style>
<script src="/klinecharts.min.js"></script></head>
<body><div id="host"></div>
<script>
const frames = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));

function candles(n) {
  // One-minute bars ending at a fixed minute; a seeded random walk keeps runs alike.
  let seed = 42;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296);
  const end = Date.UTC(2024, 0, 2, 0, 0);
  const out = new Array(n);
  let close = 100;
  for (let i = 0; i < n; i++) {
    const open = close;
    close = Math.max(1, open + (rnd() - 0.5) * 0.6);
    const high = Math.max(open, close) + rnd() * 0.3;
    const low = Math.min(open, close) - rnd() * 0.3;
    out[i] = { timestamp: end - (n - 1 - i) * 60000, open, high, low, close, volume: Math.round(rnd() * 1000) };
  }
  return out;
}

window.firstPaint = async (n) => {
  const host = document.getElementById('host');
  const chart = klinecharts.init(host);
  chart.setSymbol({ ticker: 'BENCH', pricePrecision: 2, volumePrecision: 0 });
  chart.setPeriod({ type: 'minute', span: 1 });
  await frames(); // let the empty chart settle so its own first paint is not counted
  const data = candles(n);
  const t0 = performance.now();
  if (n > 0) chart.setDataLoader({ getBars: ({ callback }) => callback(data, false) });
  const t1 = performance.now();
  await frames();
  const ms = performance.now() - t0;
  const loaded = chart.getDataList().length;
  klinecharts.dispose(host);
  if (loaded !== n) throw new Error('chart holds ' + loaded + ' bars, expected ' + n);
  return { ms, syncMs: t1 - t0 };
};
</script></body></html>`;

function serve(dir) {
  const files = {
    '/': ['text/html; charset=utf-8', readFileSync(join(dir, 'index.html'))],
    '/klinecharts.min.js': ['text/javascript; charset=utf-8', readFileSync(LIB)],
  };
  const server = createServer((req, res) => {
    const f = files[new URL(req.url ?? '/', 'http://x').pathname];
    if (!f) return void res.writeHead(404).end('not found');
    res.writeHead(200, { 'content-type': f[0] }).end(f[1]);
  });
  return new Promise((ok) =>
    server.listen(0, '127.0.0.1', () => ok({ server, origin: `http://127.0.0.1:${server.address().port}` })),
  );
}

function quantile(sorted, q) {
  // Nearest-rank, so p90 of 10 runs is the 9th value.
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
}

function median(sorted) {
  const m = sorted.length >> 1;
  return sorted.length % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
}

const r2 = (x) => Math.round(x * 100) / 100;

async function main() {
  const dir = mkdtempSync(join(tmpdir(), 'lodestone-firstpaint-'));
  writeFileSync(join(dir, 'index.html'), PAGE);
  const { server, origin } = await serve(dir);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
    ],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 1 });
    await page.goto(origin + '/');
    await page.waitForFunction(() => typeof window.firstPaint === 'function' && typeof window.klinecharts === 'object');
    const version = await page.evaluate(() => window.klinecharts.version?.() ?? 'unknown');

    const results = {};
    for (const { name, bars } of SIZES) {
      for (let i = 0; i < WARMUP; i++) await page.evaluate((n) => window.firstPaint(n), bars);
      const runs = [];
      for (let i = 0; i < RUNS; i++) runs.push(await page.evaluate((n) => window.firstPaint(n), bars));
      const samples = runs.map((r) => r.ms);
      const sorted = [...samples].sort((a, b) => a - b);
      const syncSorted = runs.map((r) => r.syncMs).sort((a, b) => a - b);
      results[name] = {
        bars,
        medianMs: r2(median(sorted)),
        p90Ms: r2(quantile(sorted, 0.9)),
        minMs: r2(sorted[0]),
        maxMs: r2(sorted[sorted.length - 1]),
        // Time inside setDataLoader alone (the loader answers synchronously).
        syncMedianMs: r2(median(syncSorted)),
        samplesMs: samples.map(r2),
      };
    }

    const large = results.large;
    const summary = {
      bench: 'firstPaint',
      chromium: browser.version(),
      klinecharts: version,
      runs: RUNS,
      warmup: WARMUP,
      chart: '1400x800',
      targetMs: TARGET_MS,
      withinTarget: large.p90Ms <= TARGET_MS,
      results,
    };
    console.log(JSON.stringify(summary));
    console.log('');
    console.log(
      `first paint, chromium ${summary.chromium}, klinecharts ${version}, ${RUNS} runs after ${WARMUP} warm-up`,
    );
    console.log('size     bars     median ms   p90 ms   min ms   max ms   hand-over median ms');
    for (const [name, r] of Object.entries(results)) {
      console.log(
        `${name.padEnd(8)} ${String(r.bars).padStart(6)}  ${r.medianMs.toFixed(2).padStart(10)}  ${r.p90Ms
          .toFixed(2)
          .padStart(
            7,
          )}  ${r.minMs.toFixed(2).padStart(7)}  ${r.maxMs.toFixed(2).padStart(7)}  ${r.syncMedianMs.toFixed(2).padStart(10)}`,
      );
    }
    console.log(
      `target: 50,000 bars at most ${TARGET_MS} ms -> ${summary.withinTarget ? 'met' : 'NOT met'} (p90 ${large.p90Ms} ms)`,
    );
  } finally {
    await browser.close();
    await new Promise((r) => server.close(r));
    rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
