// Small texts and overlaps a newcomer met on the first day: the card's "Click", greyed-out
// brokers that say they are not available, and the panes' drag grips clear of their headers.
// Pictures go to SMALL_SHOTS when it names a folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO_FIXTURES, shotsTo, startHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const shot = shotsTo('SMALL_SHOTS');

async function box(page: Page, sel: string) {
  const b = await page.locator(sel).first().boundingBox();
  if (!b) throw new Error(`${sel} is not shown`);
  return b;
}

describe('first-day texts and overlaps', () => {
  it('the data card says "Click", a desktop program has no taps', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { firstRun: true });
    await page.click('.cd-guide summary');
    const first = await page.locator('.cd-guide li').first().textContent();
    expect(first).toMatch(/^Click Get a free key → to open polygon\.io\./);
    await ctx.close();
  });

  it('a greyed-out broker says it is not available when pressed', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { fixtures: DEMO_FIXTURES, storage: { 'lodestone.tip.dom.v1': '1' } });
    await page.click('.broker-btn');
    // Playwright waits for aria-disabled elements to enable; a person clicks them anyway.
    await page.click('.bp-tile[data-broker="tradier"]', { force: true });
    expect(await page.textContent('.bp-unavailable')).toBe(
      'Tradier is not available yet: lodestone cannot connect to it in this version.',
    );
    await shot(page, 'broker-unavailable');
    await ctx.close();
  });

  it("the panes' drag grips lie above the ladder's and the news panel's headers", async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      fixtures: { ...DEMO_FIXTURES, load_events: [] },
      storage: { 'lodestone.tip.dom.v1': '1', 'lodestone.tip.news.v1': '1' },
    });
    page.setDefaultTimeout(15_000);
    await page.waitForSelector('.dom-header');
    const domGrip = await box(page, '.dom-pane > .grip');
    expect(domGrip.y + domGrip.height).toBeLessThanOrEqual((await box(page, '.dom-header')).y + 0.5);
    await page.click('.rail-btn[aria-label="News"]');
    await page.waitForSelector('.news-head');
    const sideGrip = await box(page, '.side > .grip');
    expect(sideGrip.y + sideGrip.height).toBeLessThanOrEqual((await box(page, '.news-head')).y + 0.5);
    await shot(page, 'grips');
    await ctx.close();
  });
});

describe('the 2 × 2 grid', () => {
  // The legend of the focused cell hid under the quick-trade box and wrapped under the price axis.
  it("keeps each chart's legend clear of the quick-trade box and of the price axis", async () => {
    const ctx = await h.context();
    const grid = JSON.stringify({
      layout: '4',
      cells: ['CL', 'ES', 'NQ', 'GC'].map((symbol) => ({ symbol })),
      focused: 0,
      groups: [null, null, null, null],
      slots: [0, 1, 2, 3],
    });
    const page = await h.open(ctx, '', {
      fixtures: DEMO_FIXTURES,
      storage: { 'lodestone.tip.dom.v1': '1', 'lodestone.tip.alerts.v1': '1', 'lodestone.grid:v1': grid },
    });
    page.setDefaultTimeout(15_000);
    await page.waitForFunction(() => document.querySelectorAll('.grid-cell .cv').length === 4);
    await page.waitForFunction(() => (window.__lodeCharts ?? []).every((c) => c.dataList().length > 0));
    await page.waitForSelector('.trade-slot .trade-panel');
    // Each legend starts inside its plot, on the left half (room to wrap before the axis), and
    // the focused cell's legend starts below the quick-trade box: waited for while the grid lays out.
    const misplaced = async () => {
      const box = (await page.locator('.trade-slot .trade-panel').boundingBox())!;
      const cells = await page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('.grid-cell .cv')].map((cv) => {
          const stage = cv.querySelector<HTMLElement>('.cv-stage') ?? cv;
          const s = stage.getBoundingClientRect();
          const hook = (window.__lodeCharts ?? []).find((c) => c.symbol() === cv.dataset.symbol);
          return { symbol: cv.dataset.symbol, width: s.width, top: s.top, legend: hook?.legendAt() ?? null };
        }),
      );
      return cells
        .filter(
          (c) =>
            !c.legend ||
            c.legend.left >= c.width / 2 ||
            (c.symbol === 'CL' && c.top + c.legend.top < box.y + box.height),
        )
        .map((c) => ({ ...c, box }));
    };
    await expect.poll(misplaced, { timeout: 60_000 }).toEqual([]);
    await shot(page, 'grid-2x2');
    await ctx.close();
  });
});
