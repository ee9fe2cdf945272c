// Labels over a chart in a single chart and in a 2-up grid, at the smallest window and a
// common one. Order widgets: each on its line or tied to it where the tie is seen, none under
// the quick-trade box, the chart's header or the price readout, over the price axis or cut at
// its cell's edge. A price alert's label: clear of the header when its line runs just under
// it. Pictures go to GRID_SHOTS when it names a folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { PaperAccounts } from '../src/trading/paper/manager';
import { ACCOUNTS_KEY } from '../src/trading/paper/storage';
import { paperState } from './paperState';
import {
  chartPixelsUnder,
  DEMO_FIXTURES,
  frames,
  type Harness,
  shotsTo,
  startHarness,
  storedAlert,
  storedGrid,
  storedMa,
  swingBars,
  TIPS_SEEN,
} from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const shot = shotsTo('GRID_SHOTS');
const LAST = 1163.57;
/**
 * The furthest a widget may be moved off its line: past the folded box, the legend rows and
 * an indicator's values of a narrow cell, not down the chart.
 */
const FAR_PX = 100;

// Both window sizes, one chart and the 2-up grid.
const EVERY_CELL = [
  [1100, 700, '1'],
  [1100, 700, '2h'],
  [1440, 900, '1'],
  [1440, 900, '2h'],
] as const;

/**
 * A long position with its take-profit and stop, a buy limit under the market and two sell
 * limits over it, the higher one at the quick-trade box's height.
 */
const book = (m: PaperAccounts) => {
  m.mark('CL', LAST);
  m.trade('CL', 'buy', 1, LAST - 1);
  m.setTarget('CL', LAST + 1.5);
  m.setStop('CL', LAST - 1.5);
  m.placeOrder('CL', 'buy', 1, LAST - 0.5, 'limit');
  m.placeOrder('CL', 'sell', 1, LAST + 0.8, 'limit');
  m.placeOrder('CL', 'sell', 2, LAST + 1.8, 'limit');
};

/** A window of CL (and ES beside it in a 2-up grid) on bars around LAST, with `storage` added. */
async function openGrid(
  size: { width: number; height: number },
  layout: '1' | '2h',
  storage: Record<string, string> = {},
): Promise<Page> {
  const ctx = await h.context(size);
  const n = layout === '1' ? 1 : 2;
  const page = await h.open(ctx, '', {
    fixtures: { ...DEMO_FIXTURES, load_history: swingBars(LAST) },
    storage: { ...TIPS_SEEN, 'lodestone.grid:v1': storedGrid(layout, ['CL', 'ES'].slice(0, n)), ...storage },
  });
  page.setDefaultTimeout(60_000);
  await page.waitForFunction(
    (k) =>
      (window.__lodeCharts ?? []).length === k && (window.__lodeCharts ?? []).every((c) => c.dataList().length > 0),
    n,
  );
  await frames(page, 10);
  return page;
}

/** The same with the paper book seeded and a live trade giving it its mark, its widgets drawn. */
async function openWithBook(
  size: { width: number; height: number },
  layout: '1' | '2h',
  storage: Record<string, string> = {},
): Promise<Page> {
  const page = await openGrid(size, layout, { [ACCOUNTS_KEY]: paperState(book), ...storage });
  await page.evaluate((price) => {
    const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
    fake.push('databento-trade', { symbol: 'CL.v.0', price, size: 1, time: Date.now() / 1000 });
  }, LAST);
  await page.waitForSelector('.trade-panel');
  await page.waitForFunction(() => document.querySelectorAll('.grid-cell .oline-widget').length > 0);
  // The widgets are placed again once drawn and measured, and once the readout settles under the box.
  await frames(page, 20);
  return page;
}

/**
 * A widget is on its line, or tied to it where the tie meets the line in sight and near it,
 * or else says plainly which line is its own: the way to it and the line's price.
 */
