// The chart workspace in a real browser against the fake desktop shell: history paints,
// live trades move only the last bar, an alert set in the Alerts panel fires a toast, and
// demo bars inside the program are marked as demo.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { frames, startHarness, type Harness } from './harness';

const SHOTS = process.env.LODESTONE_PAGE_SHOTS;

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const BARS = 240;
/** One-minute CL bars ending at the current minute, closing at 70.00. */
function history(): Array<{ time: number; open: number; high: number; low: number; close: number; volume: number }> {
  const last = Math.floor(Date.now() / 60_000) * 60;
  return Array.from({ length: BARS }, (_, i) => {
    const close = i === BARS - 1 ? 70 : 69 + Math.sin(i / 9) * 0.5;
    return {
      time: last - (BARS - 1 - i) * 60,
      open: close - 0.02,
      high: close + 0.05,
      low: close - 0.05,
      close,
      volume: 100 + i,
    };
  });
}

const FIXTURES = {
  load_history: history(),
  load_daily: [],
  databento_stream_start: null,
  databento_recent_bars: [],
  latest_bar: { err: 'no bar' },
  oauth_connected: false,
  rithmic_connected: false,
  alpaca_connected: false,
};

async function mainWindow(
  fixtures: Record<string, unknown>,
  more: Record<string, string> = {},
  size?: { width: number; height: number },
): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context(size);
  // The panels' first-run tips stay out of the way.
  const storage = { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1', ...more };
  const page = await h.open(ctx, '', { fixtures, storage });
  page.setDefaultTimeout(60_000);
  await page.waitForSelector('.cv[data-symbol="CL"]');
  return { ctx, page };
}

/** How many times the page has asked for history. */
const historyAsks = (page: Page) =>
  page.evaluate(
    () =>
      (window as unknown as { __fake: { invokes: (n: string) => unknown[] } }).__fake.invokes('load_history').length,
  );

/** Waits until the page asks for history once more than `n` times. */
const moreHistoryAsks = (page: Page, n: number) =>
  page.waitForFunction(
    (k) =>
      (window as unknown as { __fake: { invokes: (n: string) => unknown[] } }).__fake.invokes('load_history').length >
      k,
    n,
  );

const chartState = (page: Page) =>
  page.evaluate(() => {
    const c = window.__lodeCharts?.[0];
    const list = c?.dataList() ?? [];
    return {
      n: list.length,
      last: list[list.length - 1]?.close,
      full: c?.fullHandOvers() ?? 0,
      pushes: c?.pushes() ?? 0,
    };
  });

const trade = (page: Page, price: number) =>
  page.evaluate((p) => {
    const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
    fake.push('databento-trade', { symbol: 'CL.v.0', price: p, size: 2, time: Date.now() / 1000 });
  }, price);

