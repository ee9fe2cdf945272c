// The chart's right-click menu and alert lines in a real browser against the fake desktop
// shell, on demo bars, and on the source's own bars where the menu places orders.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { paperState } from './paperState';
import { frames, shotsTo, startHarness, swingBars, type Harness } from './harness';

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
  open_external: null,
};

// The chart's source serves its bars: their prices are real, and the menu offers orders at them.
const SERVED = { ...FIXTURES, load_history: swingBars(70) };

async function open(
  extra: Record<string, string> = {},
  opts: { fixtures?: Record<string, unknown>; viewport?: { width: number; height: number } } = {},
): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context(opts.viewport);
  const storage = { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1', ...extra };
  const page = await h.open(ctx, '', { fixtures: opts.fixtures ?? FIXTURES, storage });
  page.setDefaultTimeout(60_000);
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
    const { ctx, page } = await open({}, { fixtures: SERVED });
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
    const { ctx, page } = await open({}, { fixtures: SERVED });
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
    // The menu goes with the next render, which a loaded machine may not have reached yet.
    await page.waitForSelector('.cv-menu', { state: 'detached', timeout: 30_000 });
    expect(await page.$('.cv-menu')).toBeNull();
    await ctx.close();
  });
});

const shot = shotsTo('LODESTONE_PAGE_SHOTS');

/** The paper account bar's figures by label. */
const accountFigures = (page: Page): Promise<Record<string, string>> =>
  page.$$eval('.acct-cell', (cells) =>
    Object.fromEntries(
      cells.map((c) => [
        c.querySelector('.acct-label')?.textContent ?? '',
        c.querySelector('.acct-val')?.textContent ?? '',
      ]),
    ),
  );

/** Right-clicks the chart `dy` pixels below the newest close; answers the menu's price. */
async function menuAt(page: Page, dy: number): Promise<number> {
  const at = await lastClose(page);
  await page.mouse.move(at.x, at.y + dy);
  await page.mouse.click(at.x, at.y + dy, { button: 'right' });
  await page.waitForSelector('.cv-menu');
  return Number(await page.locator('.cv-menu').getAttribute('data-price'));
}

describe('chart menu on demo bars', () => {
  // A newcomer without a Databento key: the chart draws demo bars in place of the source's.
  const NO_KEY = 'no history for CL.v.0 (no Databento key: add yours in Settings \u2192 Market data)';
  const WHY = 'the chart shows demo bars until Databento serves CL; demo prices are never traded';

  it.each([
    [1100, 700],
    [1440, 900],
  ])(
    'at %i × %i offers no order at a demo price and says why; once a key brings the source, its prices trade',
    async (width, height) => {
      const { ctx, page } = await open(
        {},
        { fixtures: { ...FIXTURES, load_history: { err: NO_KEY } }, viewport: { width, height } },
      );
      await page.waitForSelector('[data-demo-marker]');
      const price = await menuAt(page, 25);
      const text = price.toFixed(2);
      expect(await menuItems(page)).toEqual(['Reset chart view', `Copy price ${text}`, `Set alert at ${text}`]);
      expect(await page.locator('.cv-menu .cv-menu-note').textContent()).toBe(`No price to trade at: ${WHY}.`);
      // The reason is read whole, inside the window.
      const fits = await page.evaluate(() => {
        const menu = document.querySelector('.cv-menu')!.getBoundingClientRect();
        const note = document.querySelector('.cv-menu-note') as HTMLElement;
        return (
          menu.right <= window.innerWidth && menu.bottom <= window.innerHeight && note.scrollWidth <= note.clientWidth
        );
      });
      expect(fits).toBe(true);
      await shot(page, `chart-menu-demo-${width}`);
      await page.keyboard.press('Escape');
      await page.mouse.click(10, height - 10);
      await page.waitForSelector('.cv-menu', { state: 'detached', timeout: 30_000 });

      // A key is saved: the chart loads again, and the source serves its bars.
      await page.evaluate((bars) => {
        (window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.load_history = bars;
        window.dispatchEvent(new Event('lodestone:data-keys-changed'));
      }, swingBars(72.26));
      await page.waitForSelector('[data-demo-marker]', { state: 'detached', timeout: 30_000 });
      await page.waitForFunction(() => window.__lodeCharts?.[0]?.dataList().at(-1)?.close === 72.26);
      const real = await menuAt(page, 25);
      expect(real).toBeLessThan(72.26);
      const buy = `Buy limit 1 @ ${real.toFixed(2)}`;
      expect(await menuItems(page)).toContain(buy);
      expect(await page.$('.cv-menu .cv-menu-note')).toBeNull();
      await page.click(`.cv-menu .dt-menu-item:text-is("${buy}")`);
      await page.waitForSelector('.oline-widget');
      // Nothing filled on the way: no position, no result.
      expect(await accountFigures(page)).toMatchObject({ Balance: '$100,000.00', Open: '0' });
      await shot(page, `chart-menu-after-key-${width}`);
      await ctx.close();
    },
  );

  it('fills no resting order from the demo bars it draws', async () => {
    // Orders placed from the source's prices earlier, which any demo price of CL would cross.
    const stored = paperState((m) => {
      m.placeOrder('CL', 'buy', 1, 100_000, 'limit');
      m.placeOrder('CL', 'sell', 1, 0.01, 'limit');
    });
    const { ctx, page } = await open(
      { 'lodestone.accounts:v1': stored },
      { fixtures: { ...FIXTURES, load_history: { err: NO_KEY } } },
    );
    await page.waitForSelector('[data-demo-marker]');
    await frames(page, 10);
    const pending = await page.evaluate(
      () => JSON.parse(localStorage.getItem('lodestone.accounts:v1') ?? '{}').pending,
    );
    expect(pending.map((o: { price: number }) => o.price)).toEqual([100_000, 0.01]);
    expect(await accountFigures(page)).toMatchObject({ Open: '0' });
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
    await quote(70.1, 70.2);
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'insideMarket'),
    );
    expect(await inside()).toEqual([70.1, 70.2]);
    // Another symbol's quote changes nothing.
    await quote(60, 61, 'ES.v.0');
    // A quote is taken at once and drawn on the next frame: two frames on, it would show.
    await frames(page);
    expect(await inside()).toEqual([70.1, 70.2]);
    // 1.5 ticks of a cent: both lines go.
    await quote(70.1, 70.115);
    await expect.poll(inside, { timeout: 60_000 }).toEqual([]);
    await quote(70.05, 70.3);
    await expect.poll(inside, { timeout: 60_000 }).toEqual([70.05, 70.3]);
    await ctx.close();
  });
});

