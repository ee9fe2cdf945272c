// Indicator scripts in a real browser: the hostile table through the page's runner and
// worker, the sample library on the chart, and the dock and detached editors.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { clickApart, startHarness, type Harness } from './harness';
import { hostileRunnerSource } from './hostileScripts.mjs';

const SHOTS = process.env.LODESTONE_PAGE_SHOTS ?? join(tmpdir(), 'lodestone-page-shots');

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
  fixtures: Record<string, unknown> = {},
): Promise<{ ctx: BrowserContext; page: Page }> {
  const c = ctx ?? (await h.context());
  const page = await h.open(c, '', {
    fixtures: { ...FIXTURES, ...fixtures },
    storage: { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1', ...storage },
  });
  page.setDefaultTimeout(60_000);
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
    // Each script draws as its own result arrives, in either order: wait for both.
    await page.waitForFunction(() => {
      const names = (window.__lodeCharts?.[0]?.indicators() ?? []).map((i) => i.name);
      return names.includes('lodeCustom0') && names.includes('lodeOsc1');
    });
    const inds = await page.evaluate(() => window.__lodeCharts?.[0]?.indicators() ?? []);
    expect(inds.find((i) => i.name === 'lodeCustom0')?.paneId).toBe('candle_pane');
    expect(inds.find((i) => i.name === 'lodeOsc1')?.paneId).toBe('lodeOscPane1');
    const last = (inds.find((i) => i.name === 'lodeCustom0')?.last ?? {}) as Record<string, unknown>;
    const lines = ['l0', 'l1', 'l2', 'l3'].map((k) => typeof last[k] === 'number');
    expect(lines).toEqual([true, true, true, false]);
    await ctx.close();
  });
});

const overlaysOf = (page: Page) => page.evaluate(() => window.__lodeCharts?.[0]?.overlays() ?? []);
const bangOf = (page: Page, name: string) =>
  page.locator(`.lg-row[data-entry="${name}"] .lg-bang`).getAttribute('title', { timeout: 60_000 });

describe('scripts that would swamp the chart', () => {
  it('a script past the drawing bound is refused and draws nothing; the others draw', async () => {
    const flood = 'for (var k = 0; k < 8; k++) plotshape(close.map(function(){ return 1 }))';
    const list = [
      script(0, 'Flood', flood),
      script(1, 'Fine', "plot(close); label(nbars - 1, close[nbars - 1], 'ok')"),
    ];
    const { ctx, page } = await open({ 'lodestone.indicators': JSON.stringify(list) });
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'lodeLabel1'),
    );
    expect(await bangOf(page, 'Flood')).toBe('Script output too large');
    const o = await overlaysOf(page);
    expect(o.filter((x) => x.groupId === 'lodeMarks0')).toEqual([]);
    expect(o.filter((x) => x.name === 'lodeMark')).toEqual([]);
    expect((await page.evaluate(() => window.__lodeCharts?.[0]?.indicators() ?? [])).map((i) => i.name)).toContain(
      'lodeCustom1',
    );
    await ctx.close();
  });

  it('a script leaving a job running is killed and blamed; the next script draws', async () => {
    const leftover =
      'var __tick__=function(){}; Promise.resolve().then(function(){ while(true){} }); plot(ema(close,20))';
    const list = [script(0, 'Leftover', leftover), script(1, 'Innocent', 'plot(sma(close, 5))')];
    const { ctx, page } = await open({ 'lodestone.indicators': JSON.stringify(list) });
    expect(await bangOf(page, 'Leftover')).toBe('Script timed out (killed after 5000ms)');
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.indicators() ?? []).some((i) => i.name === 'lodeCustom1'),
    );
    expect(await page.locator('.lg-row[data-entry="Innocent"] .lg-bang').count()).toBe(0);
    await ctx.close();
  }, 60_000);
});

