// What the trader stored, damaged or oversized, in a real browser against the fake desktop
// shell, on demo bars: damaged text is kept aside and told, what can be read is kept, and no
// stored size keeps the chart from opening.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_FIXTURES, openDemoChart, startHarness, type Harness } from './harness';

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

const alert = (i: number, symbol = 'CL', price = 60 + i) => ({
  id: `al_x_${i}`,
  symbol,
  price,
  startedAbove: true,
  note: '',
  createdAt: 1_700_000_000_000 + i,
  status: 'armed',
  enabled: true,
});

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
    const whole = JSON.stringify(['Morning', 'Evening', 'Night'].map((name, i) => ({ id: `lay_${i}`, name, savedAt: i, data: {} })));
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
