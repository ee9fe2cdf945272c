// A workspace comes back as the trader left it, at both window sizes: a saved layout brings
// back the settings it showed, defaults included; after a restart each grid cell has its
// own timeframe; and a cell that Single put away returns when the grid grows again.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { DEMO_FIXTURES, TIPS_SEEN, shotsTo, startHarness, WINDOW_SIZES, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const shot = shotsTo('LODE_SHOTS');

async function mainWindow(
  size: { width: number; height: number },
  storage: Record<string, string> = {},
): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context(size);
  const page = await h.open(ctx, '', { fixtures: DEMO_FIXTURES, storage: { ...TIPS_SEEN, ...storage } });
  page.setDefaultTimeout(60_000);
  await page.waitForSelector('.app[data-view="main"] .grid-cell .cv');
  return { ctx, page };
}

const twoUp = JSON.stringify({
  layout: '2h',
  cells: [{ symbol: 'ES' }, { symbol: 'NQ' }],
  focused: 0,
  groups: [null, null],
  slots: [0, 1],
});

/** Each cell's symbol and the interval its header shows, in cell order. */
const cells = (page: Page) =>
  page.$$eval('.chart-grid > .grid-cell', (els) =>
    els.map((e) => [e.querySelector('.cv')?.getAttribute('data-symbol'), e.querySelector('.cv-meta')?.textContent]),
  );

const interval = (meta: string | null | undefined) => meta?.split('·')[1]?.trim();

/** Presses a pinned interval button of the toolbar the focused chart shows. */
async function chooseInterval(page: Page, label: string) {
  await page.click(`.ctb-btn[aria-pressed]:text-is("${label}")`);
}

async function pickArrangement(page: Page, label: string) {
  await page.click('.grid-btn');
  await page.click(`.grid-opt:has-text("${label}")`);
}

describe.each(WINDOW_SIZES)('at $width × $height', (size) => {
  const tag = `${size.width}x${size.height}`;

  it('"Day one", saved on the default timeframe and chart type, comes back on them after 5m and a line chart', async () => {
    const { ctx, page } = await mainWindow(size);
    await page.waitForFunction(() => document.querySelector('.cv-meta')?.textContent?.includes('1m'));
    await page.click('button:has-text("Layouts")');
    await page.fill('[aria-label="New layout name"]', 'Day one');
    await page.press('[aria-label="New layout name"]', 'Enter');
    await page.waitForSelector('.lay-load:has-text("Day one")');
    await page.click('button:has-text("Layouts")');
    await chooseInterval(page, '5m');
    await page.waitForFunction(() => document.querySelector('.cv-meta')?.textContent?.includes('5m'));
    await page.evaluate(() => localStorage.setItem('lodestone.chart.type', 'line'));
    await page.click('button:has-text("Layouts")');
    await Promise.all([page.waitForEvent('load'), page.click('.lay-load:has-text("Day one")')]);
    await page.waitForSelector('.grid-cell .cv-meta');
    expect(interval((await cells(page))[0][1])).toBe('1m');
    expect(await page.evaluate(() => localStorage.getItem('lodestone.chart.type'))).toBeNull();
    await shot(page, `layout-day-one-${tag}`);
    await ctx.close();
  });

  it('2-up: each cell keeps its own timeframe through a restart, and Single then 2-up brings the second cell back', async () => {
    const { ctx, page } = await mainWindow(size, { 'lodestone.grid:v1': twoUp });
    await page.waitForFunction(() => document.querySelectorAll('.grid-cell .cv-meta').length === 2);
    await page.click('.grid-cell[data-cell="1"] .cv-surface', { position: { x: 40, y: 40 } });
    await page.waitForSelector('.grid-cell[data-cell="1"].focused');
    await chooseInterval(page, '4h');
    await page.waitForFunction(() =>
      document.querySelector('.grid-cell[data-cell="1"] .cv-meta')?.textContent?.includes('4h'),
    );
    expect((await cells(page)).map(([s, m]) => [s, interval(m)])).toEqual([
      ['ES', '1m'],
      ['NQ', '4h'],
    ]);
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('.grid-cell .cv-meta').length === 2);
    expect((await cells(page)).map(([s, m]) => [s, interval(m)])).toEqual([
      ['ES', '1m'],
      ['NQ', '4h'],
    ]);
    await shot(page, `grid-restart-${tag}`);
    await pickArrangement(page, 'Single');
    await page.waitForFunction(() => document.querySelectorAll('.grid-cell').length === 1);
    await pickArrangement(page, '2 · side by side');
    await page.waitForFunction(() => document.querySelectorAll('.grid-cell .cv-meta').length === 2);
    expect((await cells(page)).map(([s, m]) => [s, interval(m)])).toEqual([
      ['ES', '1m'],
      ['NQ', '4h'],
    ]);
    await shot(page, `grid-back-to-2up-${tag}`);
    await ctx.close();
  });
});