function expectTiedOrMarked(f: Found, centre: number, msg: string) {
  const off = Math.abs(centre - f.line);
  if (off <= 11) return;
  if (f.tieSeen === true && off < FAR_PX) return;
  expect
    .soft(f.mark, `${msg}: off its line, out of reach or its tie unseen, and not saying where its line is`)
    .toBe(`${centre > f.line ? '▲' : '▼'} ${f.price}`);
}

interface Found {
  what: string;
  line: number;
  widget: { left: number; top: number; right: number; bottom: number };
  cut: string[];
  covers: string[];
  tieSeen: boolean | null;
  /** Whether any stretch of its line is in sight (not all under the quick-trade box). */
  lineSeen: boolean;
  /** Its line's price as written on the line's tag or the position's label. */
  price: string;
  /** What the widget writes of where its line is, when it says so. */
  mark: string | null;
}

/** Every widget drawn in the first cell, with what it meets. */
async function widgets(page: Page): Promise<Array<Found & { readoutUnder: number }>> {
  const found = await page.evaluate(() => {
    const cell = document.querySelector<HTMLElement>('.grid-cell')!;
    const cv = cell.querySelector<HTMLElement>('.cv')!;
    const c = cell.getBoundingClientRect();
    const surface = cv.querySelector('.cv-surface')!.getBoundingClientRect();
    const plot = window.__lodeCharts![0].plotBox()!;
    const plotRight = surface.left + plot.right;
    const box = (e: Element | null) => {
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return r.width > 0 ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
    };
    type B = NonNullable<ReturnType<typeof box>>;
    const meets = (a: B, b: B) =>
      a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
    const others: Array<[string, B | null]> = [
      ['the quick-trade box', box(document.querySelector('.trade-slot .trade-panel, .trade-panel'))],
      ['the header', box(cv.querySelector('.cv-header'))],
      ['the legend', box(cv.querySelector('.lg'))],
    ];
    return [...cv.querySelectorAll<HTMLElement>('.oline, .posline')].flatMap((row) => {
      const w = row.querySelector('.oline-widget, .posline-widget');
      const rule = box(row.querySelector('.oline-rule, .posline-rule'));
      const wb = box(w);
      if (!w || !wb || !rule) return [];
      const line = (rule.top + rule.bottom) / 2;
      const cut = [...w.querySelectorAll<HTMLElement>('button, span')]
        .filter((e) => getComputedStyle(e).visibility !== 'hidden' && e.getBoundingClientRect().width > 0)
        .filter((e) => {
          const r = e.getBoundingClientRect();
          return r.left < c.left - 0.5 || r.right > plotRight + 0.5;
        })
        .map((e) => e.textContent ?? '');
      const tie = w.querySelector<HTMLElement>('.oline-tie');
      let tieSeen: boolean | null = null;
      if (tie) {
        const t = tie.getBoundingClientRect();
        const hit = document.elementFromPoint(t.left + 1, line);
        tieSeen = !!hit && row.contains(hit);
      }
      let lineSeen = false;
      for (let x = c.left + 4; x < plotRight - 6 && !lineSeen; x += 3) {
        const hit = document.elementFromPoint(x, line);
        lineSeen = !!hit && (hit === row || row.contains(hit));
      }
      return [
        {
          what: (row.querySelector('.oline-label, .posline-label')?.textContent ?? '') + ' ' + row.className,
          line,
          widget: wb,
          cut,
          covers: others.filter(([, o]) => o && meets(wb, o)).map(([n]) => n),
          tieSeen,
          lineSeen,
          price:
            row.querySelector('.oline-tag')?.textContent ??
            (row.querySelector('.posline-label')?.textContent ?? '').split('@ ')[1] ??
            '',
          mark: w.querySelector('.oline-at')?.textContent ?? null,
        },
      ];
    });
  });
  // The readout is written on the chart's canvas in its grey: its pixels under each widget.
  const grey = await chartPixelsUnder(
    page,
    found.map((f) => f.widget),
    { grey: true },
  );
  return found.map((f, i) => ({ ...f, readoutUnder: grey[i] }));
}

