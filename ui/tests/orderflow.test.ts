// The indicator picker, the chart types with the footprint and the depth heatmap in a real
// browser against the fake shell.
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

const SHOTS = process.env.LODESTONE_PAGE_SHOTS;

const FIXTURES = {
  load_history: { err: 'no history' },
  load_daily: [],
  load_delta: [],
  databento_stream_start: null,
  databento_recent_bars: [],
  latest_bar: { err: 'no bar' },
  oauth_connected: false,
  rithmic_connected: false,
  alpaca_connected: false,
  kraken_connected: false,
  kraken_book_start: null,
  kraken_book_stop: null,
};
const STORAGE = {
  'lodestone.tip.alerts.v1': '1',
  'lodestone.tip.dom.v1': '1',
  'lodestone.tip.heat.v1': '1',
  'lodestone.tip.footprint.v1': '1',
  'lodestone.tip.absorb.v1': '1',
};

type Fake = { __fake: { push(e: string, p: unknown): void; fixtures: Record<string, unknown> } };

async function openMain(storage: Record<string, string> = {}, ctx?: BrowserContext) {
  const c = ctx ?? (await h.context());
  const page = await h.open(c, '', { fixtures: FIXTURES, storage: { ...STORAGE, ...storage } });
  page.setDefaultTimeout(60_000);
  await page.waitForSelector('.cv[data-symbol="CL"]');
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
  return { ctx: c, page };
}

const openPicker = (page: Page) => page.click('.ctb button[title="Indicators"]');
const row = (page: Page, key: string) => page.locator(`.ip-row[data-item="${key}"]`);
const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