describe('chart workspace', () => {
  it('paints the fixture history and moves only the last bar on a live trade', async () => {
    const { ctx, page } = await mainWindow(FIXTURES);
    await page.waitForFunction((n) => (window.__lodeCharts?.[0]?.dataList().length ?? 0) >= n, BARS);
    const first = await chartState(page);
    expect(first.last).toBe(70);
    expect(await page.$('[data-demo-marker]')).toBeNull();
    expect(await page.textContent('.cv-header')).toContain('Crude Oil (WTI)');
    expect(await page.textContent('.cv-header')).toContain('1m · NYMEX');
    expect(await page.$$eval('.ctb-btn', (b) => b.map((x) => x.textContent))).toEqual(
      expect.arrayContaining(['1m', '5m', '15m', '30m', '1h', '4h', '1D']),
    );

    await trade(page, 70.12);
    await page.waitForFunction(() => window.__lodeCharts?.[0]?.dataList().at(-1)?.close === 70.12);
    const after = await chartState(page);
    expect(after.full).toBe(first.full);
    expect(after.pushes).toBeGreaterThan(first.pushes);
    expect(after.n).toBeGreaterThanOrEqual(first.n);

    // A timeframe change is one full hand-over with the aggregated bars.
    await page.click('.ctb-btn:text-is("5m")');
    await page.waitForFunction((full) => (window.__lodeCharts?.[0]?.fullHandOvers() ?? 0) > full, after.full);
    const five = await chartState(page);
    expect(five.n).toBeGreaterThanOrEqual(BARS / 5);
    expect(five.n).toBeLessThanOrEqual(BARS / 5 + 1);
    expect(await page.textContent('.cv-header')).toContain('5m · NYMEX');
    expect(await page.evaluate(() => localStorage.getItem('lodestone.chart.tf'))).toBe('5');
    await ctx.close();
  });

  it('hands over in full once for a backfilled older bar and keeps the scroll position', async () => {
    const { ctx, page } = await mainWindow(FIXTURES);
    await page.waitForFunction((n) => (window.__lodeCharts?.[0]?.dataList().length ?? 0) >= n, BARS);
    // Scroll back so the newest bars are out of view.
    await page.evaluate(() => window.__lodeCharts?.[0]?.scrollBy(600));
    const lastVisible = () =>
      page.evaluate(() => {
        const c = window.__lodeCharts?.[0];
        const r = c?.visibleRange();
        return r ? c?.dataList()[r.to - 1]?.timestamp : undefined;
      });
    const before = await lastVisible();
    const state = await chartState(page);
    expect(before).toBeLessThan(history()[BARS - 1].time * 1000);
    // The recent-bars poll brings a corrected bar from an hour ago.
    const old = { ...FIXTURES.load_history[BARS - 60], close: 69.9, high: 69.95 };
    await page.evaluate((bar) => {
      (window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.databento_recent_bars = [
        bar,
      ];
    }, old);
    await page.waitForFunction((full) => (window.__lodeCharts?.[0]?.fullHandOvers() ?? 0) > full, state.full, {
      timeout: 60_000,
    });
    // The next poll brings the same bar again and must hand over nothing. A poll asks only
    // once the one before has answered, so two more asks mean that next answer was taken.
    const polls = () =>
      page.evaluate(
        () =>
          (window as unknown as { __fake: { invokes(n: string): Array<{ symbol?: string }> } }).__fake
            .invokes('databento_recent_bars')
            .filter((a) => a.symbol === 'CL.v.0').length,
      );
    const asked = await polls();
    await expect.poll(polls, { timeout: 60_000 }).toBeGreaterThanOrEqual(asked + 2);
    await frames(page);
    expect((await chartState(page)).full).toBe(state.full + 1);
    expect(await lastVisible()).toBe(before);
    expect(
      await page.evaluate(
        (t) => window.__lodeCharts?.[0]?.dataList().find((b) => b.timestamp === t)?.close,
        old.time * 1000,
      ),
    ).toBe(69.9);
    await ctx.close();
  });

  it('fires a toast when the price crosses an alert set in the Alerts panel', async () => {
    const { ctx, page } = await mainWindow(FIXTURES);
    await page.waitForFunction((n) => (window.__lodeCharts?.[0]?.dataList().length ?? 0) >= n, BARS);
    await page.click('.rail-btn[aria-label="Alerts"]');
    await page.waitForSelector('.alerts-panel');
    expect(await page.textContent('.al-atmkt')).toBe('+ Alert at market (70.00)');
    await page.fill('input[aria-label="New alert price"]', '70.5');
    await page.click('.al-add button');
    await page.waitForSelector('.al-row');
    expect(await page.textContent('.al-cond')).toBe('↑ 70.50');

    await trade(page, 70.61);
    await page.waitForSelector('.al-toast');
    expect(await page.textContent('.al-toast-title')).toBe('CL price alert');
    expect(await page.textContent('.al-toast-sub')).toBe('crossed 70.50');
    expect(await page.getAttribute('.al-row', 'class')).toBe('al-row fired');
    await page.click('.al-toast-x');
    await page.waitForSelector('.al-toast', { state: 'detached', timeout: 30_000 });
    await ctx.close();
  });

  it('keeps a bad print out of the live candle and the price alerts', async () => {
    const { ctx, page } = await mainWindow(FIXTURES);
    await page.waitForFunction((n) => (window.__lodeCharts?.[0]?.dataList().length ?? 0) >= n, BARS);
    await page.click('.rail-btn[aria-label="Alerts"]');
    await page.waitForSelector('.alerts-panel');
    await page.fill('input[aria-label="New alert price"]', '75');
    await page.click('.al-add button');
    await page.waitForSelector('.al-row');
    await trade(page, 70.1);
    await page.waitForFunction(() => window.__lodeCharts?.[0]?.dataList().at(-1)?.close === 70.1);
    await trade(page, 314.64); // 4.5 times the price
    await trade(page, 70.2);
    await page.waitForFunction(() => window.__lodeCharts?.[0]?.dataList().at(-1)?.close === 70.2);
    const last = await page.evaluate(() => window.__lodeCharts?.[0]?.dataList().at(-1));
    expect(last?.high).toBeLessThan(71);
    expect(await page.$('.al-toast')).toBeNull();
    expect(await page.getAttribute('.al-row', 'class')).toBe('al-row');
    await ctx.close();
  });

  // The zone button sits under the price axis: one line, nothing cut off, as wide as the axis.
  it.each(['America/New_York', 'Asia/Kolkata', 'Pacific/Chatham'])(
    'fits the time-zone label of %s under the price axis',
    async (zone) => {
      const ctx = await h.context();
      const storage = {
        'lodestone.tip.alerts.v1': '1',
        'lodestone.tip.dom.v1': '1',
        'lodestone.settings': JSON.stringify({ chartTimezone: zone }),
      };
      const page = await h.open(ctx, '', { fixtures: FIXTURES, storage });
      page.setDefaultTimeout(60_000);
      await page.waitForFunction((n) => (window.__lodeCharts?.[0]?.dataList().length ?? 0) >= n, BARS);
      await page.waitForFunction(
        () => !!document.querySelector<HTMLElement>('.cv')?.style.getPropertyValue('--chart-yaxis-w'),
      );
      const m = await page.$eval('.cv-tz-btn', (b) => {
        const range = document.createRange();
        range.selectNodeContents(b);
        const text = range.getBoundingClientRect();
        const box = b.getBoundingClientRect();
        const cs = getComputedStyle(b);
        const inner =
          box.width -
          parseFloat(cs.paddingLeft) -
          parseFloat(cs.paddingRight) -
          parseFloat(cs.borderLeftWidth) -
          parseFloat(cs.borderRightWidth);
        const axis = parseFloat((b.closest('.cv') as HTMLElement).style.getPropertyValue('--chart-yaxis-w'));
        return {
          label: b.textContent,
          lines: range.getClientRects().length,
          text: text.width,
          inner,
          width: box.width,
          axis,
          numeric: cs.fontVariantNumeric,
        };
      });
      expect(m.label).toMatch(/^UTC[+-]\d/);
      expect(m.lines).toBe(1);
      expect(m.text).toBeLessThanOrEqual(m.inner + 0.5);
      expect(Math.abs(m.width - m.axis)).toBeLessThanOrEqual(1);
      expect(m.numeric).toContain('tabular-nums');
      await ctx.close();
    },
  );

  // Coming back from a page used to build the chart again: "Loading …", indicators gone for
  // seconds and the history asked for once more.
  it('keeps its bars and indicators while another page is shown', async () => {
    const { ctx, page } = await mainWindow(FIXTURES);
    await page.waitForFunction((n) => (window.__lodeCharts?.[0]?.dataList().length ?? 0) >= n, BARS);
    await page.evaluate(() => ((document.querySelector('.cv') as HTMLElement & { kept?: boolean }).kept = true));
    const before = await page.evaluate(() => ({
      indicators: window.__lodeCharts?.[0]?.indicators().map((i) => i.name),
      // The chart's own asks: the watchlist may fetch other symbols' history meanwhile.
      history: (window as unknown as { __fake: { invokes: (n: string) => { symbol?: string }[] } }).__fake
        .invokes('load_history')
        .filter((a) => a.symbol?.startsWith('CL')).length,
    }));
    for (const pageName of ['Desk', 'Positions']) {
      await page.click(`.rail-btn[aria-label="${pageName}"]`);
      await page.waitForSelector('.work > .page, .work .page');
      await page.click('.rail-btn[aria-label="Watchlist"]');
      await page.waitForSelector('.cv[data-symbol="CL"]:visible');
      const now = await page.evaluate(() => ({
        kept: (document.querySelector('.cv') as HTMLElement & { kept?: boolean }).kept === true,
        loading: document.querySelector('.cv')?.textContent?.includes('Loading') ?? false,
        // A new minute may have begun meanwhile.
        bars: (window.__lodeCharts?.[0]?.dataList().length ?? 0) >= 240,
        indicators: window.__lodeCharts?.[0]?.indicators().map((i) => i.name),
        history: (window as unknown as { __fake: { invokes: (n: string) => { symbol?: string }[] } }).__fake
          .invokes('load_history')
          .filter((a) => a.symbol?.startsWith('CL')).length,
      }));
      expect(now).toEqual({ kept: true, loading: false, bars: true, ...before });
    }
    await ctx.close();
  });

  it('marks demo bars as demo inside the program, with the data status at Sim and the cause in view', async () => {
    const cause = 'no history for CL.v.0 (Databento did not answer in 60 s)';
    const { ctx, page } = await mainWindow({ ...FIXTURES, load_history: { err: cause } });
    await page.waitForSelector('[data-demo-marker]');
    expect(await page.textContent('[data-demo-marker]')).toBe('DEMO DATA');
    expect(await page.textContent('[data-pill="data"]')).toBe('Sim');
    expect(await page.evaluate(() => window.__lodeCharts?.[0]?.dataList().length ?? 0)).toBeGreaterThan(1000);
    // The cause is on the chart, in full, on a line of its own clear of the price axis.
    const notice = page.locator('.cv-header [data-history-fallback]');
    expect(await notice.textContent()).toBe(cause);
    const box = await notice.boundingBox();
    const marker = await page.locator('[data-demo-marker]').boundingBox();
    const stage = await page.locator('.cv-stage').first().boundingBox();
    if (!box || !marker || !stage) throw new Error('no boxes');
    expect(box.y).toBeGreaterThanOrEqual(marker.y + marker.height - 1);
    expect(box.x + box.width).toBeLessThan(stage.x + stage.width - 60);
    expect(await notice.evaluate((e) => e.scrollHeight <= e.clientHeight && e.scrollWidth <= e.clientWidth)).toBe(true);
    // Under it, what comes next, with a button to try at once that nothing covers.
    expect(await page.textContent('.cv-header [data-history-retry] .cv-retry-when')).toMatch(/^Trying again in \d+ s$/);
    const button = page.locator('.cv-header [data-history-retry] button');
    expect(await button.textContent()).toBe('Retry');
    expect(
      await button.evaluate((b) => {
        const r = b.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b;
      }),
    ).toBe(true);
    const before = await historyAsks(page);
    await button.click();
    await moreHistoryAsks(page, before);
    await page.waitForFunction(() =>
      /^Trying again in 3\d s$/.test(document.querySelector('.cv-header .cv-retry-when')?.textContent ?? ''),
    );
    // The quick-trade box sits under the whole header, the cause included.
    await page.waitForFunction(() => {
      const n = document.querySelector('[data-history-fallback]')?.getBoundingClientRect();
      const t = document.querySelector('.trade-slot .trade-panel')?.getBoundingClientRect();
      return !!n && !!t && t.top >= n.bottom;
    });
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/chart-history-cause.png` });
    await ctx.close();
  });

  it('says why a chart without cached bars stays empty', async () => {
    const cause = 'no history for CL.v.0 (Databento did not answer in 60 s)';
    // Rithmic bars are never stood in for by demo bars.
    const { ctx, page } = await mainWindow(
      { ...FIXTURES, rithmic_connected: true, load_history: { err: cause } },
      { 'lodestone.settings': JSON.stringify({ activeBroker: 'rithmic' }) },
    );
    await page.waitForSelector('.cv-loading-failed');
    expect(await page.textContent('.cv-loading [data-history-fallback]')).toBe(
      `No bars for Crude Oil (WTI) — ${cause}`,
    );
    expect(await page.textContent('.cv-loading [data-history-retry] .cv-retry-when')).toMatch(
      /^Trying again in \d+ s$/,
    );
    const button = page.locator('.cv-loading [data-history-retry] button');
    expect(
      await button.evaluate((b) => {
        const r = b.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b;
      }),
    ).toBe(true);
    expect(await page.$('[data-demo-marker]')).toBeNull();
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/chart-history-cause-empty.png` });
    await ctx.close();
  });

  // A long cause (Rithmic's failure, then the fallback's) ran its first line over the price axis.
  it.each([
    { width: 1100, height: 700 },
    { width: 1440, height: 900 },
  ])("writes the empty chart's notice inside the plot, clear of the price axis, at $width × $height", async (size) => {
    const cause =
      'no history for CL.v.0 (Rithmic: rithmic returned no front-month contract for CL: rp=["7", "no data"]; no Databento key: add yours in Settings → Market data)';
    const { ctx, page } = await mainWindow(
      { ...FIXTURES, rithmic_connected: true, load_history: { err: cause } },
      { 'lodestone.settings': JSON.stringify({ activeBroker: 'rithmic' }) },
      size,
    );
    await page.waitForSelector('.cv-loading-failed [data-history-fallback]');
    await frames(page, 4);
    const over = await page.evaluate(() => {
      const surface = document.querySelector('.cv-surface')!.getBoundingClientRect();
      const plotRight = surface.left + window.__lodeCharts![0].plotBox()!.right;
      const text = document.querySelector('.cv-loading [data-history-fallback]')!;
      const range = document.createRange();
      range.selectNodeContents(text);
      return Math.max(...[...range.getClientRects()].map((r) => r.right)) - plotRight;
    });
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/chart-empty-notice-${size.width}.png` });
    // Some room is kept before the axis, not only no overlap.
    expect(over).toBeLessThanOrEqual(-8);
    await ctx.close();
  });

  it("shows a held source's own next try, and Retry asks the source now", async () => {
    const paused = 'databento entitlement lapsed (requests paused; probing every 10m)';
    const { ctx, page } = await mainWindow({
      ...FIXTURES,
      load_history: { err: `no history for CL.v.0 (${paused}; next try in 540 s)` },
    });
    await page.waitForSelector('.cv-header [data-history-retry]');
    expect(await page.textContent('.cv-header [data-history-fallback]')).toBe(`no history for CL.v.0 (${paused})`);
    // One schedule, the backend's: nine minutes, not "15 s".
    expect(await page.textContent('.cv-header .cv-retry-when')).toMatch(/^Trying again in (9 min|8 min 5\d s)/);
    await page.click('.cv-header [data-history-retry] button');
    await page.waitForFunction(() =>
      (window as unknown as { __fake: { invokes: (n: string) => Array<{ now?: boolean }> } }).__fake
        .invokes('load_history')
        .some((a) => a.now === true),
    );
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/chart-history-held.png` });
    await ctx.close();
  });

  it("keeps the chart's high label below the retry line at 1100x700", async () => {
    const ctx = await h.context({ width: 1100, height: 700 });
    const paused = 'databento entitlement lapsed (requests paused; probing every 10m)';
    const page = await h.open(ctx, '', {
      fixtures: { ...FIXTURES, load_history: { err: `no history for CL.v.0 (${paused}; next try in 540 s)` } },
      storage: { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1' },
    });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.cv-header [data-history-retry]');
    await frames(page, 3);
    const gap = await page.evaluate(() => {
      const c = window.__lodeCharts?.[0];
      const range = c?.visibleRange();
      const list = c?.dataList() ?? [];
      if (!c || !range) return null;
      // The library labels the highest price of the bars in view.
      let top = list[Math.max(0, range.realFrom)];
      for (let i = Math.max(0, range.realFrom); i < Math.min(list.length, range.realTo); i++)
        if (list[i].high > top.high) top = list[i];
      const at = c.toPixel(top.timestamp, top.high);
      const surface = document.querySelector('.cv-surface')!.getBoundingClientRect();
      const retry = document.querySelector('.cv-header [data-history-retry]')!.getBoundingClientRect();
      // The library writes the high's price 7 px above it, in 10 px text.
      return at ? surface.top + at.y - 12 - retry.bottom : null;
    });
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/chart-high-under-retry.png` });
    expect(gap).not.toBeNull();
    expect(gap as number).toBeGreaterThanOrEqual(0);
    await ctx.close();
  });

  it('names a missing key and where to add it, and never asks again by itself', async () => {
    const noKey = 'no history for CL.v.0 (no Databento key: add yours in Settings \u2192 Market data)';
    const { ctx, page } = await mainWindow({ ...FIXTURES, load_history: { err: noKey } });
    await page.waitForSelector('.cv-header [data-history-fallback]');
    expect(await page.textContent('.cv-header [data-history-fallback]')).toBe(noKey);
    expect(await page.$('[data-history-retry]')).toBeNull();
    const before = await historyAsks(page);
    // A key stored in Settings: the chart loads again.
    await page.evaluate(() => window.dispatchEvent(new Event('lodestone:data-keys-changed')));
    await moreHistoryAsks(page, before);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/chart-history-no-key.png` });
    await ctx.close();
  });
});