describe('order widgets in a single chart and a 2-up grid', () => {
  it.each(EVERY_CELL)(
    'at %i × %i, arrangement %s: on their lines, clear of what lies over the chart',
    async (width, height, layout) => {
      const page = await openWithBook({ width, height }, layout);
      await shot(page, `widgets-${layout}-${width}`);
      const found = await widgets(page);
      expect(found.length).toBeGreaterThan(1);
      for (const f of found) {
        const centre = (f.widget.top + f.widget.bottom) / 2;
        const msg = JSON.stringify(f);
        expect.soft(f.cut, msg).toEqual([]);
        expect.soft(f.covers, msg).toEqual([]);
        expect.soft(f.readoutUnder, `${msg}: over the readout`).toBe(0);
        expectTiedOrMarked(f, centre, msg);
      }
      await page.context().close();
    },
  );

  it.each([
    [1100, 700],
    [1440, 900],
  ] as const)(
    'at %i × %i a limit whose line runs under the quick-trade box keeps its widget on its line',
    async (width, height) => {
      const page = await openWithBook({ width, height }, '1');
      const found = await widgets(page);
      const box = (await page.locator('.trade-panel').boundingBox())!;
      const limit = found.find(
        (f) => f.what.startsWith('SELL') && f.widget.left > 0 && f.line > box.y && f.line < box.y + box.height,
      );
      expect(limit, JSON.stringify(found)).toBeDefined();
      const centre = (limit!.widget.top + limit!.widget.bottom) / 2;
      expect(Math.abs(centre - limit!.line), JSON.stringify(limit)).toBeLessThanOrEqual(11);
      await page.context().close();
    },
  );
});

/** A moving average drawn over the candles, its lines and legend in a colour nothing else uses. */
const MA_COLOUR: [number, number, number] = [255, 0, 255];
const MA_OVER_CANDLES = JSON.stringify([storedMa({ color: '#ff00ff' })]);

describe('order widgets beside an indicator legend over the candles', () => {
  it.each(EVERY_CELL)('at %i × %i, arrangement %s: no widget over the legend rows', async (width, height, layout) => {
    const page = await openWithBook({ width, height }, layout, { 'lodestone.indicators': MA_OVER_CANDLES });
    await page.waitForFunction(() => document.querySelectorAll('.grid-cell .lg-row').length > 0);
    await frames(page, 20);
    await shot(page, `widgets-legend-${layout}-${width}`);
    const found = await widgets(page);
    // The legend is written on the library's upper canvas; the average's line on the lower one.
    const under = await chartPixelsUnder(
      page,
      found.map((f) => f.widget),
      { rgb: MA_COLOUR, tol: 40 },
      true,
    );
    expect(found.length).toBeGreaterThan(1);
    found.forEach((f, i) => {
      expect.soft(under[i], `${JSON.stringify(f)}: over the legend`).toBe(0);
      const off = Math.abs((f.widget.top + f.widget.bottom) / 2 - f.line);
      expect.soft(off, `${JSON.stringify(f)}: far from its line`).toBeLessThan(FAR_PX);
    });
    await page.context().close();
  });
});

