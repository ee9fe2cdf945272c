// Chart snapshots in a real browser: a browser download in a plain page, the backend's
// save_snapshot inside the (fake) desktop shell.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const FIXTURES = {
  load_history: { err: 'no history' },
  load_daily: [],
  databento_stream_start: null,
  databento_recent_bars: [],
  latest_bar: { err: 'no bar' },
  oauth_connected: false,
  rithmic_connected: false,
  alpaca_connected: false,
  save_snapshot: '/home/trader/Pictures/lodestone/CL-1m-20261214-1030.png',
};
const SEEN = {
  'lodestone.dataOnboarded': '1',
  'lodestone.tour.seen.v1': '1',
  'lodestone.tip.alerts.v1': '1',
  'lodestone.tip.dom.v1': '1',
};
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

async function ready(page: Page): Promise<void> {
  page.setDefaultTimeout(60_000);
  await page.waitForSelector('.cv[data-symbol="CL"]');
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
}

async function choose(page: Page, item: string): Promise<void> {
  await page.click('button[aria-label="Snapshot the chart"]');
  await page.waitForSelector('.ctb-head:text-is("Chart snapshot")');
  await page.click(`.ctb-item:text-is("${item}")`);
}

describe('chart snapshot', () => {
  it('is a PNG browser download in a plain page', async () => {
    const ctx = await h.context();
    const page = await ctx.newPage();
    await page.addInitScript((s: Record<string, string>) => {
      for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    }, SEEN);
    await page.goto(`${h.origin}/index.html`);
    await ready(page);
    const download = page.waitForEvent('download');
    await choose(page, 'Download image');
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^CL-[A-Za-z0-9_-]+-\d{8}-\d{4}\.png$/);
    const bytes = readFileSync((await file.path()) as string);
    expect([...bytes.subarray(0, 8)]).toEqual(PNG);
    await page.waitForSelector('.snap-result:text-is("Downloaded")');
    await ctx.close();
  });

  it('hands the PNG bytes and the name to save_snapshot in the shell', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { fixtures: FIXTURES, storage: SEEN });
    await ready(page);
    await choose(page, 'Download image');
    await page.waitForSelector('.snap-result:text-is("Saved to Pictures")');
    const [call] = await page.evaluate(() =>
      (window as unknown as { __fake: { invokes(n: string): Array<{ bytes: number[]; name: string }> } }).__fake
        .invokes('save_snapshot')
        .map((a) => ({ head: a.bytes.slice(0, 8), size: a.bytes.length, name: a.name })),
    );
    expect(call.head).toEqual(PNG);
    expect(call.size).toBeGreaterThan(1_000);
    expect(call.name).toMatch(/^CL-[A-Za-z0-9_-]+-\d{8}-\d{4}\.png$/);
    // The result goes after a moment.
    await page.waitForSelector('.snap-result', { state: 'detached', timeout: 30_000 });
    await ctx.close();
  });

  it('says "Save failed" when the backend refuses', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      fixtures: { ...FIXTURES, save_snapshot: { err: 'disk full' } },
      storage: SEEN,
    });
    await ready(page);
    await choose(page, 'Download image');
    await page.waitForSelector('.snap-result:text-is("Save failed")');
    await ctx.close();
  });
});
