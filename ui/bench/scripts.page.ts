// The twelve sample scripts in the script worker of headless Chromium: per-script run
// time over 10,000 and 50,000 bars, one batch of all twelve, and a 1,000,000-iteration
// loop with and without the tick (bench/scriptsBench.mjs has the page side).
// Run: npx vitest run --config vitest.pagebench.config.ts bench/scripts.page.ts
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startHarness, type Harness } from '../tests/harness';
import { scriptsBenchSource } from './scriptsBench.mjs';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

it('runs the sample scripts in the worker', async () => {
  const ctx = await h.context();
  const page = await h.open(ctx, '', {
    fixtures: {
      load_history: { err: 'x' },
      load_daily: [],
      databento_stream_start: null,
      databento_recent_bars: [],
      latest_bar: { err: 'x' },
      oauth_connected: false,
      rithmic_connected: false,
      alpaca_connected: false,
    },
  });
  await page.waitForFunction(() => !!window.__lodeScripts?.samples, null, { timeout: 30_000 });
  const out = JSON.parse((await page.evaluate(scriptsBenchSource())) as string);
  console.log(JSON.stringify(out, null, 1));
  expect(Object.keys(out.scripts)).toHaveLength(12);
  await ctx.close();
});
