// The smallest window, 1100 × 700, as a trader first meets it: every account figure's label
// whole, whole timeframe buttons, the quick-trade box inside its own chart's plot and clear
// of the order lines, the legend clear of the price axis, and order tags clear of the
// last-price tag. Pictures at 1100 × 700 and 1440 × 900 go to SMALL_SHOTS when it names a folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { PaperAccounts } from '../src/trading/paper/manager';
import { ACCOUNTS_KEY } from '../src/trading/paper/storage';
import { paperState } from './paperState';
import { DEMO_FIXTURES, frames, type Harness, shotsTo, startHarness, swingBars, TIPS_SEEN } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const shot = shotsTo('SMALL_SHOTS');
const SMALL = { width: 1100, height: 700 };
const LARGE = { width: 1440, height: 900 };

const LAST = 1163.57;
/** A long position with its take-profit and stop, and a buy limit six cents under the last price. */
const positionAndOrders = (m: PaperAccounts) => {
  m.mark('CL', LAST);
  m.trade('CL', 'buy', 1, LAST - 1);
  m.setTarget('CL', LAST + 1.5);
  m.setStop('CL', LAST - 1.5);
  m.placeOrder('CL', 'buy', 1, 1163.51, 'limit');
};

/** The account bar's labels that are cut or lie in its fading right end. */
const crampedLabels = (page: Page) =>
  page.evaluate(() => {
    const bar = document.querySelector<HTMLElement>('.acct-scroll')!;
    // The last 20 pixels fade out: a label there is not readable.
    const edge = bar.getBoundingClientRect().right - 20;
    return [...bar.querySelectorAll<HTMLElement>('.acct-label')]
      .filter((l) => l.getBoundingClientRect().right > edge || l.scrollWidth > l.clientWidth)
      .map((l) => l.textContent);
  });

async function openSingle(viewport: { width: number; height: number }) {
  const ctx = await h.context(viewport);
  const page = await h.open(ctx, '', {
    fixtures: { ...DEMO_FIXTURES, load_history: swingBars(LAST) },
    storage: { ...TIPS_SEEN, [ACCOUNTS_KEY]: paperState(positionAndOrders) },
  });
  page.setDefaultTimeout(60_000);
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 0);
  await page.evaluate((price) => {
    const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
    fake.push('databento-trade', { symbol: 'CL.v.0', price, size: 1, time: Date.now() / 1000 });
  }, LAST);
  await page.waitForFunction(() => document.querySelectorAll('.oline').length === 3);
  await page.waitForSelector('.trade-panel');
  await page.waitForSelector('.cv-tag', { state: 'visible' });
  await frames(page, 10);
  return { ctx, page };
}

async function openGrid(viewport: { width: number; height: number }, withOrders = false) {
  const ctx = await h.context(viewport);
  const grid = JSON.stringify({
    layout: '4',
    cells: ['CL', 'ES', 'NQ', 'GC'].map((symbol) => ({ symbol })),
    focused: 0,
    groups: [null, null, null, null],
    slots: [0, 1, 2, 3],
  });
  const storage = {
    ...TIPS_SEEN,
    'lodestone.grid:v1': grid,
    ...(withOrders && { [ACCOUNTS_KEY]: paperState(positionAndOrders) }),
  };
  const fixtures = withOrders ? { ...DEMO_FIXTURES, load_history: swingBars(LAST) } : DEMO_FIXTURES;
  const page = await h.open(ctx, '', { fixtures, storage });
  page.setDefaultTimeout(60_000);
  await page.waitForFunction(() => document.querySelectorAll('.grid-cell .cv').length === 4);
  await page.waitForFunction(() => (window.__lodeCharts ?? []).every((c) => c.dataList().length > 0));
  await page.waitForSelector('.trade-slot .trade-panel');
  if (withOrders) {
    await page.evaluate((price) => {
      const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
      fake.push('databento-trade', { symbol: 'CL.v.0', price, size: 1, time: Date.now() / 1000 });
    }, LAST);
    // The buy limit six cents under the last price is in every price range.
    await page.waitForFunction(() => document.querySelector('.oline-widget') !== null);
  }
  await frames(page, 10);
  return { ctx, page };
}

