// The Rithmic connect card of the broker picker in a real browser against the fake shell:
// loading, the systems list, a refused and a good connect, and disconnect; and the
// quick-trade panel on a Rithmic chart, priced and valued from the venue's own data.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { RENDER_MS } from '../src/chart/orderLines';
import { frames, pageTimer, startHarness, type Harness } from './harness';

const SHOTS = process.env.LODESTONE_PAGE_SHOTS ?? join(tmpdir(), 'lodestone-page-shots');
mkdirSync(SHOTS, { recursive: true });

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const STORAGE = { 'lodestone.tip.dom.v1': '1' };

async function openCard(page: Page) {
  await page.click('.broker-btn');
  await page.click('.bp-tile[data-broker="rithmic"]');
  await page.waitForSelector('.bp-card-title:text-is("Connect Rithmic")');
}

const options = (page: Page) =>
  page.$$eval('.bp-field select option', (os) =>
    os.map((o) => [o.textContent, (o as HTMLOptionElement).disabled, (o as HTMLOptionElement).selected]),
  );
const activeBroker = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.settings') ?? '{}').activeBroker ?? 'paper');

describe('Rithmic connect card', () => {
  it('checks the saved connection, then offers an empty list with the three later systems', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: STORAGE,
      fixtures: { rithmic_connected: { hold: true }, rithmic_systems: [] },
    });
    await openCard(page);
    expect(await page.textContent('.bp-checking')).toBe('Checking your saved connection…');
    await page.evaluate(() =>
      (window as unknown as { __fake: { release(n: string, v: unknown): void } }).__fake.release(
        'rithmic_connected',
        false,
      ),
    );
    await page.waitForSelector('.bp-field select');
    expect(await options(page)).toEqual([
      ['Loading systems…', false, true],
      ['Rithmic 01 — after certification', true, false],
      ['Rithmic 04 Colo — after certification', true, false],
      ['Rithmic Paper Trading — after certification', true, false],
    ]);
    expect(await page.isDisabled('button:text-is("Connect")')).toBe(true);
    await ctx.close();
  });

  // The list used to stay at "Loading systems…" for good, Connect disabled, with no reason.
  it("a failed systems list shows the backend's answer, and Try again lists them", async () => {
    const ctx = await h.context();
    const reason = 'timed out waiting for the Rithmic gateway';
    const page = await h.open(ctx, '', {
      storage: STORAGE,
      fixtures: { rithmic_connected: false, rithmic_systems: { err: reason } },
    });
    await openCard(page);
    await page.waitForSelector('.bp-result.fail');
    expect(await page.textContent('.bp-result.fail')).toBe(`The systems could not be listed: ${reason} Try again`);
    expect((await options(page))[0]).toEqual(['No systems listed', false, true]);
    await page.screenshot({ path: join(SHOTS, 'rithmic-systems-failed.png') });
    await page.evaluate(() => {
      (window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.rithmic_systems = [
        'Rithmic Test',
      ];
    });
    await page.click('.bp-result.fail button:text-is("Try again")');
    await page.waitForSelector('.bp-result.fail', { state: 'detached' });
    expect((await options(page))[0]).toEqual(['Rithmic Test', false, true]);
    await ctx.close();
  });

  // A build made without a gateway address said to "build with" a setting; the trader reads
  // plainly that this build cannot connect, and the backend's words go to the log.
  it.each([
    [1100, 700],
    [1440, 900],
  ])('a build without a gateway says so plainly, at %i × %i', async (width, height) => {
    const ctx = await h.context({ width, height });
    const raw =
      "no Rithmic gateway address is set (build with LODESTONE_RITHMIC_GATEWAY_HOST, the host of Rithmic's test environment)";
    const page = await h.open(ctx, '', {
      storage: STORAGE,
      fixtures: { rithmic_connected: false, rithmic_systems: { err: raw } },
    });
    await openCard(page);
    await page.waitForSelector('.bp-result.fail');
    const said = await page.textContent('.bp-result.fail');
    expect(said).toBe(
      "This build of lodestone has no Rithmic gateway, so it cannot connect to Rithmic. A build made with the gateway's address (your broker or Rithmic gives it) can.",
    );
    expect(said).not.toContain('LODESTONE_RITHMIC_GATEWAY_HOST');
    await page.waitForFunction(
      (r) =>
        (window as unknown as { __fake: { invokes(n: string): Array<{ message?: string }> } }).__fake
          .invokes('log_event')
          .some((a) => String(a.message ?? '').includes(r)),
      raw,
    );
    await page.screenshot({ path: join(SHOTS, `rithmic-no-gateway-${width}.png`) });
    await ctx.close();
  });

  it('a refused connect shows the error and keeps the password; a good one connects, then disconnects', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: STORAGE,
      fixtures: {
        rithmic_connected: false,
        rithmic_systems: ['Rithmic Test', 'Rithmic Paper Trading'],
        rithmic_connect: { err: 'login refused: ["permission denied"]' },
        rithmic_disconnect: null,
      },
    });
    await openCard(page);
    await page.waitForSelector('.bp-field select option:text-is("Rithmic Test")', { state: 'attached' });
    const opts = await options(page);
    expect(opts[0]).toEqual(['Rithmic Test', false, true]);
    expect(opts.filter((o) => o[1]).map((o) => o[0])).toEqual([
      'Rithmic 01 — after certification',
      'Rithmic 04 Colo — after certification',
    ]);
    await page.fill('input[placeholder="your Rithmic user id"]', 'trader1');
    await page.fill('.bp-field input[type=password]', 'secret-pw');
    await page.click('button:text-is("Connect")');
    await page.waitForSelector('.bp-result.fail');
    expect(await page.textContent('.bp-result.fail')).toBe('login refused: ["permission denied"]');
    expect(await page.inputValue('.bp-field input[type=password]')).toBe('secret-pw');
    expect(await activeBroker(page)).toBe('paper');

    await page.evaluate(
      () =>
        ((window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.rithmic_connect =
          null),
    );
    await page.click('button:text-is("Connect")');
    await page.waitForSelector('.bp-result.ok');
    expect(await page.textContent('.bp-result.ok')).toBe(
      'Connected to Rithmic Test. Charts, depth and trading run on this connection.',
    );
    expect(await activeBroker(page)).toBe('rithmic');
    const sent = await page.evaluate(() =>
      (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_connect'),
    );
    expect(sent.at(-1)).toEqual({ user: 'trader1', password: 'secret-pw', system: 'Rithmic Test' });
    await page.screenshot({ path: join(SHOTS, 'rithmic-connect-card.png') });

    await page.click('button:text-is("Disconnect")');
    await page.waitForSelector('input[placeholder="your Rithmic user id"]');
    expect(await page.$('.bp-result')).toBeNull();
    expect(await activeBroker(page)).toBe('paper');
    await ctx.close();
  });
});

