// What lies over what, as a trader's pointer finds it: every menu, popover, picker and dialog
// over the quick-trade box, the order widgets and the toasts, so that the element at the
// centre of each item is the item, and a click on a drawing tool arms it and trades nothing;
// every order widget's label in sight, clear of the quick-trade box; a detached window's
// toasts and size control clear of its price axis and position label. At 1440 × 900 and at
// the smallest window, 1100 × 700, with paper long 1 and working orders. Pictures go to
// LAYER_SHOTS when it names a folder.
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

const shot = shotsTo('LAYER_SHOTS');
const SIZES = [
  { width: 1440, height: 900 },
  { width: 1100, height: 700 },
];

const LAST = 1163.57;
/**
 * Long 1, a sell limit and a buy stop near the top of the price range: their lines run at the
 * height of the quick-trade box, where their widgets went under it.
 */
const longWithOrders = (m: PaperAccounts) => {
  m.mark('CL', LAST);
  m.trade('CL', 'buy', 1, LAST - 1);
  m.placeOrder('CL', 'sell', 1, LAST + 1.9, 'limit');
  m.placeOrder('CL', 'buy', 1, LAST + 1.8, 'stop');
};

/**
 * Long 1 near the bottom of the price range, with a sell stop a tick under it and a buy limit a
 * tick over it: three lines within a pixel or so, just above the time axis.
 */
const lowThreeAtOnePrice = (m: PaperAccounts) => {
  m.mark('CL', LAST);
  m.trade('CL', 'buy', 1, LAST - 2.05);
  m.placeOrder('CL', 'sell', 1, LAST - 2.06, 'stop');
  m.placeOrder('CL', 'buy', 1, LAST - 2.04, 'limit');
};

type Fake = { __fake: { push(e: string, p: unknown): void } };

/** Once the chart has its bars, a live CL trade at the last price marks the position lines. */
async function tradeAtLast(page: Page) {
  page.setDefaultTimeout(60_000);
  await page.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 0);
  await page.evaluate((price) => {
    (window as unknown as Fake).__fake.push('databento-trade', {
      symbol: 'CL.v.0',
      price,
      size: 1,
      time: Date.now() / 1000,
    });
  }, LAST);
}

async function openMain(
  viewport: { width: number; height: number },
  storage: Record<string, string> = {},
  account: (m: PaperAccounts) => void = longWithOrders,
) {
  const ctx = await h.context(viewport);
  const page = await h.open(ctx, '', {
    fixtures: { ...DEMO_FIXTURES, load_history: swingBars(LAST) },
    storage: { ...TIPS_SEEN, [ACCOUNTS_KEY]: paperState(account), ...storage },
  });
  await tradeAtLast(page);
  await page.waitForFunction(() => document.querySelectorAll('.oline-widget').length === 2);
  await page.waitForSelector('.posline-widget');
  await page.waitForSelector('.trade-panel');
  await frames(page, 10);
  return { ctx, page };
}

interface Covered {
  menu: string;
  item: string;
  under: string;
}

/**
 * Every item of the open floating layers matching `sel` whose centre is in sight (inside its
 * layer and the window) and where the element at that centre is not the item: what covers it.
 * Also how many items were looked at, so that a layer that never opened cannot pass.
 */
function coveredIn(page: Page, name: string, sel: string): Promise<{ seen: number; covered: Covered[] }> {
  return page.evaluate(
    ({ name, sel }) => {
      const describe = (el: Element | null) => {
        if (!el) return 'nothing';
        const cls = typeof el.className === 'string' && el.className ? `.${el.className.split(' ').join('.')}` : '';
        const owner = el.closest('.trade-panel, .oline, .posline, .al-toasts, .dom');
        return `${el.tagName.toLowerCase()}${cls}${owner && owner !== el ? ` in .${owner.className.split(' ')[0]}` : ''}`;
      };
      const items = 'button, input, select, textarea, a[href], [role="menuitem"], [role="option"], .symsearch-row';
      let seen = 0;
      const covered: Covered[] = [];
      for (const layer of document.querySelectorAll(sel)) {
        const m = layer.getBoundingClientRect();
        for (const it of layer.querySelectorAll<HTMLElement>(items)) {
          const r = it.getBoundingClientRect();
          // Laid aside unseen (a widget's folded grips): not an item in sight.
          if (r.width === 0 || r.height === 0 || getComputedStyle(it).visibility === 'hidden') continue;
          const x = r.left + r.width / 2;
          const y = r.top + r.height / 2;
          // Scrolled out of its own list, or out of the window: not in sight.
          if (x < m.left || x > m.right || y < m.top || y > m.bottom) continue;
          if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
          seen++;
          const at = document.elementFromPoint(x, y);
          if (at && (at === it || it.contains(at))) continue;
          const label = (it.textContent ?? '').trim() || it.getAttribute('aria-label') || it.title || it.tagName;
          covered.push({ menu: name, item: label.slice(0, 40), under: describe(at) });
        }
      }
      return { seen, covered };
    },
    { name, sel },
  );
}