type Box = { left: number; right: number; top: number; bottom: number };
const overlap = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** Texts of the timeframe pins shown, and of those cut by the toolbar's edge. */
function pinsShown(page: Page) {
  return page.evaluate(() => {
    const pins = document.querySelector<HTMLElement>('.ctb-pins')!;
    const p = pins.getBoundingClientRect();
    const shown: string[] = [];
    const cut: string[] = [];
    for (const b of pins.querySelectorAll<HTMLElement>('.ctb-btn')) {
      const r = b.getBoundingClientRect();
      if (r.top >= p.bottom || r.right <= p.left || r.left >= p.right) continue;
      (r.left >= p.left - 0.5 && r.right <= p.right + 0.5 && r.bottom <= p.bottom + 0.5 ? shown : cut).push(
        b.textContent ?? '',
      );
    }
    return { shown, cut, chosen: pins.querySelector('.ctb-btn.on')?.textContent ?? null };
  });
}

describe('the smallest window', () => {
  it('shows every account figure with its whole label, and each order tag clear of the last price', async () => {
    const { ctx, page } = await openSingle(SMALL);
    await page.waitForFunction(() => document.querySelector('.acct-val.up, .acct-val.down') !== null);
    const cramped = await crampedLabels(page);
    expect.soft(cramped).toEqual([]);
    expect.soft(await page.locator('.acct-label').allTextContents()).toContain('Unrealized P&L');

    // The limit six cents under the last price: its tag and the last-price tag both readable.
    const tags = await page.evaluate(() => {
      const box = (e: Element) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      };
      return {
        last: box(document.querySelector('.cv-tag')!),
        orders: [...document.querySelectorAll('.oline-tag')].map((t) => ({ text: t.textContent, ...box(t) })),
      };
    });
    expect.soft(tags.orders.map((t) => t.text)).toContain('1163.51');
    for (const t of tags.orders) expect.soft(overlap(t, tags.last), `${t.text} under the last price`).toBe(false);
    for (const a of tags.orders)
      for (const b of tags.orders) if (a !== b) expect.soft(overlap(a, b), `${a.text} over ${b.text}`).toBe(false);

    // Three working orders: the box does not grow over any order line's label.
    const covered = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('.oline-label, .posline-label')]
        .filter((l) => {
          const r = l.getBoundingClientRect();
          return !l.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
        })
        .map((l) => l.textContent),
    );
    await shot(page, 'small-single-1100');
    expect.soft(covered).toEqual([]);
    // The rows the box folds away are a click away.
    await page.click('.tp-orders-fold');
    expect.soft(await page.locator('.tp-order').count()).toBe(3);
    await ctx.close();
  });

  it('on a 1024 × 640 screen, below the least window size, still shows every account label whole', async () => {
    const { ctx, page } = await openSingle({ width: 1024, height: 640 });
    await page.waitForFunction(() => document.querySelector('.acct-val.up, .acct-val.down') !== null);
    const cramped = await crampedLabels(page);
    await shot(page, 'small-single-1024');
    expect(cramped).toEqual([]);
    await ctx.close();
  });

  it('in the 2 × 2 grid keeps the box inside its chart, the legend off the axis, and pins whole', async () => {
    const { ctx, page } = await openGrid(SMALL, true);
    const pins = await pinsShown(page);
    expect.soft(pins.cut).toEqual([]);
    // Every order's widget starts inside its own chart: its side and size are never cut.
    const cutWidgets = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('.oline-widget, .posline-widget')]
        .filter((w) => {
          const stage = w.closest('.cv-stage')!.getBoundingClientRect();
          return w.getBoundingClientRect().left < stage.left;
        })
        .map((w) => w.textContent),
    );
    expect.soft(cutWidgets).toEqual([]);
    expect.soft(pins.shown).toContain(pins.chosen);

    const cells = await page.evaluate(() => {
      const panel = document.querySelector('.trade-slot .trade-panel')!.getBoundingClientRect();
      return [...document.querySelectorAll<HTMLElement>('.grid-cell .cv')].map((cv) => {
        const stage = cv.querySelector<HTMLElement>('.cv-stage')!;
        const s = stage.getBoundingClientRect();
        const axis = parseFloat(getComputedStyle(cv).getPropertyValue('--chart-yaxis-w')) || 64;
        const hook = (window.__lodeCharts ?? []).find((c) => c.symbol() === cv.dataset.symbol);
        const legend = hook?.legendAt() ?? null;
        // The legend's widest item, in the chart's legend type.
        const ctx2d = document.createElement('canvas').getContext('2d')!;
        ctx2d.font = '12px sans-serif';
        const widest = ctx2d.measureText('Time: 2026-12-16 07:15').width;
        return {
          symbol: cv.dataset.symbol,
          plot: { left: s.left, right: s.right - axis, top: s.top, bottom: s.bottom },
          legendEnds: legend ? s.left + legend.left + widest : null,
          panel: { left: panel.left, right: panel.right, top: panel.top, bottom: panel.bottom },
        };
      });
    });
    const cl = cells.find((c) => c.symbol === 'CL')!;
    expect.soft(cl.panel.right).toBeLessThanOrEqual(cl.plot.right);
    for (const c of cells) {
      if (c.symbol !== 'CL') expect.soft(overlap(c.panel, c.plot), `the box reaches into ${c.symbol}`).toBe(false);
      expect.soft(c.legendEnds, c.symbol).not.toBeNull();
      expect.soft(c.legendEnds!, `${c.symbol}'s legend runs under the axis`).toBeLessThanOrEqual(c.plot.right);
    }
    await shot(page, 'small-grid-1100');
    await ctx.close();
  });

  it.each([
    ['single', LARGE],
    ['grid', LARGE],
  ] as const)('at 1440 × 900 the %s chart keeps its one-line box and every pin', async (which, vp) => {
    const { ctx, page } = which === 'single' ? await openSingle(vp) : await openGrid(vp);
    const pins = await pinsShown(page);
    expect(pins.cut).toEqual([]);
    await shot(page, `small-${which}-1440`);
    expect(await page.locator('.trade-panel.tp-compact').count()).toBe(0);
    await ctx.close();
  });
});