describe('indicator picker', () => {
  it('adds MACD; search "volume" lists the volume items; favourites survive a reload', async () => {
    const { ctx, page } = await openMain();
    await openPicker(page);
    await page.waitForSelector('[role="dialog"][aria-label="Indicators"]');
    await page.click('.ip-cat:has-text("Oscillators")');
    await row(page, 'b:MACD').locator('button[aria-label="Add to chart"]').click();
    await expect.poll(() => page.locator('.ip-count').textContent()).toBe('1/30');
    await page.waitForFunction(() => window.__lodeCharts![0].indicators().some((i) => i.name === 'MACD'));
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/picker.png` });

    await page.fill('input[aria-label="Search indicators"]', 'volume');
    const names = await page.locator('.ip-row[data-item] .ip-iname').allTextContents();
    for (const n of ['Volume profile', 'Vol Profile (range)', 'Vol Profile (session)', 'Volume']) {
      expect(names).toContain(n);
    }
    await page.click('button[aria-label="Clear search"]');

    await page.fill('input[aria-label="Search indicators"]', 'supertrend');
    await row(page, 'p:Supertrend').locator('button[aria-label="Favorite"]').click();
    expect(JSON.parse((await stored(page, 'lodestone.indFavorites')) ?? '[]')).toEqual(['p:Supertrend']);
    await page.reload();
    await page.waitForSelector('.cv[data-symbol="CL"]');
    await openPicker(page);
    await page.click('.ip-cat:has-text("Favorites")');
    expect(await page.locator('.ip-row[data-item] .ip-iname').allTextContents()).toEqual(['Supertrend']);

    // "On this chart" lists the entry.
    await page.click('.ip-cat:has-text("On this chart")');
    expect(await page.locator('.ip-row[data-entry] .ip-name').allTextContents()).toEqual(['MACD']);
    await ctx.close();
  });

  it('at 30 entries adds and "+ New blank script" are disabled, the order-flow switches still work', async () => {
    const list = Array.from({ length: 30 }, (_, i) => ({
      id: `ind_${i + 1}`,
      name: 'RSI',
      kind: 'builtin',
      source: '',
      visible: true,
      slot: i,
      builtin: { native: 'RSI', overlay: false },
    }));
    const { ctx, page } = await openMain({ 'lodestone.indicators': JSON.stringify(list) });
    await openPicker(page);
    await page.click('.ip-cat:has-text("My scripts")');
    expect(await page.locator('.ip-add').first().isDisabled()).toBe(true);
    expect(await page.locator('.ip-blank').isDisabled()).toBe(true);
    await page.click('.ip-cat:has-text("Depth and volume")');
    const sw = page.locator('button[aria-label="Toggle depth heatmap"]');
    await sw.click();
    expect(await sw.getAttribute('aria-checked')).toBe('true');
    await page.waitForSelector('canvas[data-heatmap]');
    await ctx.close();
  });

  it('adding "VWAP" opens the editor on it and closes the picker', async () => {
    const { ctx, page } = await openMain();
    await openPicker(page);
    await page.click('.ip-cat:has-text("Depth and volume")');
    await row(page, 'p:VWAP').locator('button[aria-label="Add to chart"]').click();
    await page.waitForSelector('[data-editor-dock]');
    expect(await page.locator('[aria-label="Indicators"][role="dialog"]').count()).toBe(0);
    expect(await page.locator('.lg-row[data-entry="VWAP"]').count()).toBe(1);
    await ctx.close();
  });

  it('the settings dialog of a script shows a number input with its minimum', async () => {
    const source = "var n = input('Length', 14, { min: 1, max: 200 });\nplot(ema(close, n));\n";
    const list = [{ id: 'ind_1', name: 'Len', kind: 'script', source, visible: true, slot: 0 }];
    const { ctx, page } = await openMain({ 'lodestone.indicators': JSON.stringify(list) });
    await page.waitForSelector('.lg-row[data-entry="Len"]');
    await page.hover('.lg-row[data-entry="Len"]');
    await page.click('.lg-row[data-entry="Len"] button[aria-label="Indicator settings"]');
    const field = page.locator('[aria-label="Indicator settings"] input[type="number"]');
    await field.waitFor();
    expect(await field.getAttribute('min')).toBe('1');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/settings.png` });
    await ctx.close();
  });

  it('periods "9, x, -3, 21" become 9 and 21 in the legend', async () => {
    const list = [
      {
        id: 'ind_1',
        name: 'EMA',
        kind: 'builtin',
        source: '',
        visible: true,
        slot: 0,
        builtin: { native: 'EMA', overlay: true },
      },
    ];
    const { ctx, page } = await openMain({ 'lodestone.indicators': JSON.stringify(list) });
    await page.click('.lg-row[data-entry="EMA"] .lg-name');
    await page.fill('input[aria-label="Indicator periods"]', '9, x, -3, 21');
    await page.press('input[aria-label="Indicator periods"]', 'Enter');
    await expect.poll(() => page.locator('.lg-row[data-entry="EMA"] .lg-name').textContent()).toBe('EMA 9,21');
    await ctx.close();
  });
});

describe('chart types and the footprint', () => {
  it('the footprint shows its tip box until it is dismissed', async () => {
    const { ctx, page } = await openMain({ 'lodestone.tip.footprint.v1': '0' });
    expect(await page.locator('[data-tip="lodestone.tip.footprint.v1"]').count()).toBe(0);
    await page.click('button[data-tour="candles"]');
    await page.click('.ctb-menu .ctb-item:has-text("Footprint")');
    const tip = page.locator('[data-tip="lodestone.tip.footprint.v1"]');
    await tip.waitFor();
    expect(await tip.locator('.tip-title').textContent()).toBe('Reading the footprint');
    await tip.locator('button:has-text("Got it")').click();
    await expect.poll(() => tip.count()).toBe(0);
    expect(await stored(page, 'lodestone.tip.footprint.v1')).toBe('1');
    await ctx.close();
  });

  it('"Hollow" with the footprint on turns it off and is remembered; the footprint is not', async () => {
    const { ctx, page } = await openMain();
    await page.click('button[data-tour="candles"]');
    await page.click('.ctb-menu .ctb-item:has-text("Footprint")');
    await expect.poll(() => page.locator('button[data-tour="candles"]').textContent()).toBe('Footprint ▾');
    await page.click('button[data-tour="candles"]');
    await page.click('.ctb-menu .ctb-item:has-text("Hollow")');
    await expect.poll(() => page.locator('button[data-tour="candles"]').textContent()).toBe('Hollow ▾');
    expect(await stored(page, 'lodestone.chart.type')).toBe('candle_stroke');
    await page.reload();
    await page.waitForSelector('.cv[data-symbol="CL"]');
    expect(await page.locator('button[data-tour="candles"]').textContent()).toBe('Hollow ▾');
    expect(await page.locator('canvas[data-footprint="1"]').count()).toBe(0);
    await ctx.close();
  });
});