describe('news on the chart', () => {
  // Seventy crude headlines, one every two minutes back from 100 s ago, and one crypto story
  // that does not concern crude.
  function headlines(now: number) {
    const list = Array.from({ length: 70 }, (_, i) => ({
      id: `oil-${i}`,
      time: now - 100 - i * 120,
      quality: 'high',
      category: 'energy',
      title: `Crude headline ${i} <b>bold?</b>`,
      source: 'Wire',
      reason: i === 0 ? 'OPEC+ output talk' : undefined,
      url: `https://example.test/${i}`,
    }));
    list.unshift({
      id: 'btc',
      time: now - 30,
      quality: 'high',
      category: 'crypto',
      title: 'Bitcoin story',
      source: 'Coins',
      reason: undefined,
      url: 'https://example.test/btc',
    });
    return list;
  }

  async function openWithNews(): Promise<{ ctx: BrowserContext; page: Page }> {
    const ctx = await h.context();
    const storage = { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1' };
    const fixtures = { ...FIXTURES, load_events: headlines(Math.floor(Date.now() / 1000)) };
    const page = await h.open(ctx, '', { fixtures, storage });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.cv[data-symbol="CL"]');
    await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
    return { ctx, page };
  }

  it('pins 60 marks, and the badge opens a card of 8 rows that hands over to the news panel', async () => {
    const { ctx, page } = await openWithNews();
    await page.waitForFunction(
      () => (window.__lodeCharts?.[0]?.overlays() ?? []).filter((o) => o.groupId === 'lodeEvents').length === 60,
    );
    const marks = await page.evaluate(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).filter((o) => o.groupId === 'lodeEvents'),
    );
    expect(marks.every((o) => o.lock && o.name === 'lodeEvent')).toBe(true);

    const badge = page.locator('.cv-news-badge');
    expect(await badge.getAttribute('title')).toBe('Latest updates');
    await badge.click();
    const rows = page.locator('.cv-news-row');
    expect(await rows.count()).toBe(8);
    expect(await page.locator('.cv-news-head').textContent()).toBe('Latest updates');
    expect(await rows.nth(0).locator('.cv-news-meta').textContent()).toBe('2 minutes ago · Wire');
    // Titles are text: the markup of a headline is shown, never run.
    expect(await rows.nth(0).locator('.cv-news-title').textContent()).toBe('Crude headline 0 <b>bold?</b>');
    expect(await rows.nth(0).getAttribute('title')).toBe('OPEC+ output talk');
    expect(await rows.nth(1).getAttribute('title')).toBe('Crude headline 1 <b>bold?</b>');

    // A row opens its story through the backend.
    await rows.nth(2).click();
    type Fake = { __fake: { invokes(name: string): Array<{ url?: string }> } };
    await page.waitForFunction(() => (window as unknown as Fake).__fake.invokes('open_external').length > 0);
    const opened = await page.evaluate(() =>
      (window as unknown as Fake).__fake.invokes('open_external').map((a) => a.url),
    );
    expect(opened).toEqual(['https://example.test/2']);

    await page.evaluate(() => {
      window.addEventListener('lodestone:show-news', () => document.body.setAttribute('data-shown-news', '1'));
    });
    await page.click('.cv-news-more');
    expect(await page.$('.cv-news-card')).toBeNull();
    expect(await page.getAttribute('body', 'data-shown-news')).toBe('1');

    // A press outside closes the card.
    await badge.click();
    await page.waitForSelector('.cv-news-card');
    await page.mouse.click(200, 300);
    expect(await page.$('.cv-news-card')).toBeNull();
    await ctx.close();
  });

  it('opens the popup of a clicked mark with its time, reason and "Read →"', async () => {
    const { ctx, page } = await openWithNews();
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'lodeEvents'),
    );
    const box = await page.locator('.cv-surface').boundingBox();
    if (!box) throw new Error('no stage');
    const x = await page.evaluate(() => {
      const hook = window.__lodeCharts?.[0];
      const mark = (hook?.overlays() ?? []).find((o) => o.groupId === 'lodeEvents');
      const last = hook?.dataList().at(-1);
      return mark && last ? (hook?.toPixel(mark.points[0].timestamp, last.close)?.x ?? null) : null;
    });
    if (x === null) throw new Error('no mark');
    // The dot sits 14 px above the bottom of the candle pane, just over the time axis.
    const paneBottom = await page.evaluate(() => {
      const panes = [...document.querySelectorAll('.cv-surface canvas')].map((c) => c.getBoundingClientRect());
      return Math.max(...panes.filter((r) => r.height > 100).map((r) => r.bottom));
    });
    await page.mouse.click(box.x + x, paneBottom - 14);
    await page.waitForSelector('.cv-event-pop');
    const pop = page.locator('.cv-event-pop');
    expect(await pop.locator('.cv-event-cat').textContent()).toBe('energy');
    expect(await pop.locator('.cv-event-title').textContent()).toBe('Crude headline 0 <b>bold?</b>');
    expect(await pop.locator('.cv-event-reason').textContent()).toBe('OPEC+ output talk');
    expect(await pop.locator('.cv-event-time').textContent()).toMatch(/[A-Z][a-z]{2} \d{1,2}.*\d{1,2}:\d{2}/);
    expect(await pop.locator('.cv-event-x').getAttribute('aria-label')).toBe('Close');
    await pop.locator('.cv-event-read').click();
    expect(await page.$('.cv-event-pop')).toBeNull();
    await ctx.close();
  });
});

