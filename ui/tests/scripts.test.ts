// Indicator scripts in a real browser: the hostile table through the page's runner and
// worker, the sample library on the chart, and the dock and detached editors.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';
import { hostileRunnerSource } from './hostileScripts.mjs';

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
  load_delta: [],
  databento_stream_start: null,
  databento_recent_bars: [],
  latest_bar: { err: 'no bar' },
  oauth_connected: false,
  rithmic_connected: false,
  alpaca_connected: false,
};

async function open(
  storage: Record<string, string> = {},
  ctx?: BrowserContext,
): Promise<{ ctx: BrowserContext; page: Page }> {
  const c = ctx ?? (await h.context());
  const page = await h.open(c, '', {
    fixtures: FIXTURES,
    storage: { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1', ...storage },
  });
  page.setDefaultTimeout(15_000);
  await page.waitForSelector('.cv[data-symbol="CL"]');
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
  await page.waitForFunction(() => !!window.__lodeScripts);
  return { ctx: c, page };
}

const script = (i: number, name: string, source: string) => ({
  id: `ind_${i + 1}`,
  name,
  kind: 'script',
  source,
  visible: true,
  slot: i,
});

describe('hostile scripts', () => {
  it('are contained by the worker, with the expected answers', async () => {
    const { ctx, page } = await open();
    const report = (await page.evaluate(hostileRunnerSource())) as string;
    const lines = report.split('\n');
    expect(
      lines.filter((l) => l.startsWith('FAIL')),
      report,
    ).toEqual([]);
    expect(lines.length).toBeGreaterThan(15);
    await ctx.close();
  }, 120_000);
});

describe('scripts on the chart', () => {
  it('draws "EMA ribbon" as three lines and MACD in its own pane', async () => {
    const { SAMPLE_SCRIPTS } = await import('../src/chart/editor/samples');
    const src = (n: string) => SAMPLE_SCRIPTS.find((s) => s.name === n)?.source ?? '';
    const list = [script(0, 'EMA ribbon', src('EMA ribbon')), script(1, 'MACD', src('MACD'))];
    const { ctx, page } = await open({ 'lodestone.indicators': JSON.stringify(list) });
    await page.waitForFunction(() => (window.__lodeCharts?.[0]?.indicators() ?? []).some((i) => i.name === 'lodeOsc1'));
    const inds = await page.evaluate(() => window.__lodeCharts?.[0]?.indicators() ?? []);
    expect(inds.find((i) => i.name === 'lodeCustom0')?.paneId).toBe('candle_pane');
    expect(inds.find((i) => i.name === 'lodeOsc1')?.paneId).toBe('lodeOscPane1');
    const last = (inds.find((i) => i.name === 'lodeCustom0')?.last ?? {}) as Record<string, unknown>;
    const lines = ['l0', 'l1', 'l2', 'l3'].map((k) => typeof last[k] === 'number');
    expect(lines).toEqual([true, true, true, false]);
    await ctx.close();
  });
});

describe('the code editor', () => {
  const entry = script(0, 'Mine', 'plot(close)\n');

  it('ignores a stored dock height out of range, saves once per name and names a blank one "Untitled"', async () => {
    const { ctx, page } = await open({
      'lodestone.indicators': JSON.stringify([entry]),
      'lodestone.ind.dockh': '1000',
    });
    await page.click('[data-code-button]');
    const dock = page.locator('[data-editor-dock]');
    expect(await dock.evaluate((el) => el.getBoundingClientRect().height)).toBe(280);
    await page.click('.ed-save');
    await page.waitForSelector('text=Saved ✓');
    await page.click('.ed-save');
    const saved = () => page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.savedIndicators') ?? '[]'));
    expect(await saved()).toEqual([{ id: 'saved_Mine', name: 'Mine', source: 'plot(close)\n' }]);
    await page.fill('.ed-name', '   ');
    await page.click('.ed-save');
    expect((await saved()).map((s: { name: string }) => s.name)).toEqual(['Mine', 'Untitled']);
    // The highlighter draws script text as text, never as markup.
    await page.fill('.ce-input', "// </span><b>x</b>\nvar s = '<i>'; plot(close) < 1");
    const layer = await page
      .locator('.ce-layer')
      .evaluate((el) => ({ bold: el.querySelectorAll('b, i').length, text: el.textContent }));
    expect(layer.bold).toBe(0);
    expect(layer.text).toContain('<b>x</b>');
    await ctx.close();
  });

  it('detaches to the editor window and hears only its own view', async () => {
    const ctx = await h.context();
    const { page: main } = await open({ 'lodestone.indicators': JSON.stringify([entry]) }, ctx);
    await main.click('[data-code-button]');
    await main.click('button[title="Pop out to a separate window"]');
    await main.waitForSelector('[data-editor-detached]');
    // A second view of the same stored list, editing the same entry id in its own dock.
    const other = await h.open(ctx, '?view=chart&symbol=CL', { fixtures: FIXTURES, label: 'chart-CL' });
    await other.waitForSelector('.cv[data-symbol="CL"]');
    await other.click('[data-code-button]');
    await other.waitForSelector('[data-editor-dock]');

    const editor = await h.open(ctx, '?view=editor', { fixtures: FIXTURES, label: 'indicator-editor' });
    const text = editor.locator('.ded-text');
    await editor.waitForFunction(
      () => (document.querySelector('.ded-text') as HTMLTextAreaElement | null)?.value === 'plot(close)\n',
    );
    expect(await editor.locator('.ded-title').textContent()).toBe('Mine');
    await text.fill('plot(open)\n');
    await main.waitForFunction(
      () =>
        (JSON.parse(localStorage.getItem('lodestone.indicators') ?? '[]') as Array<{ source: string }>)[0]?.source ===
        'plot(open)\n',
    );
    await editor.click('.ed-save');
    await main.waitForFunction(() => (localStorage.getItem('lodestone.savedIndicators') ?? '').includes('plot(open)'));
    // The other view kept its own text.
    expect(await other.locator('.ce-input').inputValue()).toBe('plot(close)\n');
    await editor.evaluate(() =>
      (window as unknown as { __fake: { push(e: string, p: unknown): void } }).__fake.push(
        'lodestone://close-requested',
        null,
      ),
    );
    await main.waitForSelector('[data-editor-dock]');
    expect(await main.locator('.ce-input').inputValue()).toBe('plot(open)\n');
    await ctx.close();
  });
});