/** The trade box's place, and the chart stage's. */
const boxes = (page: Page) =>
  page.evaluate(() => {
    const r = (el: Element | null) => {
      const b = el!.getBoundingClientRect();
      return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
    };
    return { box: r(document.querySelector('.trade-panel')), stage: r(document.querySelector('.cv-stage')) };
  });

/** Presses Escape and clicks a quiet spot (the top bar) so that every open layer closes. */
async function closeAll(page: Page) {
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  await frames(page, 3);
}

/** The menus opened by a control: the control's selector and the layer it opens. */
const OPENED_BY: Array<{ name: string; open: string; layer: string; type?: string }> = [
  {
    name: 'drawing: lines',
    open: 'button[aria-label="Lines, fib and shapes"]',
    layer: '.dt-pop',
  },
  { name: 'drawing: arrows and shapes', open: 'button[aria-label="Arrows and shapes"]', layer: '.dt-pop' },
  { name: 'drawing: positions', open: 'button[aria-label="Positions and measurers"]', layer: '.dt-pop' },
  { name: 'intervals', open: 'button[title="All intervals"]', layer: '.ctb-tf-menu' },
  { name: 'chart type', open: '.ctb [data-tour="candles"]', layer: '.ctb-menu' },
  { name: 'chart settings', open: 'button[aria-label="Chart settings"]', layer: '.ctb-menu' },
  { name: 'snapshot', open: 'button[aria-label="Snapshot the chart"]', layer: '.ctb-menu' },
  { name: 'replay', open: '.ctb button:has(.ctb-label:text-is("Replay"))', layer: '.rp-menu' },
  { name: 'compare', open: 'button[title="Compare a symbol"]', layer: '.cmp-menu', type: 'E' },
  { name: 'change symbol', open: 'button.cv-sym', layer: '.cv-search', type: 'C' },
  { name: 'time zone', open: '.cv-tz-btn', layer: '.cv-tz-menu' },
  { name: 'indicators', open: '.ctb [data-tour="indicators"]', layer: '.ip' },
  { name: 'account switch', open: '.acct-tag', layer: '.acct-menu' },
  { name: 'chart layout', open: 'button[aria-label="Chart layout"]', layer: '.grid-pop' },
  { name: 'saved layouts', open: 'button[title="Saved layouts"]', layer: '.lay-pop' },
  { name: 'broker picker', open: 'button[title="Switch broker"]', layer: '.bp-box' },
  { name: 'settings', open: 'button[title="Data + AI status, click for Settings"]', layer: '.modal' },
];

async function openAndCheck(page: Page, m: (typeof OPENED_BY)[number]) {
  await page.click(m.open);
  await page.waitForSelector(m.layer);
  if (m.type) {
    await page.keyboard.type(m.type);
    await frames(page, 4);
  }
  const got = await coveredIn(page, m.name, m.layer);
  // A list that scrolls is looked at again at its end (the interval menu's tick intervals).
  const scrolled = await page.evaluate((sel) => {
    let moved = false;
    for (const el of document.querySelectorAll<HTMLElement>(`${sel}, ${sel} *`))
      if (el.scrollHeight > el.clientHeight + 2 && getComputedStyle(el).overflowY !== 'visible') {
        el.scrollTop = el.scrollHeight;
        moved = true;
      }
    return moved;
  }, m.layer);
  if (scrolled) {
    await frames(page, 2);
    const more = await coveredIn(page, `${m.name} (scrolled)`, m.layer);
    got.seen += more.seen;
    got.covered.push(...more.covered);
  }
  await closeAll(page);
  return got;
}

