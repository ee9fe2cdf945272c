// Order lines on the demo chart in a real browser against the fake desktop shell: dragging
// paper orders and exits, the editor, the setting that hides the lines, and a brokerage's
// orders with cancel and close only.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { PaperAccounts } from '../src/trading/paper/manager';
import { ACCOUNTS_KEY } from '../src/trading/paper/storage';
import { paperState } from './paperState';
import { RENDER_MS } from '../src/chart/orderLines';
import { frames, pageTimer, shotsTo, startHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const BARS = 240;
/** One-minute CL bars swinging 2 around `mid` (98 to 102 by default), the last closing at `mid`. */
function history(mid = 100) {
  const last = Math.floor(Date.now() / 60_000) * 60;
  return Array.from({ length: BARS }, (_, i) => {
    const close = i === BARS - 1 ? mid : mid + Math.sin(i / 7) * 2;
    return {
      time: last - (BARS - 1 - i) * 60,
      open: close - 0.05,
      high: close + 0.1,
      low: close - 0.1,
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

async function open(opts: {
  seed?: (m: PaperAccounts) => void;
  settings?: Record<string, unknown>;
  fixtures?: Record<string, unknown>;
  viewport?: { width: number; height: number };
  mid?: number;
}): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context(opts.viewport);
  const storage: Record<string, string> = {
    'lodestone.tip.alerts.v1': '1',
    'lodestone.tip.dom.v1': '1',
    'lodestone.tour.seen.v1': '1',
  };
  if (opts.seed) storage[ACCOUNTS_KEY] = paperState(opts.seed);
  if (opts.settings) storage['lodestone.settings'] = JSON.stringify(opts.settings);
  const page = await h.open(ctx, '', {
    fixtures: { ...FIXTURES, load_history: history(opts.mid), ...(opts.fixtures ?? {}) },
    storage,
  });
  page.setDefaultTimeout(60_000);
  await page.waitForSelector('.cv[data-symbol="CL"]');
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 0);
  // A live trade at the last close gives the paper broker its mark.
  await page.evaluate((price) => {
    const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
    fake.push('databento-trade', { symbol: 'CL.v.0', price, size: 1, time: Date.now() / 1000 });
  }, opts.mid ?? 100);
  return { ctx, page };
}

/** The vertical centre of an element. */
async function midY(page: Page, selector: string): Promise<number> {
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error(`${selector} is not shown`);
  return b.y + b.height / 2;
}

/** Drags from an element's left part to the height of `price`, given two lines of known prices. */
async function dragTo(page: Page, from: string, ref: { y99: number; y102: number }, price: number) {
  const b = await page.locator(from).first().boundingBox();
  if (!b) throw new Error(`${from} is not shown`);
  const x = b.x + Math.min(40, b.width / 2);
  const y = b.y + b.height / 2;
  const ty = ref.y99 + ((ref.y102 - ref.y99) * (price - 99)) / 3;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, ty, { steps: 8 });
  await page.mouse.up();
}

/**
 * Resolves once the lines have drawn what came before: the router's changes reach them on a
 * timer of RENDER_MS, which a page timer set later follows, and the drawing on the frames after.
 */
async function settled(page: Page): Promise<void> {
  await pageTimer(page, RENDER_MS);
  await frames(page);
}

const shot = shotsTo('OLINES_SHOTS');

const twoOrders = (m: PaperAccounts) => {
  m.mark('CL', 100);
  m.placeOrder('CL', 'buy', 1, 99, 'limit');
  m.placeOrder('CL', 'sell', 1, 102, 'limit');
};

describe('order lines on the chart', () => {
  it('a buy limit at 99 dragged to 101 becomes a buy stop at 101', async () => {
    const { ctx, page } = await open({ seed: twoOrders });
    await page.waitForSelector('.oline.buy .oline-widget');
    expect(await page.locator('.oline.buy .oline-seg').allTextContents()).toEqual(['1', 'Limit']);
    await shot(page, 'paper');
    const ref = { y99: await midY(page, '.oline.buy .oline-rule'), y102: await midY(page, '.oline.sell .oline-rule') };
    await dragTo(page, '.oline.buy .oline-rule', ref, 101);
    await page.waitForFunction(() => document.querySelector('.oline.buy .oline-tag')?.textContent === '101.00');
    expect(await page.locator('.oline.buy .oline-seg').allTextContents()).toEqual(['1', 'Stop']);
    await ctx.close();
  });

  it('a drag past the price band shows "Order not moved" and the line returns', async () => {
    const { ctx, page } = await open({ seed: twoOrders, settings: { priceBandPct: 1 } });
    await page.waitForSelector('.oline.buy .oline-widget');
    const ref = { y99: await midY(page, '.oline.buy .oline-rule'), y102: await midY(page, '.oline.sell .oline-rule') };
    await dragTo(page, '.oline.buy .oline-rule', ref, 101.5);
    await page.getByText('Order not moved').first().waitFor();
    expect(await page.locator('.oline.buy .oline-tag').textContent()).toBe('99.00');
    expect(Math.abs((await midY(page, '.oline.buy .oline-rule')) - ref.y99)).toBeLessThan(2);
    await ctx.close();
  });

  // The browser ends a pointer without a release: the drag stops where it was started and a
  // later release anywhere moves nothing.
  it.each([
    ['pointercancel', "document.dispatchEvent(new PointerEvent('pointercancel', { pointerId: id, bubbles: true }))"],
    [
      'lostpointercapture',
      "document.dispatchEvent(new PointerEvent('lostpointercapture', { pointerId: id, bubbles: true }))",
    ],
    ['the window losing focus', "window.dispatchEvent(new Event('blur'))"],
  ])('a drag ended by %s moves nothing', async (_n, end) => {
    const { ctx, page } = await open({ seed: twoOrders });
    await page.waitForSelector('.oline.buy .oline-widget');
    const ref = { y99: await midY(page, '.oline.buy .oline-rule'), y102: await midY(page, '.oline.sell .oline-rule') };
    await page.evaluate(() =>
      window.addEventListener('pointerdown', (e) => ((window as unknown as { pid: number }).pid = e.pointerId), true),
    );
    const b = (await page.locator('.oline.buy .oline-rule').first().boundingBox())!;
    const x = b.x + 40;
    await page.mouse.move(x, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, ref.y99 + ((ref.y102 - ref.y99) * 2) / 3, { steps: 8 });
    await page.waitForFunction(() => document.querySelector('.oline.buy .oline-tag')?.textContent === '101.00');
    await page.evaluate(`{ const id = window.pid; ${end}; }`);
    await page.waitForFunction(() => document.querySelector('.oline.buy .oline-tag')?.textContent === '99.00');
    // Another move and the release come later: nothing follows them.
    await page.mouse.move(x, ref.y102, { steps: 4 });
    await page.mouse.up();
    await settled(page);
    expect(await page.locator('.oline.buy .oline-tag').textContent()).toBe('99.00');
    expect(await page.locator('.oline.buy .oline-seg').allTextContents()).toEqual(['1', 'Limit']);
    await ctx.close();
  });

  it("the position's SL grip sets a stop-loss over the whole position", async () => {
    const { ctx, page } = await open({
      seed: (m) => {
        m.mark('CL', 100);
        m.trade('CL', 'buy', 2, 100);
        m.placeOrder('CL', 'buy', 1, 99, 'limit');
        m.placeOrder('CL', 'sell', 1, 102, 'limit');
      },
    });
    await page.waitForSelector('.posline .posline-widget');
    expect(await page.locator('.posline-label').textContent()).toBe('LONG 2 @ 100.00');
    const ref = { y99: await midY(page, '.oline.buy .oline-rule'), y102: await midY(page, '.oline.sell .oline-rule') };
    await dragTo(page, '.posline .bkt-grip.sl', ref, 98.5);
    await page.waitForSelector('.oline.sl:not(.ghost) .oline-widget');
    expect(await page.locator('.oline.sl:not(.ghost) .oline-label').textContent()).toBe('SL 2');
    expect(await page.locator('.oline.sl:not(.ghost) .oline-tag').textContent()).toBe('98.50');
    // With a stop-loss resting, the position offers only the take-profit grip.
    expect(await page.locator('.posline .bkt-grip').allTextContents()).toEqual(['TP']);
    await ctx.close();
  });

  it("the editor changes an order's size, and a blocked size is refused", async () => {
    const { ctx, page } = await open({ seed: twoOrders });
    await page.waitForSelector('.oline.buy .oline-widget');
    await page.locator('.oline.buy .oline-label').click({ button: 'right' });
    expect(await page.locator('.ctx-menu .ctx-label').textContent()).toBe('Buy limit · working');
    await shot(page, 'editor');
    await page.getByLabel('Order size').fill('3');
    await page.getByRole('button', { name: 'Apply changes' }).click();
    await page.waitForFunction(() => document.querySelector('.oline.buy .oline-seg')?.textContent === '3');
    await page.locator('.oline.buy .oline-seg').first().click();
    await page.waitForSelector('.qty-pop');
    await shot(page, 'quantity');
    await page.getByLabel('Quantity').press('Escape');
    await page.locator('.oline.buy .oline-label').click({ button: 'right' });
    await page.getByLabel('Order size').fill('60');
    await page.getByLabel('Order size').press('Enter');
    await page.getByText('Order blocked').first().waitFor();
    expect(await page.locator('.oline.buy .oline-seg').first().textContent()).toBe('3');
    await ctx.close();
  });

  it('orders a few ticks apart keep their widgets apart, each cancel button reachable', async () => {
    // Two cents apart on a chart four dollars high: the widgets, anchored at one right edge,
    // used to lie on top of each other and hide the lower order's size, kind and cancel.
    const { ctx, page } = await open({
      seed: (m) => {
        m.mark('CL', 100);
        m.placeOrder('CL', 'sell', 1, 100.01, 'limit');
        m.placeOrder('CL', 'buy', 1, 99.99, 'limit');
      },
    });
    await page.waitForSelector('.oline.sell .oline-widget');
    await page.waitForSelector('.oline.buy .oline-widget');
    // Side by side on their own lines, or one under the other: never one over the other.
    // Widgets are placed once measured, in the next live frame, so the settled layout is read.
    const apart = async () => {
      const sell = (await page.locator('.oline.sell .oline-widget').boundingBox())!;
      const buy = (await page.locator('.oline.buy .oline-widget').boundingBox())!;
      return (
        sell.y + sell.height <= buy.y ||
        buy.y + buy.height <= sell.y ||
        sell.x + sell.width <= buy.x ||
        buy.x + buy.width <= sell.x
      );
    };
    await expect.poll(apart, { timeout: 10_000 }).toBe(true);
    for (const side of ['sell', 'buy']) {
      const reachable = await page.$eval(`.oline.${side} .oline-x`, (x) => {
        const r = x.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === x;
      });
      expect(reachable, side).toBe(true);
    }
    await shot(page, 'close-orders');
    await ctx.close();
  });

  it("a widget whose line runs at the news badge's height keeps clear of it at 1100x700", async () => {
    const { ctx, page } = await open({ seed: twoOrders, viewport: { width: 1100, height: 700 } });
    await page.waitForSelector('.oline.buy .oline-widget');
    await page.waitForSelector('.cv-news-badge');
    const ref = { y99: await midY(page, '.oline.buy .oline-rule'), y102: await midY(page, '.oline.sell .oline-rule') };
    const badge = (await page.locator('.cv-news-badge').boundingBox())!;
    // The buy limit dragged to the price on the badge's own height.
    const price = 99 + ((badge.y + badge.height / 2 - ref.y99) * 3) / (ref.y102 - ref.y99);
    await dragTo(page, '.oline.buy .oline-rule', ref, Math.round(price * 100) / 100);
    await settled(page);
    await shot(page, 'under-news-badge');
    const widget = (await page.locator('.oline.buy .oline-widget').boundingBox())!;
    const apart =
      widget.y + widget.height <= badge.y ||
      badge.y + badge.height <= widget.y ||
      widget.x + widget.width <= badge.x ||
      badge.x + badge.width <= widget.x;
    await shot(page, 'under-news-badge');
    expect(apart).toBe(true);
    await ctx.close();
  });

  it('draws nothing with showOrdersOnChart off', async () => {
    const { ctx, page } = await open({ seed: twoOrders, settings: { showOrdersOnChart: false } });
    // The two orders are on the page (the quick-trade box lists them) and the chart has drawn since.
    await page.waitForFunction(() => document.querySelectorAll('.tp-order').length === 2);
    await settled(page);
    expect(await page.locator('.olines, .oline, .posline').count()).toBe(0);
    await ctx.close();
  });

  it('under Alpaca, fixture orders show as "BUY LIMIT 10" with cancel and close only', async () => {
    const { ctx, page } = await open({
      settings: { activeBroker: 'alpaca' },
      fixtures: {
        alpaca_positions: [{ symbol: 'CL', qty: 5, side: 'long', avg_entry: 99.5 }],
        alpaca_orders: [
          { id: 'al-1', symbol: 'CL', side: 'buy', qty: 10, order_type: 'limit', limit_price: 99, stop_price: null },
        ],
      },
    });
    await page.waitForSelector('.oline.buy .oline-widget');
    expect(await page.locator('.oline.buy .oline-label').textContent()).toBe('BUY LIMIT 10');
    expect(await page.locator('.oline button').allTextContents()).toEqual(['✕']);
    expect(await page.locator('.posline button').allTextContents()).toEqual(['✕']);
    expect(await page.locator('.bkt-grip, .oline-seg, .ghost').count()).toBe(0);
    await shot(page, 'alpaca');
    await page.locator('.oline .oline-x').click();
    await page.waitForFunction(() => {
      const fake = (window as unknown as { __fake: { invokes: (n: string) => unknown[] } }).__fake;
      return fake.invokes('alpaca_cancel_order').length === 1;
    });
    await ctx.close();
  });

  // A tag wider than the axis used to overflow to the right, past the chart into the next
  // pane, and lose its last digits; it stayed so after the lines were gone.
  it.each([
    ['a wide window, a five-figure price', 1440, 11634],
    ['a narrow window, a five-figure price', 760, 11634],
    ['a narrow window, a three-figure price', 760, 100],
  ])('every price tag fits inside the chart: %s', async (_n, width, mid) => {
    const { ctx, page } = await open({
      viewport: { width, height: 800 },
      mid,
      // Every bar spans the whole band, so the price scale holds every line however few bars
      // a narrow chart shows: with the swing alone, the last bars could leave lines off it.
      fixtures: { load_history: history(mid).map((b) => ({ ...b, high: mid + 2.1, low: mid - 2.1 })) },
      seed: (m) => {
        m.mark('CL', mid);
        m.trade('CL', 'buy', 2, mid);
        m.setTarget('CL', mid + 1.25);
        m.setStop('CL', mid - 1.25);
        m.placeOrder('CL', 'buy', 1, mid - 1, 'limit');
        m.placeOrder('CL', 'sell', 1, mid + 1.5, 'limit');
      },
    });
    await page.waitForSelector('.posline .posline-widget');
    // The order lines draw their tags a render after the position's line, on a busy machine
    // some frames later: wait for all five (the last price, two orders, two exits).
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll<HTMLElement>('.cv-tag, .oline-tag')].filter((t) => t.offsetParent !== null)
          .length >= 5,
    );
    await settled(page);
    const fits = () =>
      page.evaluate(() => {
        const cv = document.querySelector('.cv') as HTMLElement;
        const edge = cv.getBoundingClientRect().right;
        return [...document.querySelectorAll<HTMLElement>('.cv-tag, .oline-tag')]
          .filter((t) => t.offsetParent !== null)
          .map((t) => {
            const r = t.getBoundingClientRect();
            const text = t.querySelector('span') ?? t;
            const range = document.createRange();
            range.selectNodeContents(text);
            const tr = range.getBoundingClientRect();
            return {
              tag: t.textContent,
              inside: r.right <= edge + 0.5 && tr.right <= r.right + 0.5 && tr.left >= r.left - 0.5,
            };
          });
      });
    const shown = await fits();
    expect(shown.length).toBe(5);
    for (const t of shown) expect(t, JSON.stringify(t)).toMatchObject({ inside: true });
    await shot(page, `tags-${width}-${mid}`);
    // The axis measured narrower than a tag's text (a stale measure, another font): the tags
    // grow to the left, inside the chart, and still show every digit.
    await page.evaluate(() => {
      (document.querySelector('.cv') as HTMLElement).style.setProperty('--chart-yaxis-w', '30px');
    });
    await page.mouse.move(300, 400);
    await page.mouse.wheel(0, 200);
    // The zoom reaches the lines on the frames after it.
    await settled(page);
    for (const t of await fits()) expect(t, JSON.stringify(t)).toMatchObject({ inside: true });
    await shot(page, `tags-${width}-${mid}-narrow`);
    await ctx.close();
  });
});