describe('errors in the jobs a script queued', () => {
  it('are the run error of that script; an async script draws', async () => {
    const list = [
      script(0, 'Job', 'Promise.resolve().then(function(){ undefinedFunction() }); plot(close)'),
      script(1, 'Async', 'async function m(){ await null; plot(ema(close,20)) } m()'),
      script(2, 'AsyncThrow', "async function m(){ await null; throw new RangeError('late') } m(); plot(close)"),
    ];
    const { ctx, page } = await open({ 'lodestone.indicators': JSON.stringify(list) });
    // The sandbox's own wording of the unknown name.
    expect(await bangOf(page, 'Job')).toMatch(/^\w*Error: undefinedFunction is not/);
    expect(await bangOf(page, 'AsyncThrow')).toBe('RangeError: late');
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.indicators() ?? []).some((i) => i.name === 'lodeCustom1'),
    );
    expect(await page.locator('.lg-row[data-entry="Async"] .lg-bang').count()).toBe(0);
    const inds = await page.evaluate(() => window.__lodeCharts?.[0]?.indicators() ?? []);
    expect(inds.map((i) => i.name)).not.toContain('lodeCustom0');
    await page.hover('.lg-row[data-entry="Job"] .lg-bang');
    await page.screenshot({ path: join(SHOTS, 'script-job-error.png') });
    await ctx.close();
  }, 60_000);
});

describe("a chart's scripts together", () => {
  // 1,999 shape marks, within the bound of one run.
  const marks1999 =
    'var need = 1999; while (need > 0) { var k = Math.min(need, nbars); plotshape(close.map(function (_, i) { return i < k ? 1 : 0 })); need -= k }';

  it('draw within the chart bound in list order, naming the scripts left out', async () => {
    const list = ['A', 'B', 'C', 'D'].map((n, i) => script(i, n, marks1999));
    const { ctx, page } = await open({ 'lodestone.indicators': JSON.stringify(list) });
    const left = "Left out: this chart's scripts draw more than 2000 marks together";
    for (const n of ['B', 'C', 'D']) expect(await bangOf(page, n)).toBe(left);
    expect(await page.locator('.lg-row[data-entry="A"] .lg-bang').count()).toBe(0);
    const marks = (await overlaysOf(page)).filter((o) => o.name === 'lodeMark');
    expect(marks.reduce((n, o) => n + o.points.length, 0)).toBe(1999);
    expect(new Set(marks.map((o) => o.groupId))).toEqual(new Set(['lodeMarks0']));
    await ctx.close();
  }, 60_000);

  it('each draws as it arrives: scripts killed at their time limit hold up no other', async () => {
    const stuck = 'var __tick__=function(){}; Promise.resolve().then(function(){ while(true){} }); plot(close)';
    const list = [script(0, 'Stuck', stuck), script(1, 'Stuck2', stuck), script(2, 'Fine', 'plot(sma(close, 5))')];
    const { ctx, page } = await open({ 'lodestone.indicators': JSON.stringify(list) });
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.indicators() ?? []).some((i) => i.name === 'lodeCustom2'),
    );
    // Drawn while the others still run: their kill has not come yet.
    expect(await page.locator('.lg-row[data-entry="Stuck"] .lg-bang').count()).toBe(0);
    expect(await bangOf(page, 'Stuck')).toBe('Script timed out (killed after 5000ms)');
    expect(await bangOf(page, 'Stuck2')).toBe('Script timed out (killed after 5000ms)');
    expect(await page.locator('.lg-row[data-entry="Fine"] .lg-bang').count()).toBe(0);
    await ctx.close();
  }, 60_000);
});

describe('scripts killed for stalling', () => {
  it('are remembered across a reload and wait behind the others from the first batch', async () => {
    const stuck = 'var __tick__=function(){}; Promise.resolve().then(function(){ while(true){} }); plot(close)';
    // As many stalling scripts as the page has workers, listed ahead of one that draws.
    const list = [
      script(0, 'Stuck', stuck),
      script(1, 'Stuck2', `${stuck} // 2`),
      script(2, 'Stuck3', `${stuck} // 3`),
      script(3, 'Fine', 'plot(sma(close, 5))'),
    ];
    const { ctx, page } = await open({ 'lodestone.indicators': JSON.stringify(list) });
    const fineDrawn = () =>
      page.waitForFunction(() => (window.__lodeCharts?.[0]?.indicators() ?? []).some((i) => i.name === 'lodeCustom3'));
    await fineDrawn();
    expect(await page.evaluate(() => window.__lodeScripts?.kills?.())).toBeGreaterThan(0);
    expect(await bangOf(page, 'Stuck3')).toBe('Script timed out (killed after 5000ms)');
    const killed = await page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.indicators.killed') ?? '[]'));
    expect(killed.map((r: { id: string }) => r.id).sort()).toEqual(['ind_1', 'ind_2', 'ind_3']);

    // After a reload the one that draws goes first: drawn before any kill.
    await page.reload();
    await page.waitForFunction(() => !!window.__lodeScripts);
    await fineDrawn();
    expect(await page.evaluate(() => window.__lodeScripts?.kills?.())).toBe(0);
    if (SHOTS) await page.screenshot({ path: join(SHOTS, 'scripts-killed-reload.png') });
    await ctx.close();
  }, 120_000);
});

