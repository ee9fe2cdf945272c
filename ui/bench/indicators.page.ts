// A chart of 50,000 one-minute bars with 20 built-in indicators (10 on the price pane, 10
// in panes of their own) against the same chart with none, in the real interface:
//   first paint     navigation start until the bars and every indicator are drawn
//   scroll frames   p50/p95 of 60 frame intervals while the chart scrolls a little each frame
//   live push       a trade every 50 ms (20/s): from the push to the frame that shows it
// Frames are not held to the display's rate (vsync off), so intervals show the work done.
// Run: npx vitest run --config vitest.pagebench.config.ts
import { expect, it } from 'vitest';
import { quantile, startBench } from './benchKit';
import { installFakeShell } from '../tests/fakeBridge';

const BARS = 50_000;
const PRICE = ['MA', 'EMA', 'SMA', 'BBI', 'BOLL', 'SAR', 'AVP', 'VRVP', 'SVP', 'MA'];
const PANES = ['VOL', 'MACD', 'RSI', 'KDJ', 'CCI', 'DMI', 'WR', 'OBV', 'TRIX', 'ROC'];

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

const entries = [...PRICE.map((n) => [n, true] as const), ...PANES.map((n) => [n, false] as const)].map(
  ([native, overlay], slot) => ({
    id: `ind_${slot + 1}`,
    name: native,
    kind: 'builtin',
    source: '',
    visible: true,
    slot,
    builtin: { native, overlay },
  }),
);

const bench = startBench();

const q = quantile;
const r2 = (x: number) => Math.round(x * 100) / 100;

async function run(withIndicators: boolean) {
  const ctx = await bench.browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await ctx.newPage();
  const storage: Record<string, string> = {
    'lodestone.dataOnboarded': '1',
    'lodestone.tip.alerts.v1': '1',
    'lodestone.tip.dom.v1': '1',
  };
  if (withIndicators) storage['lodestone.indicators'] = JSON.stringify(entries);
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
  const want = withIndicators ? 20 : 0;
  const firstPaint = await page.evaluate(
    ({ n, want }) =>
      new Promise<number>((ok) => {
        const check = () => {
          const c = window.__lodeCharts?.[0];
          const drawn = c ? c.indicators().filter((i) => i.name !== 'VOL' || i.paneId !== 'candle_pane').length : 0;
          const profiles = c ? c.overlays().filter((o) => o.name === 'volumeProfile').length : 0;
          const ready = c && c.dataList().length >= n && drawn >= (want ? 18 : 0) && (want === 0 || profiles >= 2);
          if (ready) requestAnimationFrame(() => ok(performance.now()));
          else requestAnimationFrame(check);
        };
        check();
      }),
    { n: BARS, want },
  );
  const indicators = await page.evaluate(() => window.__lodeCharts?.[0]?.indicators().length ?? 0);

  const frames = await page.evaluate(
    () =>
      new Promise<number[]>((ok) => {
        const c = window.__lodeCharts?.[0];
        const out: number[] = [];
        let last = 0;
        const step = (t: number) => {
          if (last) out.push(t - last);
          last = t;
          if (out.length >= 60) return ok(out);
          c?.scrollBy(4);
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );

  const live = await page.evaluate(
    () =>
      new Promise<number[]>((ok) => {
        const c = window.__lodeCharts?.[0];
        const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
        const out: number[] = [];
        let i = 0;
        const last = c?.dataList().at(-1)?.close ?? 70;
        const tick = () => {
          if (i >= 40) return ok(out);
          const before = c?.pushes() ?? 0;
          const t0 = performance.now();
          fake.push('databento-trade', {
            symbol: 'CL.v.0',
            price: last + (i % 7) * 0.01,
            size: 1,
            time: Date.now() / 1000,
          });
          i++;
          const wait = () => {
            if ((c?.pushes() ?? 0) > before) requestAnimationFrame(() => out.push(performance.now() - t0));
            else requestAnimationFrame(wait);
          };
          requestAnimationFrame(wait);
          setTimeout(tick, 50);
        };
        tick();
      }),
  );
  await ctx.close();
  const f = [...frames].sort((a, b) => a - b);
  const l = [...live].sort((a, b) => a - b);
  return {
    case: withIndicators ? '20 built-ins' : 'none',
    indicators,
    firstPaintMs: r2(firstPaint),
    frameP50: r2(q(f, 0.5)),
    frameP95: r2(q(f, 0.95)),
    livePushP50: r2(q(l, 0.5)),
    livePushP95: r2(q(l, 0.95)),
  };
}

it('50,000 one-minute bars: 20 built-ins against none', async () => {
  const rows = [];
  for (const withIndicators of [false, true, false, true]) rows.push(await run(withIndicators));
  // The first pair warms the browser's caches; the second is reported.
  console.table(rows.slice(2));
  // 18 library studies; the two profiles are overlays.
  expect(rows[3].indicators).toBe(18);
});
