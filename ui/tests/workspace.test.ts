// The trader's workspace in a real browser: the chart grid with link groups, swaps and
// track resizes, the watchlist's sections, saved layouts, the ticker tape, and a paper
// order on a symbol that no chart shows.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { DEMO_FIXTURES, startHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

type FakeWindow = {
  __fake: {
    calls: Array<{ kind: string; name: string; args: unknown }>;
    invokes(name: string): Array<Record<string, unknown>>;
    push(event: string, payload: unknown): void;
  };
};

async function mainWindow(
  storage: Record<string, string> = {},
  fixtures: Record<string, unknown> = {},
): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context();
  const page = await h.open(ctx, '', {
    storage,
    fixtures: { databento_stream_start: null, latest_bar: null, ...fixtures },
  });
  await page.waitForSelector('.app[data-view="main"] .grid-cell');
  return { ctx, page };
}

const grid = (layout: string, symbols: string[], extra: Record<string, unknown> = {}) =>
  JSON.stringify({
    layout,
    cells: symbols.map((symbol) => ({ symbol })),
    focused: 0,
    groups: symbols.map(() => null),
    slots: symbols.map((_, i) => i),
    ...extra,
  });

const cellSymbols = (page: Page) =>
  page.$$eval('.chart-grid > .grid-cell', (els) =>
    els
      .slice()
      .sort((a, b) => Number((a as HTMLElement).style.order) - Number((b as HTMLElement).style.order))
      .map((e) => e.querySelector('.cv')?.getAttribute('data-symbol')),
  );

async function pickArrangement(page: Page, label: string) {
  await page.click('.grid-btn');
  await page.click(`.grid-opt:has-text("${label}")`);
}