/** The chart's geometry as drawn: the axis width its overlays use, its canvases, the last-price tag and order lines. */
function chartDrawn(page: Page) {
  const probe = () => {
    const rect = (e: Element) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    };
    const cv = document.querySelector<HTMLElement>('.cv')!;
    return {
      axis: cv.style.getPropertyValue('--chart-yaxis-w'),
      canvases: [...cv.querySelectorAll<HTMLCanvasElement>('canvas')].map(
        (c) => `${c.width}x${c.height} as ${c.style.width}x${c.style.height}`,
      ),
      lastTag: rect(cv.querySelector('.cv-tag')!),
      lines: [...cv.querySelectorAll('.oline-label, .posline-label')].map(rect),
      toolbar: rect(document.querySelector('.ctb')!),
    };
  };
  return { now: () => page.evaluate(probe), probe };
}

// Back from a page the chart used to come up laid out for the zero size it had while parked:
// price labels cut by a too-narrow axis and order lines at the top, over the toolbar, until
// it caught up frames later.
describe.each([
  ['1100 × 700', SMALL],
  ['1440 × 900', LARGE],
])('back from a page at %s', (name, viewport) => {
  it('draws the chart as it was left on the very first frame', async () => {
    const { ctx, page } = await openSingle(viewport);
    const drawn = chartDrawn(page);
    const before = await drawn.now();
    await page.click('.rail-btn[aria-label="Desk"]');
    await page.waitForSelector('.work .page');
    await frames(page, 10);
    await shot(page, `desk-over-parked-chart-${viewport.width}`);
    const firstFrames = await page.evaluate(
      (src) =>
        new Promise<unknown[]>((done) => {
          const probe = new Function(`return (${src})()`) as () => unknown;
          const out: unknown[] = [];
          document.querySelector<HTMLElement>('.rail-btn[aria-label="Watchlist"]')!.click();
          requestAnimationFrame(() => {
            out.push(probe());
            requestAnimationFrame(() => done([...out, probe()]));
          });
        }),
      drawn.probe.toString(),
    );
    await shot(page, `back-from-page-${viewport.width}`);
    for (const f of firstFrames) expect(f, name).toEqual(before);
    for (const l of before.lines) expect(overlap(l, before.toolbar), 'an order line over the toolbar').toBe(false);
    await ctx.close();
  });
});
