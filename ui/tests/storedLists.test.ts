// The lists a trader made, in a real browser against the fake desktop shell on demo bars:
// a stray byte costs no whole entry, damaged text is never written over before its copy is
// stored, a full storage gives up the program's own caches first and says what it could not
// keep, and two windows or two charts adding at the same moment both keep theirs.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_FIXTURES, openDemoChart, startHarness, storedAlert as alert, type Harness } from './harness';

const SHOTS = process.env.LODESTONE_PAGE_SHOTS ?? join(tmpdir(), 'lodestone-page-shots');
const ALERTS = 'lodestone.alerts';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

/** The alert list text with a stray control byte after its `n`th alert. */
function strayByteAfter(n: number, count: number): string {
  const text = JSON.stringify(Array.from({ length: count }, (_, i) => alert(i + 1)));
  const cut = text.indexOf(`},{"id":"al_x_${n + 1}"`) + 1;
  return `${text.slice(0, cut)}\u0001${text.slice(cut)}`;
}

const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);
const storedAlerts = async (page: Page) => JSON.parse((await stored(page, ALERTS)) ?? '[]') as { id: string }[];

/**
 * Fills local storage with `keyOf(i)` entries of `body(size)` until it refuses, leaving
 * about `leave` characters free; answers how many entries it wrote.
 */
function fillStorage(page: Page, leave: number, prefix: string, cacheShaped: boolean): Promise<number> {
  return page.evaluate(
    ({ leave, prefix, cacheShaped }) => {
      const body = (n: number) =>
        cacheShaped ? `{"source":"databento","candles":[[0,1,1,1,1,${'1'.repeat(Math.max(1, n))}]]}` : 'x'.repeat(n);
      localStorage.setItem('test.pad', 'x'.repeat(leave));
      let size = 1 << 18;
      let i = 0;
      while (size >= 16) {
        try {
          localStorage.setItem(`${prefix}${i}`, body(size));
          i++;
        } catch {
          size = Math.floor(size / 2);
        }
      }
      localStorage.removeItem('test.pad');
      return i;
    },
    { leave, prefix, cacheShaped },
  );
}

async function openAlerts(page: Page) {
  await page.click('.rail-btn[aria-label="Alerts"]');
  await page.waitForSelector('.al-meta');
}

const toastTexts = (page: Page) => page.locator('.al-toast-sub').allTextContents();

describe('a stray byte in a stored list', () => {
  it.each([
    [5, 2],
    [10_000, 10],
  ])('of %i alerts, after alert %i, costs no alert', async (count, after) => {
    const damaged = strayByteAfter(after, count);
    const { ctx, page } = await openDemoChart(h, { storage: { [ALERTS]: damaged } });
    await openAlerts(page);
    expect(await page.textContent('.al-meta')).toContain(`${count}/∞ alerts`);
    await page.waitForSelector('.al-toast');
    expect(await toastTexts(page)).toContain(
      `Part of "${ALERTS}" could not be read. What could be read is kept; the stored text was copied aside as "${ALERTS}.corrupt" (numbered after any earlier copy).`,
    );
    expect(await stored(page, `${ALERTS}.corrupt`)).toBe(damaged);
    expect(await storedAlerts(page)).toHaveLength(count);
    await ctx.close();
  });
});

describe('damaged alerts whose copy does not fit', () => {
  it('are left in place, said so, and not written over by a new alert', async () => {
    const { ctx, page } = await openDemoChart(h);
    const damaged = strayByteAfter(3, 300);
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [ALERTS, damaged]);
    await fillStorage(page, 2_000, 'test.filler.', false);
    await page.reload();
    await page.waitForSelector('.cv[data-symbol="CL"]');
    await openAlerts(page);
    expect(await page.textContent('.al-meta')).toContain('300/∞ alerts');
    await page.waitForSelector('.al-toast');
    expect(await toastTexts(page)).toContain(
      `Part of "${ALERTS}" could not be read. What could be read is shown. The storage is full, so the stored text could not be copied aside: it is left as it was, and changes to it are not saved until there is room.`,
    );
    expect(await stored(page, ALERTS)).toBe(damaged);
    expect(await stored(page, `${ALERTS}.corrupt`)).toBeNull();

    // A new alert fits, but would write over the only copy of the damaged text.
    await page.fill('input[aria-label="New alert price"]', '99');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.al-row.unsaved .al-badge.unsaved');
    await page.waitForSelector('.al-toast-title:text-is("Not saved")');
    expect(await stored(page, ALERTS)).toBe(damaged);
    await page.screenshot({ path: join(SHOTS, 'damaged-alerts-left-in-place.png') });
    await ctx.close();
  });
});