type Pusher = { __fake: { push(e: string, p: unknown): void } };
const push = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as Pusher).__fake.push(e as string, p), [event, payload] as const);

/** A book of ten levels a side around 5000.125. */
function pushBook(page: Page) {
  const levels = (from: number, dir: number) =>
    Array.from({ length: 10 }, (_, i) => ({ price: from + dir * i * 0.25, size: 5 + i }));
  return push(page, 'rithmic-book', {
    product: 'NQ.v.0',
    last: 5000.125,
    bids: levels(5000, -1),
    asks: levels(5000.25, 1),
  });
}

/** Thirty one-minute NQ bars ending at the current minute, around 4995. */
function nqBars(): { time: number; open: number; high: number; low: number; close: number; volume: number }[] {
  const now = Math.floor(Date.now() / 60_000) * 60;
  return Array.from({ length: 30 }, (_, i) => {
    const close = 4990 + i * 0.25;
    return { time: now - (29 - i) * 60, open: close - 0.25, high: close + 0.5, low: close - 0.5, close, volume: 10 };
  });
}

/** A window on NQ with Rithmic the active broker and its order session started. */
async function openNq(
  size?: { width: number; height: number },
  history: unknown = nqBars(),
): Promise<{ ctx: Awaited<ReturnType<Harness['context']>>; page: Page }> {
  const ctx = await h.context(size);
  const page = await h.open(ctx, '', {
    storage: {
      ...STORAGE,
      'lodestone.tip.alerts.v1': '1',
      'lodestone.active': 'NQ',
      'lodestone.settings': JSON.stringify({ activeBroker: 'rithmic' }),
    },
    fixtures: {
      load_history: history,
      load_daily: [],
      latest_bar: { err: 'no bar' },
      databento_recent_bars: [],
      oauth_connected: false,
      alpaca_connected: false,
      rithmic_connected: true,
      rithmic_start: null,
      rithmic_stop: null,
      rithmic_orders_start: null,
    },
  });
  page.setDefaultTimeout(60_000);
  await page.waitForSelector('.cv[data-symbol="NQ"]');
  if (Array.isArray(history))
    await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) >= 30);
  await page.waitForFunction(
    () =>
      (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_orders_start')
        .length > 0,
  );
  return { ctx, page };
}

