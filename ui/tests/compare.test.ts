// The compare pane in a real browser against the fake shell, on demo bars.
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

const STORAGE = { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1' };

const comparePane = (page: Page) =>
  page.evaluate(() => (window.__lodeCharts?.[0]?.indicators() ?? []).filter((i) => i.paneId === 'compareRS').length);

async function compare(page: Page, symbol: string): Promise<void> {
  await page.click('button[title="Compare a symbol"]');
  const field = page.locator('.cmp-menu input[placeholder="Compare symbol…"]');
  await field.fill(symbol);
  await field.press('Enter');
}

const shot = shotsTo('COMPARE_SHOTS');

describe('compare pane', () => {
  it.each([
    { width: 1440, height: 900 },
    { width: 1100, height: 700 },
  ])('shows the "+ vs" results whole at $width × $height, every row in sight and answering a click', async (vp) => {
    const ctx = await h.context(vp);
    const page = await h.open(ctx, '', { fixtures: DEMO_FIXTURES, storage: STORAGE });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.cv[data-symbol="CL"]');
    await page.click('button[title="Compare a symbol"]');
    await page.locator('.cmp-menu input[placeholder="Compare symbol…"]').fill('E');
    await page.waitForSelector('.cmp-menu .symsearch-row');
    await shot(page, `compare-results-${vp.width}`);
    const got = await page.evaluate(() => {
      const list = document.querySelector('.cmp-menu .symsearch-results')!;
      const rows = [...list.querySelectorAll('.symsearch-row')];
      const shown = rows.filter((r) => {
        const b = r.getBoundingClientRect();
        const at = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return !!at && r.contains(at);
      });
      return { rows: rows.length, shown: shown.length, height: Math.round(list.getBoundingClientRect().height) };
    });
    expect(got.rows).toBeGreaterThan(4);
    // As many rows as fit in the list's own height (it scrolls past that), never a sliver.
    expect(got.shown).toBeGreaterThanOrEqual(Math.min(got.rows, 8));
    expect(got.height).toBeGreaterThan(200);
    await ctx.close();
  });

  it.each([
    { width: 1440, height: 900 },
    { width: 1100, height: 700 },
  ])('writes a long symbol apart from its name in the "+ vs" results at $width × $height', async (vp) => {
    const ctx = await h.context(vp);
    const page = await h.open(ctx, '', { fixtures: DEMO_FIXTURES, storage: STORAGE });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.cv[data-symbol="CL"]');
    await page.click('button[title="Compare a symbol"]');
    await page.locator('.cmp-menu input[placeholder="Compare symbol…"]').fill('PF_ETH');
    await page.waitForSelector('.cmp-menu .symsearch-row');
    await shot(page, `compare-long-symbol-${vp.width}`);
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('.cmp-menu .symsearch-row')].map((r) => {
        const text = (e: Element) => {
          const range = document.createRange();
          range.selectNodeContents(e);
          return range.getBoundingClientRect();
        };
        return {
          sym: r.querySelector('.symsearch-sym')!.textContent,
          symRight: text(r.querySelector('.symsearch-sym')!).right,
          nameLeft: text(r.querySelector('.symsearch-name')!).left,
        };
      }),
    );
    const eth = rows.find((r) => r.sym === 'PF_ETHUSD');
    expect(eth, JSON.stringify(rows)).toBeDefined();
    expect(eth!.symRight, JSON.stringify(eth)).toBeLessThan(eth!.nameLeft);
    await ctx.close();
  });

  it('adds up to four others, refuses the own symbol and repeats, and goes with the last chip', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { fixtures: DEMO_FIXTURES, storage: STORAGE });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.cv[data-symbol="CL"]');
    await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
    const chips = () => page.locator('.cmp-chip').allTextContents();

    await compare(page, 'ES');
    await compare(page, 'NQ');
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.indicators() ?? []).some((i) => i.paneId === 'compareRS'),
    );
    expect(await chips()).toEqual(['ES×', 'NQ×']);
    const last = await page.evaluate(
      () => (window.__lodeCharts?.[0]?.indicators() ?? []).find((i) => i.paneId === 'compareRS')?.last,
    );
    expect(last).toEqual(expect.objectContaining({ s0: expect.any(Number), s1: expect.any(Number) }));

    await compare(page, 'CL'); // the chart's own
    await compare(page, 'ES'); // already there
    expect(await chips()).toEqual(['ES×', 'NQ×']);
    await compare(page, 'YM');
    await compare(page, 'GC');
    expect(await chips()).toEqual(['ES×', 'NQ×', 'YM×', 'GC×']);
    expect(await page.$('button[title="Compare a symbol"]')).toBeNull();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('lodestone.compare:v1'))) ?? '[]')).toHaveLength(
      4,
    );

    for (const s of ['ES', 'NQ', 'YM']) await page.click(`button[aria-label="Remove ${s}"]`);
    expect(await comparePane(page)).toBe(1);
    await page.click('button[aria-label="Remove GC"]');
    await page.waitForFunction(
      () => !(window.__lodeCharts?.[0]?.indicators() ?? []).some((i) => i.paneId === 'compareRS'),
    );
    await ctx.close();
  });
});