describe('a damaged indicator list too large to copy', () => {
  it('is left in place, and the notice says so', async () => {
    const entry = (i: number) => ({
      id: `ind_${i + 1}`,
      name: `MA ${'x'.repeat(40)}`,
      kind: 'builtin',
      source: '',
      visible: false,
      slot: i,
      builtin: { native: 'MA', overlay: true, params: [5, 10] },
    });
    const big = JSON.stringify(Array.from({ length: 20_000 }, (_, i) => entry(i)));
    expect(big.length).toBeGreaterThan(2_900_000);
    const { ctx, page } = await openDemoChart(h, { storage: { 'lodestone.indicators': big } });
    await page.waitForSelector('.al-toast');
    expect(await toastTexts(page)).toContain(
      'Part of "lodestone.indicators" could not be read. What could be read is shown. The storage is full, so the stored text could not be copied aside: it is left as it was, and changes to it are not saved until there is room.',
    );
    expect(await page.evaluate(() => localStorage.getItem('lodestone.indicators')?.length)).toBe(big.length);
    expect(await stored(page, 'lodestone.indicators.corrupt')).toBeNull();
    await ctx.close();
  });
});

describe('a full storage', () => {
  it("gives up the program's bar caches, oldest first, for a new alert", async () => {
    const { ctx, page } = await openDemoChart(h);
    const caches = await fillStorage(page, 0, 'lodestone.hist.T', true);
    expect(caches).toBeGreaterThanOrEqual(20);
    await openAlerts(page);
    await page.click('.al-atmkt');
    await page.waitForSelector('.al-row');
    const after = await storedAlerts(page);
    expect(after).toHaveLength(1);
    const left = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('lodestone.hist.')));
    expect(left.length).toBeLessThan(caches);
    expect(await page.locator('.al-row.unsaved').count()).toBe(0);

    await page.reload();
    await page.waitForSelector('.cv[data-symbol="CL"]');
    await openAlerts(page);
    expect(await page.locator('.al-row').count()).toBe(1);
    await ctx.close();
  });

  it('shows a new alert as not saved, and says so, when nothing of ours can make room', async () => {
    const { ctx, page } = await openDemoChart(h);
    await fillStorage(page, 0, 'test.filler.', false);
    await openAlerts(page);
    await page.click('.al-atmkt');
    await page.waitForSelector('.al-row.unsaved');
    expect(await page.textContent('.al-row.unsaved .al-badge.unsaved')).toBe('Not saved');
    await page.waitForSelector('.al-toast-title:text-is("Not saved")');
    expect(await toastTexts(page)).toContain(
      `The change to "${ALERTS}" was not saved: the storage is full. The change holds in this window until it closes.`,
    );
    expect(await stored(page, ALERTS)).toBeNull();
    await page.screenshot({ path: join(SHOTS, 'alert-not-saved.png') });
    await ctx.close();
  });
});

/** What a window does at the common moment: the Alerts panel's "Add", or the chart menu's "Set alert at". */
type Act = 'panel-add' | 'menu-alert';

/**
 * Runs each page's act at the same wall-clock millisecond: each page waits on its own timers
 * until shortly before it, then spins to it.
 */
async function atOnce(acts: [Page, Act][]): Promise<void> {
  const at = Date.now() + 400;
  await Promise.all(
    acts.map(([page, act]) =>
      page.evaluate(
        ({ t, act }) =>
          new Promise<void>((done) => {
            const target =
              act === 'panel-add'
                ? document.querySelector<HTMLElement>('.al-add button')
                : [...document.querySelectorAll<HTMLElement>('.cv-menu .dt-menu-item')].find((e) =>
                    e.textContent?.startsWith('Set alert at'),
                  );
            setTimeout(
              () => {
                while (Date.now() < t);
                target?.click();
                done();
              },
              Math.max(0, t - Date.now() - 30),
            );
          }),
        { t: at, act },
      ),
    ),
  );
}