describe('quick trade on a Rithmic chart', () => {
  it('a position Rithmic has not confirmed shows as unconfirmed, and Flatten says why it waits', async () => {
    const { ctx, page } = await openNq();
    await push(page, 'rithmic-orders', 'up');
    await push(page, 'rithmic-orders', 'listed');
    const figure = { symbol: 'NQH6', qty: 1, avg: 4990, pnl: 0, fillBuyQty: 0, fillSellQty: 0, live: false };
    await push(page, 'rithmic-position', figure);
    await page.waitForSelector('.tp-pos span:text-is("+1 @ 4990.00")');
    // A buy of 2 is heard; the figure asked with the next listing has not caught up with it.
    const buy = { basketId: 'f1', symbol: 'NQH6', side: 'buy', qty: 2, filled: 2, price: 4995, priceType: 2 };
    await push(page, 'rithmic-order', { ...buy, status: 'complete' });
    await push(page, 'rithmic-orders', 'listed');
    await push(page, 'rithmic-position', figure);
    await page.waitForSelector('.tp-pos .dom-stale:text-is("unconfirmed")');
    await page.click('.tp-pos .dom-flat');
    await page.waitForSelector('.al-toast-sub:has-text("has not confirmed")');
    expect(await page.textContent('.al-toast-sub')).toContain('Orders from the ticket still go out.');
    await page.screenshot({ path: join(SHOTS, 'rithmic-unconfirmed.png') });
    await page.locator('.trade-panel').screenshot({ path: join(SHOTS, 'rithmic-quick-trade-unconfirmed.png') });
    const sent = await page.evaluate(() =>
      (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_place_order'),
    );
    expect(sent).toEqual([]);
    // The holdings of every account mark it too.
    await page.click('.rail-btn[aria-label="Positions"]');
    await page.click('.mode-btn:has-text("ALL ACCOUNTS")');
    await page.waitForSelector('.trk-row .trk-stale:text-is("unconfirmed")');
    expect(await page.textContent('.trk-row .trk-sym')).toBe('LNQunconfirmed');
    await page.screenshot({ path: join(SHOTS, 'rithmic-all-accounts-unconfirmed.png') });
    await ctx.close();
  });

  it("trades at the venue's own quote on the tick grid; the panel and the position line value the position alike", async () => {
    const { ctx, page } = await openNq();
    // Long 1 NQ at 4990 from the PnL session; a trade at 5000.25; then the book (mid 5000.125) and the quote.
    await push(page, 'rithmic-position', { symbol: 'NQH6', qty: 1, avg: 4990, pnl: 0 });
    // A trade print on NQ, drawn once the chart's last bar closes at its price.
    const trade = async (price: number) => {
      const time = Math.floor(Date.now() / 1000);
      await push(page, 'rithmic-trade', { symbol: 'NQ.v.0', price, size: 1, time, side: 'buy' });
      await page.waitForFunction((p) => window.__lodeCharts?.[0]?.dataList().at(-1)?.close === p, price);
    };
    await trade(5000.25);
    // The trade's own frames are drawn before the book comes.
    await frames(page);
    await pushBook(page);
    await push(page, 'rithmic-quote', { symbol: 'NQ.v.0', bid: 5000, ask: 5000.25, bidSize: 5, askSize: 5 });
    await page.waitForSelector('.tp-side.buy');
    await page.waitForSelector('.posline-pnl');
    // The quote, sent last, is shown: the book before it has been taken, and its frames drawn.
    await page.waitForFunction(
      () =>
        document.querySelector('.tp-side.sell .tp-px')?.textContent === '5000.00' &&
        document.querySelector('.tp-side.buy .tp-px')?.textContent === '5000.25',
    );
    await pageTimer(page, RENDER_MS);
    await frames(page);
    expect(await page.textContent('.tp-pos span')).toBe('+1 @ 4990.00');
    // (5000.25 − 4990) × 20 on both, never the book's mid between two ticks.
    expect(await page.textContent('.posline-pnl')).toBe('+$205');
    expect(await page.textContent('.tp-pos .dom-pnl')).toBe('+$205');
    expect(await page.textContent('.tp-side.sell .tp-px')).toBe('5000.00');
    expect(await page.textContent('.tp-side.buy .tp-px')).toBe('5000.25');
    await page.locator('.trade-panel').screenshot({ path: join(SHOTS, 'rithmic-quick-trade.png') });
    // While the PnL session is down the position is its last figure, and says so.
    await push(page, 'rithmic-pnl', 'down');
    await page.waitForSelector('.tp-pos .dom-stale:text-is("stale")');
    await page.locator('.trade-panel').screenshot({ path: join(SHOTS, 'rithmic-quick-trade-stale.png') });
    await push(page, 'rithmic-pnl', 'up');
    await page.waitForSelector('.tp-pos .dom-stale', { state: 'detached' });
    // The licensor's badge sits clear of the icon rail (under it): it covered the Learn button.
    const badge = (await page.locator('.rithmic-attrib').boundingBox())!;
    const rail = (await page.locator('.rail').boundingBox())!;
    expect(badge.y).toBeGreaterThanOrEqual(rail.y + rail.height);

    // The buy goes to Rithmic as a market order; the panel's prices stay on the grid without a quote too.
    await page.evaluate(() => {
      (window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.rithmic_place_order = {
        basketId: 'b1',
      };
    });
    await page.click('.tp-side.buy');
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_place_order')
          .length > 0,
    );
    const sent = await page.evaluate(() =>
      (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_place_order'),
    );
    expect(sent).toEqual([
      { symbol: 'NQ', side: 'buy', qty: 1, orderType: 'market', limitPrice: null, userTag: expect.any(String) },
    ]);

    // Long 3: Flatten sells the month held; partly filled, it reads as a market exit still
    // working, and a second press sends nothing more.
    await page.evaluate(() => {
      (window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.rithmic_place_order =
        'b2';
    });
    await push(page, 'rithmic-position', { symbol: 'NQH6', qty: 3, avg: 4990, pnl: 0 });
    await page.waitForSelector('.tp-pos span:text-is("+3 @ 4990.00")');
    await page.click('.dom-flat');
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_place_order')
          .length > 1,
    );
    const placed = () =>
      page.evaluate(() =>
        (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_place_order'),
      );
    expect((await placed()).at(-1)).toEqual({
      symbol: 'NQH6',
      side: 'sell',
      qty: 3,
      orderType: 'market',
      limitPrice: null,
      userTag: expect.any(String),
    });
    await push(page, 'rithmic-order', {
      basketId: 'b2',
      symbol: 'NQH6',
      side: 'sell',
      qty: 3,
      filled: 1,
      price: 4999.75,
      priceType: 2,
      status: 'partial',
    });
    await page.waitForSelector('.tp-pos span:text-is("+2 @ 4990.00")');
    const row = page.locator('.tp-order');
    expect(await row.count()).toBe(1);
    expect(await row.getAttribute('class')).toBe('tp-order');
    expect(await row.locator('.tp-order-px').textContent()).toBe('MKT');
    expect(await row.locator('.tp-order-tag').textContent()).toBe('market');
    await page.click('.dom-flat');
    await page.waitForSelector('.al-toast-title:text-is("Flatten already sent")');
    expect(await placed()).toHaveLength(2);
    await page.locator('.trade-panel').screenshot({ path: join(SHOTS, 'rithmic-flatten-working.png') });
    // The ticker session lost its connection: the ladder keeps the last book, marked stale.
    await push(page, 'rithmic-stream', 'down');
    await page.waitForSelector('.dom.stale .dom-stale');
    // A later move of the chart's price leaves it so: the chart's own synthetic sizes never
    // take the place of the venue's last book (they showed as demo depth with no word of the feed).
    await trade(5000.5);
    // The chart's book answer comes a promise later and paints the frame after.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await page.locator('.dom.stale .dom-stale').count()).toBe(1);
    expect(await page.locator('.dom .demo-marker').count()).toBe(0);
    await page.locator('.dom').screenshot({ path: join(SHOTS, 'rithmic-dom-stale.png') });
    // The PnL session down too: the ladder's position is marked as its last figure.
    await push(page, 'rithmic-pnl', 'down');
    await page.waitForSelector('.dom-header .dom-stale:text-is("position stale")');
    await page.locator('.dom').screenshot({ path: join(SHOTS, 'rithmic-dom-position-stale.png') });
    await ctx.close();
  });

  it('a flatten order lost in a reconnect of the order session leaves the list, and Flatten sends again', async () => {
    const { ctx, page } = await openNq();
    const invokes = (n: string) =>
      page.evaluate(
        (name) => (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes(name),
        n,
      );
    const answerPlace = (basket: string) =>
      page.evaluate((b) => {
        (window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.rithmic_place_order =
          b;
      }, basket);
    await push(page, 'rithmic-position', { symbol: 'NQH6', qty: 3, avg: 4990, pnl: 0 });
    await pushBook(page);
    await page.waitForSelector('.tp-pos span:text-is("+3 @ 4990.00")');
    await answerPlace('b7');
    await page.click('.dom-flat');
    await page.waitForSelector('.tp-order .tp-order-tag:text-is("market")');
    expect(await invokes('rithmic_place_order')).toHaveLength(1);
    // The order session drops and logs in again; the listing after the login does not name b7,
    // and the position is unchanged: the flatten order has ended.
    await push(page, 'rithmic-orders', 'down');
    await push(page, 'rithmic-orders', 'up');
    await push(page, 'rithmic-orders', 'listed');
    await push(page, 'rithmic-position', { symbol: 'NQH6', qty: 3, avg: 4990, pnl: 0 });
    await page.waitForFunction(() => document.querySelectorAll('.tp-order').length === 0);
    await page.locator('.trade-panel').screenshot({ path: join(SHOTS, 'rithmic-flatten-after-reconnect.png') });
    await answerPlace('b8');
    await page.click('.dom-flat');
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_place_order')
          .length > 1,
    );
    expect((await invokes('rithmic_place_order')).at(-1)).toEqual({
      symbol: 'NQH6',
      side: 'sell',
      qty: 3,
      orderType: 'market',
      limitPrice: null,
      userTag: expect.any(String),
    });
    expect(await page.locator('.al-toast-title:text-matches("^Flatten already")').count()).toBe(0);
    await ctx.close();
  });
});

describe("the licensor's badge", () => {
  // At 1100 × 700 it stood over the watchlist's bottom row, hiding its last price.
  it.each([
    [1100, 700],
    [1440, 900],
  ] as const)('at %i × %i lies over no panel and no rail button', async (width, height) => {
    const { ctx, page } = await openNq({ width, height });
    const badge = page.locator('.rithmic-attrib');
    await badge.waitFor();
    await page.waitForSelector('.wl-row');
    await page.screenshot({ path: join(SHOTS, `rithmic-badge-${width}.png`) });
    const covered = await page.evaluate(() => {
      const b = document.querySelector('.rithmic-attrib')!.getBoundingClientRect();
      const meets = (r: DOMRect) =>
        r.width > 0 && r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom;
      return [...document.querySelectorAll('.pane, .rail, .rail-btn')]
        .filter((e) => meets(e.getBoundingClientRect()))
        .map((e) => e.className);
    });
    expect(covered).toEqual([]);
    // Whole in the window, at its bottom right.
    const box = (await badge.boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(height);
    expect(box.x + box.width).toBeLessThanOrEqual(width);
    expect(box.x + box.width).toBeGreaterThan(width - 80);
    await ctx.close();
  });
});

describe('the ladder on a Rithmic contract with no history and no depth', () => {
  // It said "Loading depth…" for good: nothing ever came, and nothing said so.
  it.each([
    [1100, 700],
    [1440, 900],
  ] as const)('at %i × %i says what Rithmic has not sent, and why once its session drops', async (width, height) => {
    const { ctx, page } = await openNq({ width, height }, { err: 'no history for NQ.v.0' });
    await push(page, 'rithmic-stream', 'up');
    const words = '.dom .dom-gap';
    await page.waitForSelector(`${words}:has-text("No depth from Rithmic for NQ")`);
    expect(await page.textContent(words)).toBe(
      'No depth from Rithmic for NQ: its market data is up but has sent no order book for this contract',
    );
    await page.screenshot({ path: join(SHOTS, `rithmic-no-depth-${width}.png`) });
    await push(page, 'rithmic-stream', 'down');
    await page.waitForSelector(`${words}:has-text("down and reconnecting")`);
    // A book, once it comes, is drawn in place of the words.
    await push(page, 'rithmic-stream', 'up');
    await pushBook(page);
    await page.waitForSelector(words, { state: 'detached' });
    await ctx.close();
  });
});