/** Right-clicks down the chart under the trade box, so the chart's menu opens there and, near the bottom, above the pointer. */
async function chartMenus(page: Page) {
  const { box, stage } = await boxes(page);
  const out = { seen: 0, covered: [] as Covered[] };
  const x = Math.round(box.left + Math.min(60, (box.right - box.left) / 2));
  for (let y = Math.round(box.bottom + 10); y < stage.bottom - 40; y += 60) {
    await page.mouse.click(x, y, { button: 'right' });
    const open = await page.waitForSelector('.cv-menu', { timeout: 5_000 }).catch(() => null);
    if (!open) continue;
    const got = await coveredIn(page, `chart menu at y ${y - stage.top}`, '.cv-menu');
    out.seen += got.seen;
    out.covered.push(...got.covered);
    await closeAll(page);
  }
  return out;
}

/** The order widgets' own menus: the editor, the size pop-up and the kind pop-up of each paper entry. */
async function orderMenus(page: Page) {
  const out = { seen: 0, covered: [] as Covered[] };
  const add = (got: { seen: number; covered: Covered[] }) => {
    out.seen += got.seen;
    out.covered.push(...got.covered);
  };
  const ids = await page.$$eval('.oline[data-order]:not(.tp):not(.sl)', (els) =>
    els.map((e) => e.getAttribute('data-order')),
  );
  for (const id of ids) {
    const line = `.oline[data-order="${id}"]`;
    await page.click(`${line} .oline-label`, { button: 'right', force: true });
    await page.waitForSelector('.olines .ctx-menu');
    add(await coveredIn(page, `order editor ${id}`, '.olines .ctx-menu'));
    await closeAll(page);
    await page.click(`${line} .oline-seg[title="Change size"]`, { force: true });
    await page.waitForSelector('.qty-pop');
    add(await coveredIn(page, `size pop-up ${id}`, '.qty-pop'));
    await closeAll(page);
    await page.click(`${line} .oline-seg[title="Switch between limit and stop"]`, { force: true });
    await page.waitForSelector('.kind-pop');
    add(await coveredIn(page, `kind pop-up ${id}`, '.kind-pop'));
    await closeAll(page);
  }
  return out;
}

/** Each order widget's parts whose centre is under something else (the quick-trade box). */
const widgetsCovered = (page: Page) => coveredIn(page, 'order widget', '.oline-widget, .posline-widget');

/** Paper's word on the account: the position and the working orders shown in the trade box. */
const tradeBoxState = (page: Page) =>
  page.evaluate(() => ({
    pos: document.querySelector('.tp-pos span')?.textContent ?? '',
    working: document.querySelector('.tp-orders-fold')?.textContent ?? '',
    widgets: document.querySelectorAll('.oline-widget').length,
  }));

/**
 * Each order and position widget read against its own line: the line runs through the
 * widget, or a visible tie runs from the widget to the line. What is off, and by how much.
 */
const widgetsOffLine = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('.oline, .posline')].flatMap((line) => {
      const w = line.querySelector('.oline-widget, .posline-widget');
      if (!w) return [];
      const y = line.getBoundingClientRect().top;
      const r = w.getBoundingClientRect();
      if (r.top <= y && y <= r.bottom) return [];
      const tie = w.querySelector('.oline-tie')?.getBoundingClientRect();
      const tied =
        !!tie && tie.width > 0 && tie.top <= Math.min(y, r.bottom) + 1 && tie.bottom >= Math.max(y, r.top) - 1;
      return tied ? [] : [`${w.textContent}: ${Math.round((r.top + r.bottom) / 2 - y)} px off its line`];
    }),
  );

