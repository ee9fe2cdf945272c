// What the trader stored, damaged or oversized, in a real browser against the fake desktop
// shell, on demo bars: damaged text is kept aside and told, what can be read is kept, and no
// stored size keeps the chart from opening.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_FIXTURES, openDemoChart, startHarness, storedAlert as alert, storedMa, type Harness } from './harness';

const SHOTS = process.env.LODESTONE_PAGE_SHOTS ?? join(tmpdir(), 'lodestone-page-shots');

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

/** A window opened on stored values; the notices of the load are up before the chart is. */
async function openWith(storage: Record<string, string>) {
  const ctx = await h.context();
  const page = await h.open(ctx, '', {
    fixtures: DEMO_FIXTURES,
    storage: { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1', ...storage },
  });
  page.setDefaultTimeout(10_000);
  return { ctx, page };
}

describe('damaged stored data', () => {
  it('keeps damaged alerts aside, tells the trader and keeps the alerts it can read', async () => {
    const whole = JSON.stringify([1, 2, 3, 4, 5].map((i) => alert(i)));
    const cut = whole.slice(0, -3);
    const { ctx, page } = await openWith({ 'lodestone.alerts': cut });
    await page.waitForSelector('.al-toast');
    expect(await page.textContent('.al-toast-title')).toBe('Stored data damaged');
    expect(await page.textContent('.al-toast-sub')).toContain('"lodestone.alerts"');
    await page.click('.rail-btn[aria-label="Alerts"]');
    await page.waitForSelector('.al-row');
    expect(await page.locator('.al-row').count()).toBe(4);
    await page.screenshot({ path: join(SHOTS, 'damaged-alerts-notice.png') });
    expect(await page.evaluate(() => localStorage.getItem('lodestone.alerts.corrupt'))).toBe(cut);

    // A new alert is stored beside the four read, the damaged text still kept aside.
    await page.fill('input[aria-label="New alert price"]', '99');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('lodestone.alerts') ?? '[]').length === 5);
    expect(await page.evaluate(() => localStorage.getItem('lodestone.alerts.corrupt'))).toBe(cut);
    await ctx.close();
  });

  it('keeps damaged layouts aside and lists the ones it can read', async () => {
    const whole = JSON.stringify(
      ['Morning', 'Evening', 'Night'].map((name, i) => ({ id: `lay_${i}`, name, savedAt: i, data: {} })),
    );
    const cut = whole.slice(0, -3);
    const { ctx, page } = await openWith({ 'lodestone.layouts': cut });
    await page.click('button[title="Saved layouts"]');
    await page.waitForSelector('.lay-row');
    expect(await page.locator('.lay-load').allTextContents()).toEqual(['Morning', 'Evening']);
    await page.waitForSelector('.al-toast');
    expect(await page.textContent('.al-toast-sub')).toContain('"lodestone.layouts"');
    expect(await page.evaluate(() => localStorage.getItem('lodestone.layouts.corrupt'))).toBe(cut);
    await ctx.close();
  });
});

describe('stored sizes', () => {
  it('opens a chart whose MA has 3,000 stored periods with the first six drawn', async () => {
    const ma = storedMa({ params: Array.from({ length: 3000 }, (_, i) => i + 1) });
    const { ctx, page } = await openDemoChart(h, { storage: { 'lodestone.indicators': JSON.stringify([ma]) } });
    await page.waitForFunction(() => (window.__lodeCharts?.[0]?.indicators() ?? []).some((i) => i.name === 'MA'));
    const last = await page.evaluate(
      () =>
        (window.__lodeCharts?.[0]?.indicators() ?? []).find((i) => i.name === 'MA')?.last as Record<string, unknown>,
    );
    expect(Object.keys(last)).toHaveLength(6);
    await ctx.close();
  });

  it('opens at most eight charts from a stored grid of 5,000 cells', async () => {
    const grid = {
      layout: '8',
      cells: Array.from({ length: 5000 }, () => ({ symbol: 'CL' })),
      focused: 0,
      groups: [],
      slots: [],
    };
    const { ctx, page } = await openWith({ 'lodestone.grid:v1': JSON.stringify(grid) });
    // Eight charts loading at once on a busy machine: a generous ceiling.
    await page.waitForFunction(
      () => (window.__lodeCharts ?? []).filter((c) => c.dataList().length > 100).length === 8,
      undefined,
      { timeout: 60_000 },
    );
    expect(await page.locator('.grid-cell').count()).toBe(8);
    expect(await page.evaluate(() => localStorage.getItem('lodestone.grid:v1.corrupt'))).toBe(JSON.stringify(grid));
    await ctx.close();
  }, 90_000);

  it('draws a bounded number of lines for 10,000 alerts on one symbol', async () => {
    const alerts = JSON.stringify(Array.from({ length: 10_000 }, (_, i) => alert(i, 'CL', 1000 + i * 0.05)));
    const { ctx, page } = await openDemoChart(h, { storage: { 'lodestone.alerts': alerts } });
    const lines = () =>
      page.evaluate(() => (window.__lodeCharts?.[0]?.overlays() ?? []).filter((o) => o.groupId === 'priceAlerts'));
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'priceAlerts'),
    );
    const drawn = await lines();
    expect(drawn).toHaveLength(100);
    // Those nearest the last price.
    const close = await page.evaluate(() => window.__lodeCharts?.[0]?.bars().at(-1)?.close ?? NaN);
    const farthest = Math.max(...drawn.map((o) => Math.abs(o.points[0].value - close)));
    expect(farthest).toBeLessThan(100 * 0.05);
    // Every alert is still kept: the panel counts them all.
    await page.click('.rail-btn[aria-label="Alerts"]');
    await page.waitForSelector('.al-meta');
    expect(await page.textContent('.al-meta')).toContain('10000/∞ alerts');
    await page.waitForSelector('.al-more');
    await page.screenshot({ path: join(SHOTS, 'ten-thousand-alerts.png') });
    await ctx.close();
  });
});