describe('bid and ask lines of a Kraken perpetual', () => {
  it('follow the Kraken book and vanish at a spread of 1.5 ticks', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '?view=chart&symbol=PF_XBTUSD', {
      fixtures: { ...FIXTURES, kraken_connected: false, kraken_book_start: null, kraken_book_stop: null },
      storage: { 'lodestone.settings': JSON.stringify({ showBidAsk: true }) },
    });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.cv[data-symbol="PF_XBTUSD"]');
    await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
    type Fake = { __fake: { push(e: string, p: unknown): void; invokes(name: string): unknown[] } };
    // The view starts the product's book itself: no focus starts one in this window.
    await page.waitForFunction(() => (window as unknown as Fake).__fake.invokes('kraken_book_start').length > 0);
    const inside = () =>
      page.evaluate(() =>
        (window.__lodeCharts?.[0]?.overlays() ?? [])
          .filter((o) => o.groupId === 'insideMarket')
          .map((o) => o.points[0]?.value)
          .sort(),
      );
    const book = (bid: number, ask: number, product = 'PF_XBTUSD') =>
      page.evaluate((s) => (window as unknown as Fake).__fake.push('kraken-book', s), {
        product,
        last: bid,
        bids: [[bid, 2]],
        asks: [[ask, 3]],
      });
    await book(60_000, 60_004);
    await page.waitForFunction(() =>
      (window.__lodeCharts?.[0]?.overlays() ?? []).some((o) => o.groupId === 'insideMarket'),
    );
    expect(await inside()).toEqual([60_000, 60_004]);
    // Another product's book changes nothing.
    await book(3_000, 3_005, 'PF_ETHUSD');
    // A book is taken at once and drawn on the next frame: two frames on, it would show.
    await frames(page);
    expect(await inside()).toEqual([60_000, 60_004]);
    // A whole-dollar tick: a spread of one dollar hides both lines, three bring them back.
    await book(60_000, 60_001);
    await expect.poll(inside, { timeout: 60_000 }).toEqual([]);
    await book(60_001, 60_004);
    await expect.poll(inside, { timeout: 60_000 }).toEqual([60_001, 60_004]);
    await ctx.close();
  });
});