describe.each(SIZES)('layering at $width × $height', (size) => {
  it('puts every menu, popover, picker and dialog over the quick-trade box and the order widgets', async () => {
    const { ctx, page } = await openMain(size);
    const covered: Covered[] = [];
    let seen = 0;
    for (const m of OPENED_BY) {
      const got = await openAndCheck(page, m);
      expect(got.seen, `${m.name} showed no items`).toBeGreaterThan(0);
      seen += got.seen;
      covered.push(...got.covered);
    }
    for (const got of [await chartMenus(page), await orderMenus(page)]) {
      seen += got.seen;
      covered.push(...got.covered);
    }
    expect(seen).toBeGreaterThan(150);
    expect(covered).toEqual([]);
    await ctx.close();
  });

  it('arms "Trend line" from the drawing menu over the trade box, and trades nothing', async () => {
    const { ctx, page } = await openMain(size);
    const before = await tradeBoxState(page);
    expect(before.pos).toMatch(/^\+1 @ /);
    await page.click('button[aria-label="Lines, fib and shapes"]');
    const item = page.locator('.dt-pop .dt-item:has(.dt-label:text-is("Trend line"))');
    const r = (await item.boundingBox())!;
    await shot(page, `drawing-menu-${size.width}`);
    // The pointer's own click at the item's centre, whatever lies there.
    await page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);
    await frames(page, 6);
    expect(await tradeBoxState(page)).toEqual(before);
    expect(await page.getAttribute('button[aria-label="Cursor"]', 'class')).not.toMatch(/\bon\b/);
    expect(await page.$('.dt-pop')).toBeNull();
    await ctx.close();
  });

  it('keeps every widget on its own line, or tied to it, also on a chart shortened by the code editor', async () => {
    const { ctx, page } = await openMain(size);
    expect(await page.locator('.oline-widget, .posline-widget').count()).toBe(3);
    await shot(page, `widgets-on-lines-${size.width}`);
    expect(await widgetsOffLine(page)).toEqual([]);
    await page.click('[data-code-button]');
    await page.waitForSelector('.ed-resize');
    await frames(page, 10);
    await shot(page, `widgets-on-lines-short-${size.width}`);
    expect(await widgetsOffLine(page)).toEqual([]);
    await ctx.close();
  });

  it('keeps the widgets of three lines at one price clear of each other, the time axis and what lies over the chart', async () => {
    const { ctx, page } = await openMain(size, {}, lowThreeAtOnePrice);
    await shot(page, `widgets-at-one-price-${size.width}`);
    expect(await widgetsOffLine(page)).toEqual([]);
    const clash = await page.evaluate(() => {
      const rect = (el: Element) => el.getBoundingClientRect();
      const meet = (a: DOMRect, b: DOMRect) =>
        a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const widgets = [...document.querySelectorAll('.oline-widget, .posline-widget')];
      const stage = rect(document.querySelector('.cv-stage')!);
      // The candle pane's plot area: its bottom edge is where the time axis (or the next pane) starts.
      const plot = window.__lodeCharts![0].plotBox()!;
      const bottom = stage.top + plot.bottom;
      const right = stage.left + plot.right;
      const over = [...document.querySelectorAll('.trade-panel, .lg-row, .cv-news')];
      return widgets.flatMap((w, i) => {
        const r = rect(w);
        const name = (w.querySelector('.oline-label, .posline-label')?.textContent ?? '').trim();
        const out: string[] = [];
        if (r.bottom > bottom + 0.5) out.push(`${name}: ${Math.round(r.bottom - bottom)} px over the time axis`);
        if (r.right > right + 0.5) out.push(`${name}: over the price axis`);
        for (const o of over) if (meet(r, rect(o))) out.push(`${name}: over .${o.className.split(' ')[0]}`);
        const label = (v: Element) => v.querySelector('.oline-label, .posline-label')?.textContent;
        for (const v of widgets.slice(i + 1)) if (meet(r, rect(v))) out.push(`${name}: over ${label(v)}`);
        // Its tie, when it has one, in sight: over no other widget.
        const tie = w.querySelector('.oline-tie');
        for (const v of widgets)
          if (tie && v !== w && meet(rect(tie), rect(v))) out.push(`${name}: its tie over ${label(v)}`);
        return out;
      });
    });
    expect(clash).toEqual([]);
    await ctx.close();
  });

  it('puts the legend rows under the quick-trade box, and the price readout under the legend rows', async () => {
    const MA = { id: 'ind_1', name: 'MA', kind: 'builtin', source: '', visible: true, slot: 0 };
    const list = [
      { ...MA, builtin: { native: 'MA', overlay: true } },
      { id: 'ind_2', name: 'Custom', kind: 'script', source: 'plot(ema(close, 20));\n', visible: true, slot: 1 },
    ];
    const { ctx, page } = await openMain(size, { 'lodestone.indicators': JSON.stringify(list) });
    await page.click('.ctb button:has-text("Forecast")');
    await page.waitForFunction(() => document.querySelectorAll('.lg-row').length === 3);
    await frames(page, 10);
    await shot(page, `legend-under-box-${size.width}`);
    const got = await page.evaluate(() => {
      const box = document.querySelector('.trade-panel')!.getBoundingClientRect();
      const stage = document.querySelector('.cv-stage')!.getBoundingClientRect();
      const rows = [...document.querySelectorAll('.lg-row')].map((r) => r.getBoundingClientRect());
      const readout = window.__lodeCharts![0].legendAt()!;
      // The box's position row and its working-order head answer a click at their centres.
      const reachable = ['.tp-pos .dom-flat', '.tp-orders-fold'].flatMap((sel) => {
        const el = document.querySelector(sel)!;
        const r = el.getBoundingClientRect();
        const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return at && el.contains(at) ? [] : [`${sel} under ${at?.className}`];
      });
      return {
        rowsOverBox: rows.filter((r) => r.top < box.bottom && r.bottom > box.top && r.left < box.right).length,
        readoutOverRows: stage.top + readout.top < Math.max(...rows.map((r) => r.bottom)),
        reachable,
      };
    });
    expect(got).toEqual({ rowsOverBox: 0, readoutOverRows: false, reachable: [] });
    await ctx.close();
  });

  it('keeps every order widget whole and in sight, clear of the quick-trade box', async () => {
    const { ctx, page } = await openMain(size);
    await shot(page, `order-widgets-${size.width}`);
    const got = await widgetsCovered(page);
    expect(got.seen).toBeGreaterThan(4);
    expect(got.covered).toEqual([]);
    // Whole: no widget runs under the box at all, nor out of its chart's plot.
    const clash = await page.evaluate(() => {
      const box = document.querySelector('.trade-panel')!.getBoundingClientRect();
      const stage = document.querySelector('.cv-stage')!.getBoundingClientRect();
      return [...document.querySelectorAll('.oline-widget, .posline-widget')].flatMap((w) => {
        const r = w.getBoundingClientRect();
        const under = r.left < box.right && box.left < r.right && r.top < box.bottom && box.top < r.bottom;
        const out = r.left < stage.left - 0.5 || r.right > stage.right + 0.5;
        return under || out ? [`${w.textContent}: ${under ? 'under the box' : 'out of the plot'}`] : [];
      });
    });
    expect(clash).toEqual([]);
    await ctx.close();
  });
});