describe('chart grid', () => {
  it('"2 × 2", two linked cells follow a watchlist row', async () => {
    const { ctx, page } = await mainWindow({ 'lodestone.watchlist': JSON.stringify(['ES', 'NQ', 'GC']) });
    await pickArrangement(page, '2 × 2');
    await page.waitForFunction(() => document.querySelectorAll('.grid-cell').length === 4);
    const links = page.locator('.cell-group');
    await links.nth(0).click();
    await links.nth(2).click();
    expect(await links.nth(2).getAttribute('aria-label')).toBe('Link group 1');
    await page.click('.wl-row[data-wlsym="GC"]');
    await page.waitForFunction(() => document.querySelectorAll('.cv[data-symbol="GC"]').length === 2);
    const syms = await cellSymbols(page);
    expect(syms[0]).toBe('GC');
    expect(syms[2]).toBe('GC');
    expect(syms.filter((s) => s === 'GC')).toHaveLength(2);
    await ctx.close();
  });

  it('a swap drag exchanges two cells; a 4-pixel move is a press', async () => {
    const { ctx, page } = await mainWindow({ 'lodestone.grid:v1': grid('2h', ['ES', 'NQ']) });
    const grip = await page.locator('.grid-cell[data-cell="0"] .cell-grip').boundingBox();
    if (!grip) throw new Error('no grip');
    const x = grip.x + grip.width / 2;
    const y = grip.y + grip.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 4, y, { steps: 4 });
    await page.mouse.up();
    expect(await cellSymbols(page)).toEqual(['ES', 'NQ']);
    const other = await page.locator('.grid-cell[data-cell="1"]').boundingBox();
    if (!other) throw new Error('no cell');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(other.x + other.width / 2, other.y + other.height / 2, { steps: 12 });
    await page.mouse.up();
    await page.waitForFunction(
      () => JSON.parse(localStorage.getItem('lodestone.grid:v1') ?? '{}').slots?.join() === '1,0',
    );
    expect(await cellSymbols(page)).toEqual(['NQ', 'ES']);
    await ctx.close();
  });

  it('a divider resizes the columns', async () => {
    const { ctx, page } = await mainWindow({ 'lodestone.grid:v1': grid('2h', ['ES', 'NQ']) });
    const before = await page.locator('.grid-cell[data-cell="0"]').boundingBox();
    const div = await page.locator('.grid-divider-col').boundingBox();
    if (!before || !div) throw new Error('no boxes');
    await page.mouse.move(div.x + 4, div.y + 200);
    await page.mouse.down();
    await page.mouse.move(div.x + 124, div.y + 200, { steps: 6 });
    await page.mouse.up();
    const after = await page.locator('.grid-cell[data-cell="0"]').boundingBox();
    expect(after!.width - before.width).toBeGreaterThan(100);
    await ctx.close();
  });

  // At the window's smallest size (1100 × 700) a 2 × 2 cell is narrow: the header ran under
  // the price axis and pushed DEMO DATA out of sight, and the quick-trade box, wider than its
  // cell, lay over the next cell's legend.
  it('a narrow 2 × 2 keeps each header left of the price axis, DEMO DATA in view and each legend clear of the box', async () => {
    const ctx = await h.context({ width: 1100, height: 700 });
    const page = await h.open(ctx, '', {
      fixtures: DEMO_FIXTURES,
      storage: {
        'lodestone.tip.dom.v1': '1',
        'lodestone.tip.alerts.v1': '1',
        'lodestone.grid:v1': grid('4', ['CL', 'ES', 'NQ', 'GC']),
      },
    });
    page.setDefaultTimeout(60_000);
    await page.waitForFunction(() => (window.__lodeCharts ?? []).length === 4);
    await page.waitForFunction(() => (window.__lodeCharts ?? []).every((c) => c.dataList().length > 0));
    await page.waitForSelector('.trade-slot .trade-panel');
    // Placement follows the box and the headers a frame later: wait until it is still.
    const read = () =>
      page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('.grid-cell .cv')].map((cv) => {
          const r = (e: Element | null) => {
            const b = e!.getBoundingClientRect();
            return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
          };
          const hook = (window.__lodeCharts ?? []).find((c) => c.symbol() === cv.dataset.symbol);
          const axis = parseFloat(getComputedStyle(cv).getPropertyValue('--chart-yaxis-w')) || 64;
          return {
            symbol: cv.dataset.symbol,
            stage: r(cv.querySelector('.cv-stage')),
            axis,
            header: r(cv.querySelector('.cv-header')),
            demo: cv.querySelector('.cv-demo') ? r(cv.querySelector('.cv-demo')) : null,
            legend: hook?.legendAt() ?? null,
          };
        }),
      );
    let last = '';
    await expect
      .poll(
        async () => {
          const now = JSON.stringify(await read());
          const still = now === last;
          last = now;
          return still;
        },
        { timeout: 60_000 },
      )
      .toBe(true);
    const cells: Awaited<ReturnType<typeof read>> = JSON.parse(last);
    const box = await page.locator('.trade-slot .trade-panel').evaluate((e) => e.getBoundingClientRect().toJSON());
    for (const c of cells) {
      const plotRight = c.stage.right - c.axis;
      expect(c.header.right, `${c.symbol} header`).toBeLessThanOrEqual(plotRight);
      expect(c.demo, `${c.symbol} demo mark`).not.toBeNull();
      expect(c.demo!.right, `${c.symbol} demo mark`).toBeLessThanOrEqual(plotRight);
      expect(c.demo!.bottom, `${c.symbol} demo mark`).toBeLessThanOrEqual(c.stage.bottom);
      // Where the box lies over this cell, the legend starts under it.
      const over =
        box.left < c.stage.right && box.right > c.stage.left && box.top < c.stage.bottom && box.bottom > c.stage.top;
      if (over) expect(c.stage.top + c.legend!.top, `${c.symbol} legend`).toBeGreaterThanOrEqual(box.bottom);
    }
    await ctx.close();
  });
});

