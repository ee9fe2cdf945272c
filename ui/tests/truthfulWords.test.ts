// What the chart says is true, at both window sizes, in a single chart and a 2-up grid: the
// forecast legend of a cell that drew nothing names no model; a Rithmic chart without bars
// tells Rithmic's own failure and draws no demo candles under "No bars"; a newcomer who
// connects a Polygon key lands on a stock; and the trader is told, once, where they draw,
// that drawings are not kept.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { DEMO_FIXTURES, TIPS_SEEN, shotsTo, startHarness, swingBars, WINDOW_SIZES, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const shot = shotsTo('LODE_SHOTS');

type FakeWindow = {
  __fake: { fixtures: Record<string, unknown>; invokes(name: string): unknown[] };
  __lodeCharts?: Array<{ symbol(): string; dataList(): unknown[] }>;
};

const grid = (symbols: string[]) =>
  JSON.stringify({
    layout: symbols.length === 1 ? '1' : '2h',
    cells: symbols.map((symbol) => ({ symbol })),
    focused: 0,
    groups: symbols.map(() => null),
    slots: symbols.map((_, i) => i),
  });

async function open(
  size: { width: number; height: number },
  symbols: string[],
  fixtures: Record<string, unknown> = {},
  storage: Record<string, string> = {},
): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context(size);
  const page = await h.open(ctx, '', {
    fixtures: { ...DEMO_FIXTURES, ...fixtures },
    storage: { ...TIPS_SEEN, 'lodestone.grid:v1': grid(symbols), ...storage },
  });
  page.setDefaultTimeout(60_000);
  await page.waitForFunction((n) => document.querySelectorAll('.grid-cell .cv').length === n, symbols.length);
  return { ctx, page };
}

const bars = (page: Page, symbol: string) =>
  page.evaluate(
    (s) => (window as unknown as FakeWindow).__lodeCharts?.find((c) => c.symbol() === s)?.dataList().length ?? -1,
    symbol,
  );

describe.each(WINDOW_SIZES)('at $width × $height', (size) => {
  const tag = `${size.width}x${size.height}`;

  // The model served the focused cell; the other cell, which draws no forecast and asked
  // nothing, said "preview (no model)".
  it('2-up: the cell that draws no forecast names no model', async () => {
    const last = swingBars(100)[239];
    const forecast = Array.from({ length: 12 }, (_, k) => ({ ...last, time: last.time + 60 * (k + 1) }));
    const { ctx, page } = await open(size, ['ES', 'NQ'], { load_forecast: forecast });
    await page.waitForFunction(() => (document.querySelectorAll('.grid-cell .cv').length ?? 0) === 2);
    await page.click('.chart-toolbar-shared button:has-text("Forecast")');
    const legend = (cell: number) =>
      page.locator(`.grid-cell[data-cell="${cell}"] .lg-row[title="Kronos forecast"] .lg-name`).textContent();
    await expect.poll(() => legend(0)).toBe('Forecast · Kronos');
    expect(await legend(1)).toBe('Forecast · on the focused chart');
    await shot(page, `forecast-2up-${tag}`);
    await ctx.close();
  });

  describe.each([
    ['single chart', ['CL']],
    ['2-up', ['CL', 'ES']],
  ])('%s', (_n, symbols) => {
    // With Rithmic connected, a symbol it holds no contract for said only "no Databento
    // key", drawn over the demo candles of before.
    it('a Rithmic chart that gets no bars tells Rithmic’s failure and draws no demo candles', async () => {
      const noKey = 'no Databento key: add yours in Settings → Market data';
      const { ctx, page } = await open(
        size,
        symbols,
        { load_history: { err: `no history for CL.v.0 (${noKey})` } },
        { 'lodestone.settings': JSON.stringify({ activeBroker: 'rithmic' }) },
      );
      await page.waitForSelector('.cv[data-symbol="CL"][data-demo="1"]');
      expect(await bars(page, 'CL')).toBeGreaterThan(100);
      const told = `no history for CL.v.0 (Rithmic: no contract for CL.v.0; ${noKey})`;
      await page.evaluate((err) => {
        const f = (window as unknown as FakeWindow).__fake.fixtures;
        f.rithmic_connected = true;
        f.load_history = { err };
        window.dispatchEvent(new Event('lodestone:broker-conn-changed'));
      }, told);
      const notice = page.locator('.cv[data-symbol="CL"] [data-history-fallback]');
      await expect.poll(() => notice.textContent()).toBe(`No bars for Crude Oil (WTI) — ${told}`);
      expect(await bars(page, 'CL')).toBe(0);
      expect(await page.locator('.cv[data-symbol="CL"] [data-demo-marker]').count()).toBe(0);
      // Nor do the box and the ladder go on telling of the demo bars that are gone.
      await expect.poll(() => page.locator('text=/demo bars until/').count()).toBe(0);
      await shot(page, `rithmic-no-bars-${symbols.length}-${tag}`);
      await ctx.close();
    });

    // Nothing said, where the trader draws, that a restart drops the drawings.
    it('the first drawing tells, once, that drawings are not kept', async () => {
      const { ctx, page } = await open(size, symbols);
      const tip = page.locator('[data-tip="lodestone.tip.drawings.v1"]');
      const tool = async () => {
        const col = symbols.length > 1 ? '.chart-draw-shared' : '.grid-cell';
        await page.click(`${col} button[aria-label="Lines, fib and shapes"]`);
        await page.click('.dt-item:has-text("Trend line")');
      };
      expect(await tip.count()).toBe(0);
      await tool();
      await tip.waitFor();
      expect(await tip.count()).toBe(1);
      expect(await tip.locator('.tip-title').textContent()).toBe('Drawings are not saved');
      // It stands on the chart the trader draws on, inside the window.
      const box = (await tip.boundingBox())!;
      const cell = (await page.locator('.grid-cell.focused .cv-stage').boundingBox())!;
      expect(box.y).toBeGreaterThanOrEqual(cell.y);
      expect(box.x + box.width).toBeLessThanOrEqual(size.width);
      expect(box.x).toBeGreaterThanOrEqual(0);
      await shot(page, `drawings-tip-${symbols.length}-${tag}`);
      await tip.locator('button:has-text("Got it")').click();
      await page.keyboard.press('Escape');
      await tool();
      await page.reload();
      await page.waitForFunction((n) => document.querySelectorAll('.grid-cell .cv').length === n, symbols.length);
      await tool();
      expect(await tip.count()).toBe(0);
      await ctx.close();
    });
  });

  // After connecting a Polygon key, the newcomer landed on CL's demo bars with "no price to
  // trade", and nothing pointed to a stock.
  it('a newcomer who connects a Polygon key lands on a stock with real bars', async () => {
    const ctx = await h.context(size);
    const page = await h.open(ctx, '', {
      firstRun: true,
      fixtures: {
        ...DEMO_FIXTURES,
        load_history: swingBars(600),
        set_polygon_key: null,
        probe_polygon: 'Connected · Polygon answered',
        data_keys_present: [true, false, false],
      },
    });
    page.setDefaultTimeout(60_000);
    await page.fill('#cd-polygon-key', 'pk_test');
    await page.click('.login-submit');
    await page.click('.login-submit:has-text("Start charting →")');
    await page.waitForSelector('.grid-cell .cv');
    expect(await page.getAttribute('.grid-cell .cv', 'data-symbol')).toBe('SPY');
    await page.waitForSelector('.cv[data-symbol="SPY"][data-demo="0"]');
    await shot(page, `polygon-first-chart-${tag}`);
    await ctx.close();
  });
});
