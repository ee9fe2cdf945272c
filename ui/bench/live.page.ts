// What a live feed costs the page, in the real interface: the default workspace of a fresh
// profile (its watchlist and first chart) on history bars, then the fake shell pushes
// "databento-trade" at 25 trades/s round ten futures symbols for LIVE_BENCH_SECONDS (20 by
// default). Reported from the browser's own counters, in milliseconds of the main thread
// per second of the run (a share of one core, ×10 for percent):
//   task, script, layout, style   all work, script, layout, style recalculation
//   frames                        animation frames the page drew per second
// and the script functions that took most of the time. Quiet (no trades) beside it.
// Run against a production build (the one vitest makes for itself carries React's
// development build, several times slower):
//   NODE_ENV=production npx vite build --outDir /tmp/ui-prod && \
//   UI_DIST=/tmp/ui-prod npx vitest run --config vitest.pagebench.config.ts bench/live.page.ts
import { expect, it } from 'vitest';
import { type CDPSession } from 'playwright-core';
import { sineHistory, startBench } from './benchKit';
import { installFakeShell } from '../tests/fakeBridge';

const SECONDS = Number(process.env.LIVE_BENCH_SECONDS ?? 20);
const SIZE = (process.env.LIVE_BENCH_SIZE ?? '1440x900').split('x').map(Number);
const SYMBOLS = ['MES', 'MNQ', 'MGC', 'CL', 'GC', 'NQ', 'ZN', 'DX', '6E', 'ES'];
const BASE: Record<string, number> = {
  MES: 5000,
  MNQ: 18000,
  MGC: 2000,
  CL: 75,
  GC: 2000,
  NQ: 18000,
  ZN: 110,
  DX: 104,
  '6E': 1.08,
  ES: 5000,
};

const history = (base: number) => sineHistory(base, 2880, 0.5);

const bench = startBench({ realFrames: true });

type Metrics = Record<string, number>;
async function metrics(cdp: CDPSession): Promise<Metrics> {
  const m = (await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] };
  return Object.fromEntries(m.metrics.map((x) => [x.name, x.value]));
}

async function phase(cdp: CDPSession, page: import('playwright-core').Page, live: boolean) {
  await cdp.send('Profiler.start');
  const a = await metrics(cdp);
  const frames = await page.evaluate(
    ({ seconds, symbols, base, live }) =>
      new Promise<number>((ok) => {
        const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
        let n = 0;
        let running = true;
        const step = () => {
          n++;
          if (running) requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
        let i = 0;
        const timer = live
          ? setInterval(() => {
              const s = symbols[i % symbols.length];
              i++;
              const t = Date.now() / 1000;
              fake.push('databento-trade', {
                symbol: `${s}.v.0`,
                price: +(base[s] * (1 + 0.001 * Math.sin(t / 7 + i))).toFixed(2),
                size: 1,
                time: t,
              });
            }, 40)
          : 0;
        setTimeout(() => {
          running = false;
          clearInterval(timer);
          ok(n);
        }, seconds * 1000);
      }),
    { seconds: SECONDS, symbols: SYMBOLS, base: BASE, live },
  );
  const b = await metrics(cdp);
  const { profile } = (await cdp.send('Profiler.stop')) as {
    profile: {
      nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number } }[];
      samples: number[];
      timeDeltas: number[];
    };
  };
  const self = new Map<number, number>();
  profile.samples.forEach((id, k) => self.set(id, (self.get(id) ?? 0) + (profile.timeDeltas[k] ?? 0)));
  const byFn = new Map<string, number>();
  for (const n of profile.nodes) {
    const f = n.callFrame;
    if (['(idle)', '(program)', '(root)'].includes(f.functionName)) continue;
    const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
    byFn.set(key, (byFn.get(key) ?? 0) + (self.get(n.id) ?? 0) / 1000);
  }
  const top = [...byFn.entries()]
    .sort((x, y) => y[1] - x[1])
    .slice(0, Number(process.env.LIVE_BENCH_TOP ?? 12))
    .map(([k, v]) => `${(v / SECONDS).toFixed(1)} ms/s ${k}`);
  const per = (k: string) => Math.round(((b[k] - a[k]) * 1000 * 10) / SECONDS) / 10;
  return {
    case: live ? 'live' : 'quiet',
    task: per('TaskDuration'),
    script: per('ScriptDuration'),
    layout: per('LayoutDuration'),
    style: per('RecalcStyleDuration'),
    frames: Math.round(frames / SECONDS),
    top,
  };
}

it(`the default workspace, ${SECONDS} s quiet and ${SECONDS} s of 25 trades/s`, async () => {
  const ctx = await bench.browser.newContext({ viewport: { width: SIZE[0], height: SIZE[1] } });
  const page = await ctx.newPage();
  await page.addInitScript(() => {
    localStorage.setItem('lodestone.dataOnboarded', '1');
    localStorage.setItem('lodestone.tour.seen.v1', '1');
  });
  const hist: Record<string, unknown> = {};
  for (const s of SYMBOLS) hist[`${s}.v.0`] = history(BASE[s]);
  await page.addInitScript(installFakeShell, {
    fixtures: {
      load_history: { err: 'set below' },
      load_daily: [],
      databento_stream_start: null,
      databento_recent_bars: [],
      latest_bar: { err: 'no bar' },
      oauth_connected: false,
      rithmic_connected: false,
      alpaca_connected: false,
    },
  });
  // Each symbol's own history, so live prices sit on its bars.
  await page.addInitScript((h) => {
    const w = window as unknown as {
      __LODE__: { invoke: (n: string, a?: Record<string, unknown>) => Promise<unknown> };
    };
    const inner = w.__LODE__.invoke;
    w.__LODE__.invoke = (n, a) =>
      n === 'load_history' ? Promise.resolve(structuredClone(h[String(a?.symbol)] ?? [])) : inner(n, a);
  }, hist);
  await page.goto(`${bench.origin}/index.html`);
  await page.waitForSelector('.wl-row', { timeout: 60_000 });
  await page.waitForSelector('canvas', { timeout: 60_000 });
  await page.waitForTimeout(3000);
  const cdp = await ctx.newCDPSession(page);
  await cdp.send('Performance.enable');
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  const rows = [await phase(cdp, page, false), await phase(cdp, page, true)];
  for (const r of rows) console.log(r.case, JSON.stringify({ ...r, top: undefined }), '\n  ' + r.top.join('\n  '));
  await ctx.close();
  expect(rows[1].task).toBeGreaterThan(0);
});