describe('watchlist', () => {
  it('renames a section and takes a dragged row into it', async () => {
    const { ctx, page } = await mainWindow({ 'lodestone.watchlist': JSON.stringify(['ES', 'NQ', 'AAPL']) });
    await page.waitForSelector('.wl-sec-name:has-text("Stocks")');
    const stocksHead = page.locator('.wl-sec-head', { hasText: 'Stocks' });
    // Escape abandons an edit.
    await stocksHead.locator('.wl-sec-act[title="Rename section"]').click();
    await page.fill('.wl-sec-rename', 'Nope');
    await page.press('.wl-sec-rename', 'Escape');
    await page.waitForSelector('.wl-sec-name:has-text("Stocks")');
    await stocksHead.locator('.wl-sec-act[title="Rename section"]').click();
    await page.fill('.wl-sec-rename', 'Tech');
    await page.press('.wl-sec-rename', 'Enter');
    await page.waitForSelector('.wl-sec-name:has-text("Tech")');
    const row = await page.locator('.wl-row[data-wlsym="NQ"]').boundingBox();
    if (!row) throw new Error('no row');
    await page.mouse.move(row.x + 40, row.y + row.height / 2);
    await page.mouse.down();
    // Lifted after 5 px: the row leaves the list, so the head is measured once it has moved up.
    await page.mouse.move(row.x + 40, row.y + row.height / 2 + 6, { steps: 3 });
    await page.waitForSelector('.wl-ghost');
    const head = await page.locator('.wl-sec-head', { hasText: 'Tech' }).boundingBox();
    if (!head) throw new Error('no head');
    await page.mouse.move(head.x + 40, head.y + head.height / 2, { steps: 12 });
    await page.mouse.up();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.wl.sections') ?? '[]'));
    expect(stored.map((s: { name: string; symbols: string[] }) => [s.name, s.symbols])).toEqual([
      ['Futures', ['ES']],
      ['Tech', ['AAPL', 'NQ']],
    ]);
    // The drag did not also open the row.
    expect(await page.getAttribute('.grid-cell.focused .cv', 'data-symbol')).not.toBe('NQ');
    await ctx.close();
  });
});

describe('layouts', () => {
  it('saves a 2 × 2 layout, goes to Single, and the load brings four cells back after the reload', async () => {
    const { ctx, page } = await mainWindow({ 'lodestone.grid:v1': grid('4', ['ES', 'NQ', 'CL', 'GC']) });
    await page.click('button:has-text("Layouts")');
    await page.fill('[aria-label="New layout name"]', '  Four ');
    await page.press('[aria-label="New layout name"]', 'Enter');
    await page.waitForSelector('.lay-load:has-text("Four")');
    expect(await page.textContent('.lay-meta')).toBe('1/30');
    await page.click('button:has-text("Layouts")');
    await pickArrangement(page, 'Single');
    await page.waitForFunction(() => document.querySelectorAll('.grid-cell').length === 1);
    await page.click('button:has-text("Layouts")');
    await Promise.all([page.waitForEvent('load'), page.click('.lay-load:has-text("Four")')]);
    await page.waitForFunction(() => document.querySelectorAll('.grid-cell').length === 4);
    expect(await cellSymbols(page)).toEqual(['ES', 'NQ', 'CL', 'GC']);
    await ctx.close();
  });
});

describe('ticker tape', () => {
  it.each([
    { n: 12, cls: 'scrolling' },
    { n: 4, cls: 'static' },
  ])('$n symbols: $cls, and nothing moves between its steps', async ({ n, cls }) => {
    const all = ['ES', 'NQ', 'YM', 'RTY', 'CL', 'NG', 'GC', 'SI', 'ZN', '6E', 'AAPL', 'NVDA'];
    const { ctx, page } = await mainWindow({ 'lodestone.watchlist': JSON.stringify(all.slice(0, n)) });
    await page.waitForSelector(`.ticker-tape.${cls}`);
    // No animation runs on the tape: an idle window draws nothing new frame after frame.
    const running = () =>
      page.evaluate(
        () =>
          document.getAnimations().filter((a) => (a.effect as KeyframeEffect | null)?.target?.closest?.('.ticker-tape'))
            .length,
      );
    expect(await running()).toBe(0);
    if (cls === 'scrolling') {
      // It steps left by one item (4 s each with 12 items: a 48 s cycle), the next item at the tape's start.
      const start = () =>
        page.$eval('.tt-track', (k) => {
          const items = [...k.querySelectorAll('.tt-item')];
          const left = k.parentElement!.getBoundingClientRect().left;
          return items.findIndex((i) => Math.abs(i.getBoundingClientRect().left - left) < 1);
        });
      expect(await start()).toBe(0);
      await page.waitForSelector('.tt-track[data-at="1"]', { timeout: 60_000 });
      expect(await start()).toBe(1);
      expect(await running()).toBe(0);
    } else {
      const tape = await page.locator('.ticker-tape').boundingBox();
      const track = await page.locator('.tt-track').boundingBox();
      const gap = track!.x - tape!.x - (tape!.x + tape!.width - (track!.x + track!.width));
      expect(Math.abs(gap)).toBeLessThanOrEqual(2);
    }
    await ctx.close();
  });
});