describe('a take-profit whose line runs under the header and the quick-trade box', () => {
  // In a 2-up cell at 1100 the take-profit's widget was drawn some 120 px under its hidden
  // line, its tie out of sight, beside the legend: it read as a price of its own.
  it.each(EVERY_CELL)(
    'at %i × %i, arrangement %s, its widget stays tied near it or says its price',
    async (width, height, layout) => {
      const probe = await openGrid({ width, height }, layout);
      const target = await priceUnderHeader(probe, -12);
      await probe.context().close();
      const page = await openGrid({ width, height }, layout, {
        [ACCOUNTS_KEY]: paperState((m) => {
          m.mark('CL', LAST);
          m.trade('CL', 'buy', 1, LAST - 1);
          m.setTarget('CL', target);
          m.setStop('CL', LAST - 1.5);
        }),
        'lodestone.indicators': MA_OVER_CANDLES,
      });
      await page.evaluate((price) => {
        const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
        fake.push('databento-trade', { symbol: 'CL.v.0', price, size: 1, time: Date.now() / 1000 });
      }, LAST);
      await page.waitForSelector('.trade-panel');
      await page.waitForFunction(() => document.querySelectorAll('.grid-cell .oline.tp .oline-widget').length > 0);
      await frames(page, 20);
      await shot(page, `tp-under-header-${layout}-${width}`);
      const found = await widgets(page);
      const tp = found.find((f) => f.what.startsWith('TP'));
      expect(tp, JSON.stringify(found)).toBeDefined();
      for (const f of found) {
        const msg = JSON.stringify(f);
        expect.soft(f.covers, msg).toEqual([]);
        expectTiedOrMarked(f, (f.widget.top + f.widget.bottom) / 2, msg);
      }
      await page.context().close();
    },
  );
});

describe("the chart's high-price label beside the legend rows", () => {
  // With the quick-trade box folded at 1100, the average's legend row ("MA") was written over
  // the high-price label the chart draws over the highest candle.
  it.each(EVERY_CELL)('at %i × %i, arrangement %s, no legend row over it', async (width, height, layout) => {
    const page = await openWithBook({ width, height }, layout, { 'lodestone.indicators': MA_OVER_CANDLES });
    await page.waitForFunction(() => document.querySelectorAll('.grid-cell .lg-row').length > 0);
    await frames(page, 20);
    await shot(page, `high-label-${layout}-${width}`);
    const met = await page.evaluate(() => {
      const c = window.__lodeCharts![0];
      const cv = document.querySelector<HTMLElement>('.grid-cell .cv')!;
      const surface = cv.querySelector('.cv-surface')!.getBoundingClientRect();
      const plot = c.plotBox()!;
      const range = c.visibleRange()!;
      const bars = c.dataList().slice(Math.max(0, range.from), range.to);
      const top = bars.reduce((a, b) => (b.high > a.high ? b : a));
      const p = c.toPixel(top.timestamp, top.high)!;
      // As the chart draws it: a hook up from the high, then the price written 7 px above the
      // high, to the right of it in the plot's left half, else to its left.
      const ctx = document.createElement('canvas').getContext('2d')!;
      ctx.font = '10px sans-serif';
      const w = ctx.measureText(top.high.toFixed(2)).width + 12;
      const x = surface.left + p.x;
      const y = surface.top + p.y;
      const left = p.x - plot.left > (plot.right - plot.left) / 2;
      const label = { left: left ? x - w : x - 2, right: left ? x + 2 : x + w, top: y - 13, bottom: y - 1 };
      return [...cv.querySelectorAll<HTMLElement>('.lg-row')]
        .map((e) => e.getBoundingClientRect())
        .filter(
          (r) =>
            r.width > 0 && r.left < label.right && label.left < r.right && r.top < label.bottom && label.top < r.bottom,
        )
        .map((r) => ({ row: [r.left, r.top, r.right, r.bottom].map(Math.round), label }));
    });
    expect(met).toEqual([]);
    await page.context().close();
  });
});

describe('focus moving to a quiet chart', () => {
  // With no trade coming, the ladder said "Loading depth…" for good after a click on the other cell.
  it.each([
    [1100, 700],
    [1440, 900],
  ] as const)("at %i × %i, the ladder draws the newly focused chart's depth at once", async (width, height) => {
    const page = await openGrid({ width, height }, '2h');
    await page.waitForSelector('.dom-row.mark');
    const second = (await page.locator('.grid-cell').nth(1).boundingBox())!;
    await page.mouse.click(second.x + second.width / 2, second.y + second.height / 2);
    await page.waitForSelector('.dom-header:has-text("DOM · ES")');
    await page.waitForSelector('.dom-row.mark', { timeout: 10_000 });
    expect(await page.locator('.dom-loading').count()).toBe(0);
    await page.context().close();
  });
});