// Four minute columns (twelve 5-second places each), then 36 recent 5-second ones.
const KRAKEN_HISTORY = Array.from({ length: 40 }, (_, i) => ({
  t: Date.now() - (40 - i) * 60_000,
  w: i < 4 ? 60_000 : 5_000,
  mid: 60000 + i,
  levels: [
    [59990 + i, 3],
    [59995 + i, 5],
    [60005 + i, 4],
    [60010 + i, 2],
  ],
}));

async function openKraken(ctx: BrowserContext) {
  const page = await h.open(ctx, '?view=chart&symbol=PF_XBTUSD', {
    fixtures: { ...FIXTURES, kraken_book_history: KRAKEN_HISTORY },
    storage: STORAGE,
  });
  page.setDefaultTimeout(60_000);
  await page.waitForSelector('.cv[data-symbol="PF_XBTUSD"]');
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
  return page;
}

describe('order flow on a Kraken perpetual', () => {
  it('"Footprint" with injected kraken-trade batches fills buy and sell cells; the volume profile paints', async () => {
    const ctx = await h.context();
    const page = await openKraken(ctx);
    await page.click('.ctb button[title="Indicators"]');
    await page.click('.ip-cat:has-text("Depth and volume")');
    await page.click('button[aria-label="Toggle volume profile"]');
    await page.click('.ip-x');
    await page.click('button[data-tour="candles"]');
    await page.click('.ctb-menu .ctb-item:has-text("Footprint")');
    const last = await page.evaluate(() => {
      const d = window.__lodeCharts![0].dataList();
      return d[d.length - 1];
    });
    const batch = Array.from({ length: 40 }, (_, i) => ({
      product: 'PF_XBTUSD',
      price: last.close + (i % 8) * 2 - 8,
      qty: 1 + (i % 5),
      side: i % 3 === 0 ? 'sell' : 'buy',
      time: last.timestamp + 1000 + i,
    }));
    await page.evaluate((b) => (window as unknown as Fake).__fake.push('kraken-trade', b), batch);
    await page.waitForFunction(() => (window.__lodeCharts![0].footprintCells() as unknown[]).length > 0);
    const cells = (await page.evaluate(() => window.__lodeCharts![0].footprintCells())) as Array<{
      levels: Array<{ buy: number; sell: number }>;
    }>;
    const levels = cells.flatMap((c) => c.levels);
    expect(levels.some((l) => l.buy > 0)).toBe(true);
    expect(levels.some((l) => l.sell > 0)).toBe(true);
    expect(levels.reduce((s, l) => s + l.buy + l.sell, 0)).toBe(batch.reduce((s, t) => s + t.qty, 0));
    const painted = () =>
      page.evaluate(() => {
        const c = document.querySelector('canvas.of-behind') as HTMLCanvasElement;
        const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
        return n;
      });
    await expect.poll(painted).toBeGreaterThan(0);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/footprint.png` });
    await ctx.close();
  });

  it('the live heatmap shows the recorded columns, grows with heat events and holds still in history', async () => {
    const ctx = await h.context();
    const page = await openKraken(ctx);
    await page.click('.ctb button[title="Indicators"]');
    await page.click('.ip-cat:has-text("Depth and volume")');
    await page.click('button[aria-label="Toggle depth heatmap"]');
    await page.click('.ip-x');
    await page.waitForFunction(() => window.__lodeCharts![0].heatmap()?.columns === 4 * 12 + 36);
    expect(await page.evaluate(() => window.__lodeCharts![0].heatmap()?.mode)).toBe('live');
    const snap = (i: number) => ({
      product: 'PF_XBTUSD',
      last: 60100 + i,
      bids: [[60099 + i, 1]],
      asks: [[60101 + i, 1]],
      heat_bids: Array.from({ length: 50 }, (_, k) => [60099 + i - k, 1 + k]),
      heat_asks: Array.from({ length: 50 }, (_, k) => [60101 + i + k, 1 + k]),
    });
    const push = (from: number, n: number) =>
      page.evaluate(
        (list) => list.forEach((s) => (window as unknown as Fake).__fake.push('kraken-book', s)),
        Array.from({ length: n }, (_, i) => snap(from + i)),
      );
    await push(0, 5);
    await page.waitForFunction(() => window.__lodeCharts![0].heatmap()?.columns === 4 * 12 + 36 + 5);
    // Pan into history: drag right by 30 columns.
    const box = (await page.locator('canvas[data-heatmap]').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 30, box.y + box.height / 2, { steps: 3 });
    await page.mouse.up();
    const before = await page.evaluate(() => window.__lodeCharts![0].heatmap()!.visible);
    await push(5, 5);
    await page.waitForFunction(() => window.__lodeCharts![0].heatmap()?.columns === 4 * 12 + 36 + 10);
    expect(await page.evaluate(() => window.__lodeCharts![0].heatmap()!.visible)).toEqual(before);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/heat-live.png` });
    await ctx.close();
  });

  it('Absorb bubbles large prints after the first 49 trades; turning it off removes them', async () => {
    const ctx = await h.context();
    const page = await openKraken(ctx);
    await page.click('.ctb button[title="Indicators"]');
    await page.click('.ip-cat:has-text("Depth and volume")');
    const sw = page.locator('button[aria-label="Toggle absorption"]');
    await sw.click();
    const last = await page.evaluate(() => window.__lodeCharts![0].dataList().at(-1)!);
    const trade = (i: number, qty: number) => ({
      product: 'PF_XBTUSD',
      price: last.close,
      qty,
      side: i % 2 ? 'buy' : 'sell',
      time: last.timestamp + i,
    });
    const bubbles = () =>
      page.evaluate(() => window.__lodeCharts![0].overlays().filter((o) => o.groupId === 'flowBubbles'));
    const push = (list: unknown[]) =>
      page.evaluate((b) => (window as unknown as Fake).__fake.push('kraken-trade', b), list);
    await push(Array.from({ length: 49 }, (_, i) => trade(i, 1)));
    expect(await bubbles()).toHaveLength(0);
    await push([trade(49, 1), trade(50, 40)]);
    await expect.poll(async () => (await bubbles()).length).toBe(2);
    expect((await bubbles()).every((o) => o.lock && o.name === 'flowMark')).toBe(true);
    await sw.click();
    await expect.poll(async () => (await bubbles()).length).toBe(0);
    await ctx.close();
  });

  it('the synthetic heatmap on CL carries its synthetic tag', async () => {
    const { ctx, page } = await openMain();
    await openPicker(page);
    await page.click('.ip-cat:has-text("Depth and volume")');
    await page.click('button[aria-label="Toggle depth heatmap"]');
    await page.click('.ip-x');
    await page.waitForFunction(() => window.__lodeCharts![0].heatmap()?.mode === 'synthetic');
    expect(await page.evaluate(() => window.__lodeCharts![0].heatmap()!.columns)).toBeGreaterThan(100);
    expect(await page.locator('[data-heat-tag]').textContent()).toBe(
      'Depth heatmap · synthetic feed (no live MBP-10 yet)',
    );
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/heat-synthetic.png` });
    await ctx.close();
  });
});
