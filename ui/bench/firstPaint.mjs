// First paint of a large candle history in headless Chromium: the bare chart library
// against the interface's ChartView, in one run.
//
//   node ui/bench/firstPaint.mjs
//
// Two pages are served on 127.0.0.1 at a port chosen at run time, and Debian's chromium is
// driven through playwright-core; no browser is ever downloaded.
// - bare: KLineChart's UMD build and no app code. A fresh 1400x800 chart gets the candles
//   through the v10 data loader; timed from `setDataLoader` until two animation frames
//   have passed (the chart lays out and paints on the next frame).
// - view: firstPaint/view.tsx, built here with the interface's own Vite config, mounts
//   ChartView with a stand-in for its chart data; timed from handing it the history until
//   two animation frames after the chart holds every bar.
// - convert: the bare page again, handed the same history the view gets (the interface's
//   bars: time in seconds, no traded value) and turning it into the library's bars with one
//   plain loop inside the clock: the least any use of the library with this program's bars
//   must do, so view / convert is the view's own cost over that.
// Each measurement opens a fresh page (a fresh browser context); bare and view pages
// alternate, the one going first swapping every round, so both see the same machine.
// Candles are generated before the clock starts, so only the chart's (and view's) own
// work counts.
//
// Env: LODESTONE_CHROMIUM (default /usr/bin/chromium), BENCH_RUNS (10), BENCH_WARMUP (3).
import { readFileSync, readdirSync, mkdtempSync, writeFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launchChromium } from '../tests/chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const LIB = join(here, '..', 'node_modules', 'klinecharts', 'dist', 'umd', 'klinecharts.min.js');
const RUNS = Number(process.env.BENCH_RUNS ?? 10);
const WARMUP = Number(process.env.BENCH_WARMUP ?? 3);
const TARGET_MS = 60;
// ChartView's first paint may cost at most this much more than the bare library's.
const VIEW_RATIO_TARGET = 1.1;
// KLineChart's package ships no sample data set, so the "demo size" reference is an
// assumed 1,000 bars.
// The 'frames' row hands over nothing: it is the cost of the two-frame wait alone
// (vsync-bound in headless Chromium), the floor under every other row; bare page only.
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

// The interface's bars for the convert row: the same walk, time in seconds.
function seconds(n) {
  return candles(n).map((c) => ({ time: c.timestamp / 1000, open: c.open, high: c.high, low: c.low, close: c.close, volume: c.volume }));
}