describe('drawings far past the newest bar', () => {
  it('widen the right margin at most to half the chart, and removing the script gives it back', async () => {
    const far = { ...script(0, 'Far', "label(nbars + 100000, close[nbars - 1], 'far')"), visible: false };
    const { ctx, page } = await open({ 'lodestone.indicators': JSON.stringify([far]) });
    // Bars in view: the empty area right of the newest bar holds none.
    const shown = () =>
      page.evaluate(() => {
        const c = window.__lodeCharts?.[0];
        const r = c?.visibleRange();
        return r && c ? Math.min(r.realTo, c.dataList().length) - r.realFrom : 0;
      });
    const click = (title: string) =>
      page
        .locator(`.lg-row[data-entry="Far"] button[title="${title}"]`)
        .evaluate((b) => (b as HTMLButtonElement).click());
    const before = await shown();
    await click('Show');
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'lodeLabel0'),
    );
    // The margin widens on the frame after the label: waited for, not slept on.
    await page.waitForFunction((n) => {
      const c = window.__lodeCharts?.[0];
      const r = c?.visibleRange();
      return !!r && !!c && Math.min(r.realTo, c.dataList().length) - r.realFrom < n;
    }, before);
    const widened = await shown();
    expect(widened).toBeLessThan(before);
    expect(widened).toBeGreaterThanOrEqual(before * 0.45);
    await click('Remove');
    await page.waitForFunction(
      () => !(window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'lodeLabel0'),
    );
    await page.waitForFunction((n) => {
      const c = window.__lodeCharts?.[0];
      const r = c?.visibleRange();
      return !!r && !!c && Math.abs(Math.min(r.realTo, c.dataList().length) - r.realFrom - n) <= 1;
    }, before);
    await ctx.close();
  });
});

describe('stored indicator lists with a bad entry', () => {
  const good = script(1, 'Good', "plot(close); label(nbars - 1, close[nbars - 1], 'ok')");
  const ma = { id: 'ind_1', name: 'MA', kind: 'builtin', source: '', visible: true, slot: 0 };
  it.each([
    ['periods as text', { ...ma, builtin: { native: 'MA', overlay: true, params: 'abc' } }, 'MA'],
    ['a name that is an object', { ...ma, name: { a: 1 }, builtin: { native: 'MA', overlay: true } }, 'MA'],
    ['a script source of null', { ...script(0, 'Nil', ''), source: null }, 'lodeCustom1'],
  ])('%s: the chart draws, the other entries draw, the text is kept aside once', async (_n, bad, drawn) => {
    const stored = JSON.stringify([bad, good]);
    const { ctx, page } = await open({ 'lodestone.indicators': stored });
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'lodeLabel1'),
    );
    const names = (await page.evaluate(() => window.__lodeCharts?.[0]?.indicators() ?? [])).map((i) => i.name);
    expect(names).toContain(drawn);
    expect(await page.locator('text=This panel crashed').count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('lodestone.indicators.corrupt'))).toBe(stored);
    // The list was written back sound: a second start copies nothing again.
    await page.evaluate(() => localStorage.removeItem('lodestone.indicators.corrupt'));
    await page.reload();
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'lodeLabel1'),
    );
    expect(await page.evaluate(() => localStorage.getItem('lodestone.indicators.corrupt'))).toBeNull();
    await ctx.close();
  });
});