describe('two windows adding at the same moment', () => {
  it('keep every alert: the main panel and a detached NQ chart, ten rounds', async () => {
    const { ctx, page: main } = await openDemoChart(h);
    const nq = await h.open(ctx, '?view=chart&symbol=NQ', { fixtures: DEMO_FIXTURES });
    nq.setDefaultTimeout(60_000);
    await nq.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
    await openAlerts(main);
    const box = (await nq.locator('.cv').first().boundingBox())!;
    for (let round = 1; round <= 10; round++) {
      await main.fill('input[aria-label="New alert price"]', String(50 + round));
      await nq.mouse.click(box.x + box.width * 0.4, box.y + box.height * 0.4, { button: 'right' });
      await nq.waitForSelector('.cv-menu');
      await atOnce([
        [main, 'panel-add'],
        [nq, 'menu-alert'],
      ]);
      await main.waitForFunction(
        (n) => JSON.parse(localStorage.getItem('lodestone.alerts') ?? '[]').length === n,
        2 * round,
        { timeout: 10_000 },
      );
    }
    // Every window ends with all of them: the panel lists them, the other window holds them.
    await main.waitForFunction(() => document.querySelector('.al-meta')?.textContent?.includes('20/∞'));
    const inNq = await nq.evaluate(() => JSON.parse(localStorage.getItem('lodestone.alerts') ?? '[]').length);
    expect(inNq).toBe(20);
    const symbols = (await storedAlerts(main)).map((a) => (a as unknown as { symbol: string }).symbol);
    expect(symbols.filter((s) => s === 'NQ')).toHaveLength(10);
    await ctx.close();
  });
});

describe('intervals across charts', () => {
  const grid = JSON.stringify({
    layout: '2h',
    cells: [{ symbol: 'ES' }, { symbol: 'NQ' }],
    focused: 0,
    groups: [null, null],
    slots: [0, 1],
  });

  /** Focuses a chart of the grid and acts in its interval menu (the grid shows the focused chart's toolbar). */
  async function inCell(page: Page, cell: number, act: (menu: string) => Promise<void>) {
    const box = (await page.locator(`.grid-cell[data-cell="${cell}"] .cv`).boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForSelector(`.grid-cell.focused[data-cell="${cell}"]`);
    await page.click('button[title="All intervals"]');
    await act('.ctb-tf-menu');
    if (await page.locator('.ctb-tf-menu').count()) await page.click('button[title="All intervals"]');
  }

  async function addCustom(page: Page, cell: number, text: string) {
    await inCell(page, cell, async (menu) => {
      await page.fill(`${menu} input[aria-label="Custom interval"]`, text);
      await page.keyboard.press('Enter');
    });
  }

  async function pin(page: Page, cell: number, label: string) {
    await inCell(page, cell, async (menu) => {
      await page.click(`${menu} .ctb-row:has(.ctb-row-main:text-is("${label}")) .ctb-star`);
    });
  }

  it('custom and pinned intervals made in two charts of a grid are all kept', async () => {
    const ctx: BrowserContext = await h.context();
    const page = await h.open(ctx, '', {
      fixtures: DEMO_FIXTURES,
      storage: { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1', 'lodestone.grid:v1': grid },
    });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.grid-cell[data-cell="1"] .cv');
    await addCustom(page, 0, '7');
    await addCustom(page, 1, '13');
    await pin(page, 0, '2 minutes');
    await pin(page, 1, '3 minutes');
    expect(JSON.parse((await stored(page, 'lodestone.chart.custom')) ?? '[]')).toEqual([7, 13]);
    const favs = JSON.parse((await stored(page, 'lodestone.chart.favs')) ?? '[]') as string[];
    expect(favs).toEqual(expect.arrayContaining(['m2', 'm3']));

    await page.reload();
    await page.waitForSelector('.grid-cell[data-cell="1"] .cv');
    const pins = await page.locator('.ctb-pins .ctb-btn').allTextContents();
    expect(pins).toEqual(expect.arrayContaining(['2m', '3m']));
    await page.click('button[title="All intervals"]');
    const texts = await page.locator('.ctb-tf-menu .ctb-row-main').allTextContents();
    expect(texts).toEqual(expect.arrayContaining(['7 minutes', '13 minutes']));
    await ctx.close();
  });
});