describe('broker changes', () => {
  it('a broker connection event restarts live subscriptions and makes every loader anew', async () => {
    const { ctx, page } = await mainWindow({
      'lodestone.grid:v1': grid('2h', ['ES', 'NQ']),
      'lodestone.watchlist': JSON.stringify(['ES']),
    });
    // The commands asked from the `from`-th recorded call on: name, symbols, and whether a chart's own load.
    const asked = (from: number) =>
      page.evaluate(
        (f) =>
          (window as unknown as FakeWindow).__fake.calls
            .slice(f)
            .filter((c) => c.kind === 'invoke')
            .map((c) => {
              const a = c.args as { symbol?: string; symbols?: string[]; days?: number };
              return { name: c.name, symbols: a.symbols ?? [a.symbol], chart: a.days !== undefined };
            }),
        from,
      );
    // Whether both charts loaded their history and subscribed their live feed from the `from`-th call on.
    const restarted = async (from: number) => {
      const list = await asked(from);
      const loaded = (s: string) => list.some((c) => c.name === 'load_history' && c.chart && c.symbols.includes(s));
      const streamed = (s: string) => list.some((c) => c.name === 'databento_stream_start' && c.symbols.includes(s));
      return ['ES.v.0', 'NQ.v.0'].every((s) => loaded(s) && streamed(s));
    };
    await expect.poll(() => restarted(0), { timeout: 60_000 }).toBe(true);
    const mark = await page.evaluate(() => (window as unknown as FakeWindow).__fake.calls.length);
    await page.evaluate(() => window.dispatchEvent(new Event('lodestone:broker-conn-changed')));
    await expect.poll(() => restarted(mark), { timeout: 60_000 }).toBe(true);
    await ctx.close();
  });
});

describe('paper orders on symbols no chart shows', () => {
  it('a stored buy limit on ES at 5,000 subscribes ES.v.0 and fills on a trade at 4,999.75', async () => {
    const id = 'acct-page';
    const accounts = {
      rev: 1,
      metas: [{ id, name: 'Paper', rules: { startBalance: 100000 } }],
      activeId: id,
      copyMode: false,
      brokers: { [id]: { positions: [], realized: [], ledger: [], fees: 0 } },
      peak: [],
      day: [],
      locked: [],
      trades: [],
      pending: [{ id: 'o1', accountId: id, symbol: 'ES', side: 'buy', qty: 1, price: 5000, kind: 'limit' }],
    };
    const { ctx, page } = await mainWindow({
      'lodestone.accounts:v1': JSON.stringify(accounts),
      'lodestone.grid:v1': grid('1', ['CL']),
      'lodestone.watchlist': JSON.stringify(['CL', 'GC']),
    });
    await page.waitForFunction(() =>
      (window as unknown as FakeWindow).__fake
        .invokes('databento_stream_start')
        .some((a) => (a.symbols as string[]).includes('ES.v.0')),
    );
    await page.evaluate(() =>
      (window as unknown as FakeWindow).__fake.push('databento-trade', {
        symbol: 'ES.v.0',
        price: 4999.75,
        size: 1,
        time: Math.floor(Date.now() / 1000),
      }),
    );
    await page.waitForFunction(
      () => {
        const s = JSON.parse(localStorage.getItem('lodestone.accounts:v1') ?? '{}');
        const pos = (s.brokers?.['acct-page']?.positions ?? []) as Array<[string, { qty: number; avg: number }]>;
        return s.pending?.length === 0 && pos.some(([sym, p]) => sym === 'ES' && p.qty === 1);
      },
      undefined,
      { timeout: 60_000 },
    );
    await ctx.close();
  });
});