describe('"Clear all drawings"', () => {
  it("takes the user's drawings and brings back every overlay the program draws", async () => {
    const drawing = [
      "plotshape(crossover(close, sma(close, 10)), { text: 'x' })",
      'hline(close[nbars - 1])',
      'box(nbars - 20, nbars - 1, close[nbars - 1] + 1, close[nbars - 1] - 1)',
      "label(nbars - 1, close[nbars - 1], 'last')",
      "table([['a', 'b']])",
    ].join('; ');
    // Two crude headlines for the news marks.
    const now = Math.floor(Date.now() / 1000);
    const news = [1, 2].map((i) => ({
      id: `oil-${i}`,
      time: now - 100 - i * 120,
      quality: 'high',
      category: 'energy',
      title: `Crude headline ${i}`,
      source: 'Wire',
      url: `https://example.test/${i}`,
    }));
    const { ctx, page } = await open(
      {
        'lodestone.indicators': JSON.stringify([script(0, 'Marks', drawing)]),
        'lodestone.settings': JSON.stringify({ showBidAsk: true }),
      },
      undefined,
      { load_events: news },
    );
    const price = await page.evaluate(() => {
      const l = window.__lodeCharts?.[0]?.dataList() ?? [];
      return Math.round(l[l.length - 1].close * 100) / 100;
    });
    await page.evaluate(
      (p) =>
        localStorage.setItem(
          'lodestone.alerts',
          JSON.stringify([
            {
              id: 'a1',
              symbol: 'CL',
              price: p + 1,
              startedAbove: false,
              note: '',
              createdAt: 1,
              status: 'armed',
              enabled: true,
            },
          ]),
        ),
      price,
    );
    await page.reload();
    await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
    const groups = [
      'lodeMarks0',
      'lodeHlines0',
      'lodeBox0',
      'lodeLabel0',
      'lodeTable0',
      'priceAlerts',
      'insideMarket',
      'lodeEvents',
    ];
    const count = async () => {
      const o = await overlaysOf(page);
      return Object.fromEntries(groups.map((g) => [g, o.filter((x) => x.groupId === g).length]));
    };
    // The quote feed may not be followed yet when the first quote comes: send until it shows.
    await expect
      .poll(
        async () => {
          await page.evaluate(
            (p) =>
              (window as unknown as { __LODE__: { emit(e: string, q: unknown): unknown } }).__LODE__.emit(
                'tasty-quote',
                { symbol: 'CL.v.0', bid: p - 0.1, ask: p + 0.1, bidSize: 1, askSize: 1 },
              ),
            price,
          );
          return page.evaluate(() =>
            (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'insideMarket'),
          );
        },
        { timeout: 60_000 },
      )
      .toBe(true);
    await page
      .waitForFunction(
        (gs) => gs.every((g) => (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === g)),
        groups,
      )
      .catch(async (e) => {
        throw new Error(`${e} ${JSON.stringify(await count())}`);
      });
    const before = await count();
    // A drawing of the user's own: a trend line.
    const box = await page.locator('.cv-surface').boundingBox();
    if (!box) throw new Error('no stage');
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    await page.keyboard.press('Alt+KeyT');
    for (const fx of [0.3, 0.4]) await clickApart(page, { x: box.x + box.width * fx, y: box.y + box.height * 0.4 });
    await page.waitForFunction(() => (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.name === 'segment'));
    await page.click('button[aria-label="Clear all drawings"]');
    await page.waitForFunction(
      (gs) => gs.every((g) => (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === g)),
      groups,
    );
    expect(await count()).toEqual(before);
    expect((await overlaysOf(page)).some((o) => o.name === 'segment')).toBe(false);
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

  it('keeps the saves of every window, and each view follows the others', async () => {
    const ctx = await h.context();
    const { page: main } = await open({ 'lodestone.indicators': JSON.stringify([entry]) }, ctx);
    const nq = await h.open(ctx, '?view=chart&symbol=NQ', { fixtures: FIXTURES, label: 'chart-NQ' });
    await nq.waitForSelector('.cv[data-symbol="NQ"]');
    const saveAs = async (page: Page, name: string) => {
      await page.click('[data-code-button]');
      await page.fill('.ed-name', name);
      await page.click('.ed-save');
      await page.waitForSelector('text=Saved ✓');
    };
    await saveAs(main, 'Alpha');
    await saveAs(nq, 'Bravo');
    const names = await main.evaluate(() =>
      (JSON.parse(localStorage.getItem('lodestone.savedIndicators') ?? '[]') as Array<{ name: string }>).map(
        (s) => s.name,
      ),
    );
    expect(names).toEqual(['Alpha', 'Bravo']);
    // The main window's picker lists the other window's save.
    await main.click('button[title="Indicators"]');
    await main.click('.ip-cat:has-text("Saved")');
    await main.waitForSelector('.ip-row[data-item="s:saved_Bravo"]');
    expect(await main.locator('.ip-row[data-item^="s:"]').count()).toBe(2);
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
    // The other view follows the stored list it shares (no view's change is lost), and
    // heard nothing of the detached editor itself: its own dock stays open.
    await other.waitForFunction(
      () => (document.querySelector('.ce-input') as HTMLTextAreaElement | null)?.value === 'plot(open)\n',
    );
    expect(await other.locator('[data-editor-dock]').count()).toBe(1);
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
