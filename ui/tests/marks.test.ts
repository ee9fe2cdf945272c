// The chart's right-click menu and alert lines in a real browser against the fake desktop
// shell, on demo bars.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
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
};

async function open(extra: Record<string, string> = {}): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context();
  const storage = { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1', ...extra };
  const page = await h.open(ctx, '', { fixtures: FIXTURES, storage });
  page.setDefaultTimeout(10_000);
  await page.waitForSelector('.cv[data-symbol="CL"]');
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
  return { ctx, page };
}

/** The newest bar's close and its point in page coordinates. */
async function lastClose(page: Page): Promise<{ close: number; x: number; y: number }> {
  const box = await page.locator('.cv-surface').boundingBox();
  if (!box) throw new Error('no stage');
  const at = await page.evaluate(() => {
    const hook = window.__lodeCharts?.[0];
    const list = hook?.dataList() ?? [];
    const last = list[list.length - 1];
    return { close: last.close, p: hook?.toPixel(last.timestamp, last.close) ?? null };
  });
  if (!at.p) throw new Error('no pixel');
  return { close: at.close, x: box.x + box.width * 0.45, y: box.y + at.p.y };
}

const menuItems = (page: Page) => page.locator('.cv-menu .dt-menu-item').allTextContents();

describe('chart menu', () => {
  it('opens at the tick-rounded price under the pointer, and sets an alert with its line', async () => {
    const { ctx, page } = await open();
    const at = await lastClose(page);
    await page.mouse.move(at.x, at.y - 30);
    await page.mouse.click(at.x, at.y - 30, { button: 'right' });
    await page.waitForSelector('.cv-menu');
    const price = Number(await page.locator('.cv-menu').getAttribute('data-price'));
    // CL moves in cents: the menu price is a whole number of them, above the close.
    expect(Math.abs(price * 100 - Math.round(price * 100))).toBeLessThan(1e-6);
    expect(price).toBeGreaterThan(at.close);
    const text = price.toFixed(2);
    const items = await menuItems(page);
    expect(items.slice(0, 3)).toEqual(['Reset chart view', `Copy price ${text}`, `Set alert at ${text}`]);
    expect(items.slice(3)).toEqual([`Buy stop 1 @ ${text}`, `Sell limit 1 @ ${text}`]);

    await page.click(`.cv-menu .dt-menu-item:text-is("Set alert at ${text}")`);
    expect(await page.$('.cv-menu')).toBeNull();
    await page.waitForFunction(
      (p) =>
        (window.__lodeCharts?.[0]?.overlays() ?? []).some(
          (o) => o.groupId === 'priceAlerts' && o.points[0]?.value === p,
        ),
      price,
    );
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.alerts') ?? '[]'));
    expect(stored.some((a: { symbol: string; price: number }) => a.symbol === 'CL' && a.price === price)).toBe(true);
    const line = (await page.evaluate(() => window.__lodeCharts?.[0]?.overlays() ?? [])).find(
      (o) => o.groupId === 'priceAlerts',
    );
    expect(line?.lock).toBe(true);
    await ctx.close();
  });

  it('places a paper buy limit below the close through the risk check', async () => {
    const { ctx, page } = await open();
    const at = await lastClose(page);
    await page.mouse.move(at.x, at.y + 25);
    await page.mouse.click(at.x, at.y + 25, { button: 'right' });
    await page.waitForSelector('.cv-menu');
    const price = Number(await page.locator('.cv-menu').getAttribute('data-price'));
    const buy = `Buy limit 1 @ ${price.toFixed(2)}`;
    expect(await menuItems(page)).toContain(buy);
    await page.click(`.cv-menu .dt-menu-item:text-is("${buy}")`);
    await page.waitForSelector('.oline-widget');
    await ctx.close();
  });

  it('closes on a click elsewhere and leaves the system menu suppressed', async () => {
    const { ctx, page } = await open();
    const at = await lastClose(page);
    await page.mouse.click(at.x, at.y, { button: 'right' });
    await page.waitForSelector('.cv-menu');
    await page.mouse.click(at.x - 100, at.y + 40);
    expect(await page.$('.cv-menu')).toBeNull();
    await ctx.close();
  });
});

describe('bid and ask lines', () => {
  it('follow tasty-quote events and vanish at a spread of 1.5 ticks', async () => {
    const { ctx, page } = await open({ 'lodestone.settings': JSON.stringify({ showBidAsk: true }) });
    const inside = () =>
      page.evaluate(() =>
        (window.__lodeCharts?.[0]?.overlays() ?? [])
          .filter((o) => o.groupId === 'insideMarket')
          .map((o) => o.points[0]?.value)
          .sort(),
      );
    const quote = (bid: number, ask: number, symbol = 'CL.v.0') =>
      page.evaluate(
        (q) =>
          (window as unknown as { __LODE__: { emit(e: string, p: unknown): unknown } }).__LODE__.emit('tasty-quote', q),
        { symbol, bid, ask, bidSize: 1, askSize: 1 },
      );
    const settle = () => new Promise((r) => setTimeout(r, 150));

    await quote(70.1, 70.2);
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'insideMarket'),
    );
    expect(await inside()).toEqual([70.1, 70.2]);
    // Another symbol's quote changes nothing.
    await quote(60, 61, 'ES.v.0');
    await settle();
    expect(await inside()).toEqual([70.1, 70.2]);
    // 1.5 ticks of a cent: both lines go.
    await quote(70.1, 70.115);
    await settle();
    expect(await inside()).toEqual([]);
    await quote(70.05, 70.3);
    await settle();
    expect(await inside()).toEqual([70.05, 70.3]);
    await ctx.close();
  });
});