describe('a detached chart window', () => {
  /** A detached CL window, long 1 from the bottom of the range, and a toast from a blocked order. */
  async function openDetached() {
    const ctx = await h.context({ width: 1100, height: 720 });
    const low = (m: PaperAccounts) => {
      m.mark('CL', LAST);
      m.trade('CL', 'buy', 1, LAST - 2.05);
    };
    const page = await h.open(ctx, '?view=chart&symbol=CL', {
      fixtures: { ...DEMO_FIXTURES, load_history: swingBars(LAST) },
      storage: { ...TIPS_SEEN, [ACCOUNTS_KEY]: paperState(low) },
      label: 'chart-CL',
    });
    await tradeAtLast(page);
    await page.waitForSelector('.posline-widget');
    // An order past the size limit is blocked, and the window says so in a toast.
    for (let i = 0; i < 50; i++) await page.click('button[aria-label="Increase size"]');
    const stage = (await page.locator('.cv-stage').boundingBox())!;
    await page.mouse.click(stage.x + 200, stage.y + 120, { button: 'right' });
    await page.click('.cv-menu .dt-menu-item:text-matches("^Buy ")');
    await page.waitForSelector('.al-toast');
    await frames(page, 10);
    return { ctx, page };
  }

  it('shows its toast clear of the price axis, and its size control clear of the position label', async () => {
    const { ctx, page } = await openDetached();
    await shot(page, 'detached-toast');
    const got = await page.evaluate(() => {
      const r = (sel: string) => document.querySelector(sel)!.getBoundingClientRect();
      const hit = (a: DOMRect, b: DOMRect) =>
        a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const stage = r('.cv-stage');
      const root = document.querySelector<HTMLElement>('.cv')!;
      const axisW = parseFloat(getComputedStyle(root).getPropertyValue('--chart-yaxis-w')) || 64;
      const axis = new DOMRect(stage.right - axisW, stage.top, axisW, stage.height);
      return {
        toastOnAxis: [...document.querySelectorAll('.al-toast')].some((t) => hit(t.getBoundingClientRect(), axis)),
        sizeOnPosition: hit(r('.detached-size'), r('.posline-widget')),
        toastOnPosition: hit(r('.al-toasts'), r('.posline-widget')),
      };
    });
    expect(got).toEqual({ toastOnAxis: false, sizeOnPosition: false, toastOnPosition: false });
    await ctx.close();
  });
});