/** The price whose line runs `below` px under the first chart's header. */
function priceUnderHeader(page: Page, below: number): Promise<number> {
  return page.evaluate((below) => {
    const c = window.__lodeCharts![0];
    const surface = document.querySelector('.cv-surface')!.getBoundingClientRect();
    const header = document.querySelector('.cv-header')!.getBoundingClientRect();
    const want = header.bottom + below - surface.top;
    const t = c.dataList().at(-1)!.timestamp;
    let lo = 1000;
    let hi = 1400;
    for (let k = 0; k < 60; k++) {
      const mid = (lo + hi) / 2;
      const y = c.toPixel(t, mid)!.y;
      if (y > want) lo = mid;
      else hi = mid;
    }
    return Math.round(lo * 100) / 100;
  }, below);
}

/** The alert colour's (#e0a23b) pixels on the first chart's canvases under `selector`'s box. */
async function alertPixelsUnder(page: Page, selector: string): Promise<number> {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) return 0;
  const [n] = await chartPixelsUnder(
    page,
    [{ left: box.x, top: box.y, right: box.x + box.width, bottom: box.y + box.height }],
    { rgb: [224, 162, 59], tol: 22 },
  );
  return n;
}

describe('a price alert line just under the header', () => {
  it.each(EVERY_CELL)(
    'at %i × %i, arrangement %s, writes its label clear of the header',
    async (width, height, layout) => {
      const probe = await openGrid({ width, height }, layout);
      const price = await priceUnderHeader(probe, 4);
      await probe.context().close();
      const page = await openGrid({ width, height }, layout, {
        'lodestone.alerts': JSON.stringify([storedAlert(0, 'CL', price)]),
      });
      await page.waitForFunction(() =>
        (window.__lodeCharts![0] as unknown as { overlays(): Array<{ name: string }> })
          .overlays()
          .some((o) => o.name === 'alertLine'),
      );
      await frames(page, 4);
      await shot(page, `alert-label-${layout}-${width}`);
      expect(await alertPixelsUnder(page, '.grid-cell .cv-header')).toBe(0);
      await page.context().close();
    },
  );
});

describe('time-axis labels', () => {
  // At 1100 a single chart wrote "7:21" for 09:21, its label cut by the chart's left edge.
  it.each(EVERY_CELL)(
    'at %i × %i, arrangement %s, none cut at the chart edges while it scrolls',
    async (width, height, layout) => {
      const page = await openGrid({ width, height }, layout);
      const cut = new Set<string>();
      let seen = 0;
      // Past a whole label's spacing, a few pixels a step: some label's bar comes to each edge.
      for (let k = 0; k < 24; k++) {
        const at = await page.evaluate(() => {
          const l = window.__lodeCharts![0].timeLabels()!;
          const ctx = document.createElement('canvas').getContext('2d')!;
          ctx.font = l.font;
          const out = l.ticks
            .filter((t) => {
              const half = ctx.measureText(t.text).width / 2;
              return t.x - half < -0.5 || t.x + half > l.width + 0.5;
            })
            .map((t) => `"${t.text}" at ${Math.round(t.x)} of ${Math.round(l.width)}`);
          return { out, n: l.ticks.length };
        });
        at.out.forEach((c) => cut.add(c));
        seen += at.n;
        await page.evaluate(() => window.__lodeCharts![0].scrollBy(7));
        await frames(page, 2);
      }
      await shot(page, `time-axis-${layout}-${width}`);
      expect(seen).toBeGreaterThan(0);
      expect([...cut]).toEqual([]);
      await page.context().close();
    },
  );
});