window.firstPaint = async (n, convert) => {
  const host = document.getElementById('host');
  const chart = klinecharts.init(host);
  chart.setSymbol({ ticker: 'BENCH', pricePrecision: 2, volumePrecision: 0 });
  chart.setPeriod({ type: 'minute', span: 1 });
  await frames(); // let the empty chart settle so its own first paint is not counted
  const given = convert ? seconds(n) : candles(n);
  performance.mark('first-paint-start');
  const t0 = performance.now();
  let data = given;
  if (convert) {
    data = new Array(n);
    for (let i = 0; i < n; i++) {
      const b = given[i];
      data[i] = { timestamp: b.time * 1000, open: b.open, high: b.high, low: b.low, close: b.close, volume: b.volume,
        turnover: (b.volume * (b.high + b.low + b.close)) / 3 };
    }
  }
  if (n > 0) chart.setDataLoader({ getBars: ({ callback }) => callback(data, false) });
  const t1 = performance.now();
  await frames();
  const ms = performance.now() - t0;
  performance.mark('first-paint-end');
  const loaded = chart.getDataList().length;
  klinecharts.dispose(host);
  if (loaded !== n) throw new Error('chart holds ' + loaded + ' bars, expected ' + n);
  return { ms, syncMs: t1 - t0 };
};
</script></body></html>`;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

function filesUnder(root, prefix) {
  const out = {};
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else
        out[prefix + relative(root, p).split('\\').join('/')] = [
          TYPES[extname(p)] ?? 'application/octet-stream',
          readFileSync(p),
        ];
    }
  };
  walk(root);
  return out;
}

/** The view page, built as the interface is built (same config and plugins), under /view/. */
async function buildView(outDir) {
  const root = join(here, 'firstPaint');
  await build({
    configFile: join(here, '..', 'vite.config.ts'),
    root,
    base: '/view/',
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: join(root, 'view.html') } },
  });
}

function serve(dir) {
  const files = {
    '/': ['text/html; charset=utf-8', readFileSync(join(dir, 'index.html'))],
    '/klinecharts.min.js': ['text/javascript; charset=utf-8', readFileSync(LIB)],
    ...filesUnder(join(dir, 'view'), '/view/'),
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
  await buildView(join(dir, 'view'));
  const { server, origin } = await serve(dir);
  const browser = await launchChromium();
  // One measurement on a fresh page; playwright gives every new page its own context.
  const once = async (kind, n) => {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 1 });
    try {
      if (kind === 'bare' || kind === 'convert') {
        await page.goto(origin + '/');
        await page.waitForFunction(
          () => typeof window.firstPaint === 'function' && typeof window.klinecharts === 'object',
        );
        return await page.evaluate(([k, c]) => window.firstPaint(k, c), [n, kind === 'convert']);
      }
      await page.goto(origin + '/view/view.html');
      await page.waitForFunction(() => typeof window.viewFirstPaint === 'function');
      return await page.evaluate((k) => window.viewFirstPaint(k), n);
    } finally {
      await page.close();
    }
  };
  const stats = (runs) => {
    const samples = runs.map((r) => r.ms);
    const sorted = [...samples].sort((a, b) => a - b);
    const syncSorted = runs.map((r) => r.syncMs).sort((a, b) => a - b);
    return {
      medianMs: r2(median(sorted)),
      p90Ms: r2(quantile(sorted, 0.9)),
      minMs: r2(sorted[0]),
      maxMs: r2(sorted[sorted.length - 1]),
      // Time inside the hand-over call alone (bare: setDataLoader; view: the history's answer).
      syncMedianMs: r2(median(syncSorted)),
      samplesMs: samples.map(r2),
    };
  };
  try {
    const probe = await browser.newPage();
    await probe.goto(origin + '/');
    await probe.waitForFunction(() => typeof window.klinecharts === 'object');
    const version = await probe.evaluate(() => window.klinecharts.version?.() ?? 'unknown');
    await probe.close();

    const results = {};
    for (const { name, bars } of SIZES) {
      const kinds = bars > 0 ? ['bare', 'convert', 'view'] : ['bare'];
      const runs = { bare: [], convert: [], view: [] };
      let surface = '';
      for (let i = 0; i < WARMUP + RUNS; i++) {
        // Rotated every round, so no page always goes first.
        const order = kinds.map((_, k) => kinds[(k + i) % kinds.length]);
        for (const kind of order) {
          const r = await once(kind, bars);
          if (r.surface) surface = r.surface;
          if (i >= WARMUP) runs[kind].push(r);
        }
      }
      const row = { bars, bare: stats(runs.bare) };
      if (runs.view.length) {
        row.view = { ...stats(runs.view), surface };
        row.convert = stats(runs.convert);
        row.ratio = { median: r2(row.view.medianMs / row.bare.medianMs), p90: r2(row.view.p90Ms / row.bare.p90Ms) };
        row.ratioOfConvert = {
          median: r2(row.view.medianMs / row.convert.medianMs),
          p90: r2(row.view.p90Ms / row.convert.p90Ms),
        };
      }
      results[name] = row;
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
      withinTarget: large.bare.p90Ms <= TARGET_MS,
      viewRatioTarget: VIEW_RATIO_TARGET,
      viewWithinRatio: large.ratio.median <= VIEW_RATIO_TARGET && large.ratio.p90 <= VIEW_RATIO_TARGET,
      viewWithinRatioOfConvert:
        large.ratioOfConvert.median <= VIEW_RATIO_TARGET && large.ratioOfConvert.p90 <= VIEW_RATIO_TARGET,
      results,
    };
    console.log(JSON.stringify(summary));
    console.log('');
    console.log(
      `first paint, chromium ${summary.chromium}, klinecharts ${version}, ${RUNS} fresh pages each after ${WARMUP} warm-up`,
    );
    console.log('size     bars   page   median ms   p90 ms   min ms   max ms   hand-over median ms');
    for (const [name, r] of Object.entries(results)) {
      for (const kind of ['bare', 'convert', 'view']) {
        const x = r[kind];
        if (!x) continue;
        console.log(
          `${name.padEnd(8)} ${String(r.bars).padStart(6)}   ${kind}  ${x.medianMs.toFixed(2).padStart(10)}  ${x.p90Ms
            .toFixed(2)
            .padStart(
              7,
            )}  ${x.minMs.toFixed(2).padStart(7)}  ${x.maxMs.toFixed(2).padStart(7)}  ${x.syncMedianMs.toFixed(2).padStart(10)}`,
        );
      }
      if (r.ratio) console.log(`${''.padEnd(8)} view / bare: median ${r.ratio.median}x, p90 ${r.ratio.p90}x`);
      if (r.ratioOfConvert)
        console.log(`${''.padEnd(8)} view / convert: median ${r.ratioOfConvert.median}x, p90 ${r.ratioOfConvert.p90}x`);
    }
    console.log(
      `target: 50,000 bars at most ${TARGET_MS} ms -> ${summary.withinTarget ? 'met' : 'NOT met'} (p90 ${large.bare.p90Ms} ms)`,
    );
    console.log(
      `target: ChartView within ${VIEW_RATIO_TARGET}x of the bare library at 50,000 bars -> ${
        summary.viewWithinRatio ? 'met' : 'NOT met'
      } (median ${large.ratio.median}x, p90 ${large.ratio.p90}x); of the bare library converting the same bars -> ${
        summary.viewWithinRatioOfConvert ? 'met' : 'NOT met'
      } (median ${large.ratioOfConvert.median}x, p90 ${large.ratioOfConvert.p90}x)`,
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
