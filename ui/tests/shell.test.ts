// The application shell in a real browser: the production build, Debian's chromium and a
// fake desktop shell.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

/** A fresh run of the program: one context, the main window open and the shell shown. */
async function mainWindow(
  opts: { storage?: Record<string, string>; fixtures?: Record<string, unknown>; query?: string } = {},
): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context();
  const page = await h.open(ctx, opts.query ?? '', { storage: opts.storage, fixtures: opts.fixtures });
  await page.waitForSelector('.app[data-view="main"] .rail');
  return { ctx, page };
}

// What the fake shell (fakeBridge.ts) leaves on the page's window: the calls it recorded.
type Recorded = { level: string; message: string; json: string };
type FakeWindow = { __fake: { invokes(name: string): Recorded[]; ops(): string[] } };

const paneOrder = (page: Page) =>
  page.$$eval('.work > [data-pane]', (els) => els.map((e) => (e as HTMLElement).dataset.pane));
const highlighted = (page: Page) =>
  page.$$eval('.rail-btn.active', (els) => els.map((e) => (e as HTMLElement).dataset.rail));
const storedSettings = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.settings') ?? 'null'));
const rail = (page: Page, label: string) => page.click(`.rail-btn[aria-label="${label}"]`);
const box = async (page: Page, sel: string) => {
  const b = await page.locator(sel).boundingBox();
  if (!b) throw new Error(`no box for ${sel}`);
  return b;
};
async function drag(page: Page, sel: string, toX: number, toY?: number) {
  const b = await box(page, sel);
  const x = b.x + b.width / 2;
  const y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(toX, toY ?? y, { steps: 12 });
  await page.mouse.up();
}

describe('frame', () => {
  it('renders the dark frame: top bar, rail with eleven entries, panes in order, bundled Inter', async () => {
    const { ctx, page } = await mainWindow();
    expect(await page.$$eval('.rail-btn', (els) => els.map((e) => e.getAttribute('aria-label')))).toEqual([
      'Watchlist',
      'News',
      'War Room',
      'Desk',
      'Positions',
      'Options',
      'Alerts',
      'Calendar',
      'Notes',
      'Learn',
      'Settings',
    ]);
    expect(await paneOrder(page)).toEqual(['chart', 'dom', 'side']);
    expect(await highlighted(page)).toEqual(['watchlist']);
    const bar = await box(page, '.topbar');
    expect(bar.height).toBe(48);
    const railBox = await box(page, '.rail');
    expect(railBox.width).toBe(48);
    expect(railBox.x + railBox.width).toBe(1440);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(14, 15, 20)');
    await page.evaluate(() => document.fonts.ready);
    expect(await page.evaluate(() => document.fonts.check('600 12px Inter'))).toBe(true);
    expect(await page.textContent('.broker-btn')).toBe('Paper');
    expect(await page.textContent('[data-pill="data"]')).toBe('Sim');
    expect(await page.textContent('[data-pill="ai"]')).toBe('AI off');
    expect(await (await box(page, '[data-pane="side"]')).width).toBe(320);
    await ctx.close();
  });

  it.each([
    ['top', 'rail-top'],
    ['left', 'rail-left'],
  ])('the rail on the %s', async (side, cls) => {
    const { ctx, page } = await mainWindow({
      storage: { 'lodestone.settings': JSON.stringify({ iconRailSide: side }) },
    });
    const r = await box(page, `.rail.${cls}`);
    if (side === 'top') {
      expect(r.y).toBe(48);
      expect(r.width).toBe(1440);
      expect((await box(page, '.work')).width).toBe(1440);
    } else {
      expect(r.x).toBe(0);
      expect(await page.$eval('.main', (m) => m.firstElementChild?.classList.contains('rail'))).toBe(true);
    }
    await ctx.close();
  });

  it.each([
    ['?view=chart&symbol=ES', 'chart', 'ES'],
    ['?view=editor', 'editor', null],
    ['?view=other', 'main', null],
  ])('%s routes to the %s view', async (query, view, symbol) => {
    const ctx = await h.context();
    const page = await h.open(ctx, query);
    await page.waitForSelector(`[data-view="${view}"]`);
    if (symbol) expect(await page.getAttribute('[data-view="chart"]', 'data-symbol')).toBe(symbol);
    if (view !== 'main') expect(await page.$('.rail')).toBeNull();
    await ctx.close();
  });

  it('a view module that cannot load shows the boot-failure block', async () => {
    const ctx = await h.context();
    await ctx.route(/\/assets\/DetachedEditor-[^/]+\.js$/, (r) => r.fulfill({ status: 404, body: '' }));
    const page = await h.open(ctx, '?view=editor');
    await page.waitForSelector('[data-boot-failed]');
    expect(await page.textContent('[data-boot-failed]')).toBe(
      'lodestone could not start. Reopen the app; if it persists, reinstall (your settings are backed up on disk).',
    );
    await ctx.close();
  });
});

describe('rail and navigation', () => {
  it('side tabs collapse and reopen; pages switch the main area', async () => {
    const { ctx, page } = await mainWindow();
    await rail(page, 'Alerts');
    expect(await highlighted(page)).toEqual(['alerts']);
    await rail(page, 'Alerts');
    expect(await highlighted(page)).toEqual([]);
    expect(await paneOrder(page)).toEqual(['chart', 'dom']);
    await rail(page, 'Alerts');
    expect(await paneOrder(page)).toEqual(['chart', 'dom', 'side']);
    await rail(page, 'Alerts');
    await rail(page, 'Desk');
    expect(await highlighted(page)).toEqual(['desk']);
    await page.waitForSelector('[data-page="desk"]');
    expect(await page.$('.tb-text-btn[title="Toggle DOM panel"]')).toBeNull();
    await rail(page, 'News');
    expect(await paneOrder(page)).toEqual(['chart', 'dom', 'side']);
    expect(await page.getAttribute('.side-content', 'data-tab')).toBe('news');
    expect(await page.evaluate(() => localStorage.getItem('lodestone.side.collapsed'))).toBe('0');
    await ctx.close();
  });

  it('settings opens from the rail and the status button; Escape closes layers', async () => {
    const { ctx, page } = await mainWindow();
    await rail(page, 'Settings');
    await page.waitForSelector('[role="dialog"][aria-label="Settings"]');
    expect(await highlighted(page)).toEqual(['settings']);
    await page.keyboard.press('Escape');
    expect(await page.$('[role="dialog"]')).toBeNull();
    expect(await highlighted(page)).toEqual(['watchlist']);
    await page.click('.status-btn');
    await page.waitForSelector('[role="dialog"][aria-label="Settings"]');
    await page.keyboard.press('Escape');
    await page.click('.broker-btn');
    await page.waitForSelector('[role="dialog"][aria-label="Trade with your broker"]');
    await page.keyboard.press('Escape');
    expect(await page.$('[role="dialog"]')).toBeNull();
    await ctx.close();
  });

  it('document events: show-news keeps a collapsed panel collapsed; open-learn opens it', async () => {
    const { ctx, page } = await mainWindow({ storage: { 'lodestone.side.collapsed': '1' } });
    expect(await paneOrder(page)).toEqual(['chart', 'dom']);
    await page.evaluate(() => window.dispatchEvent(new Event('lodestone:show-news')));
    expect(await paneOrder(page)).toEqual(['chart', 'dom']);
    await page.evaluate(() => window.dispatchEvent(new Event('lodestone:open-learn')));
    await page.waitForSelector('.side-content[data-tab="learn"]');
    expect(await highlighted(page)).toEqual(['learn']);
    await ctx.close();
  });

  it('the DOM toggle hides the ladder and remembers it', async () => {
    const { ctx, page } = await mainWindow();
    await page.click('.tb-text-btn[title="Toggle DOM panel"]');
    expect(await paneOrder(page)).toEqual(['chart', 'side']);
    expect(await page.evaluate(() => localStorage.getItem('lodestone.showdom'))).toBe('0');
    await ctx.close();
  });

  it('a tip: "Got it" stores its key; "More in Learn" opens the guide', async () => {
    const { ctx, page } = await mainWindow();
    await page.click('[data-tip="lodestone.tip.dom.v1"] >> text=Got it');
    expect(await page.$('[data-tip="lodestone.tip.dom.v1"]')).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem('lodestone.tip.dom.v1'))).toBe('1');
    await rail(page, 'News');
    await page.click('[data-tip="lodestone.tip.news.v1"] >> text=More in Learn');
    await page.waitForSelector('.side-content[data-tab="learn"]');
    expect(await page.evaluate(() => localStorage.getItem('lodestone.tip.news.v1'))).toBe('1');
    await ctx.close();
  });

  it('the ten lazy pages are fetched in the background after 2.5 s', async () => {
    const lazy = [
      'WarRoom',
      'Desk',
      'OptionsPage',
      'PerformancePage',
      'PositionsPanel',
      'PaperLedger',
      'Tracker',
      'CalendarPanel',
      'Notes',
      'Learn',
    ];
    const ctx = await h.context();
    // Room for every fetch of the page in its resource timeline (the default keeps 250).
    await ctx.addInitScript(() => performance.setResourceTimingBufferSize(10_000));
    const page = await h.open(ctx);
    await page.waitForSelector('.rail');
    // When each module fetch began, in ms after the page's navigation began: the page's own
    // record, so a slow machine shifts every time later and can never make one look early.
    const started = () =>
      page.evaluate(() =>
        Object.fromEntries(
          performance
            .getEntriesByType('resource')
            .map((e) => [/\/assets\/([A-Za-z]+)-[^/]+\.js$/.exec(new URL(e.name).pathname)?.[1], e.startTime])
            .filter(([name]) => name !== undefined),
        ),
      );
    await expect
      .poll(async () => Object.keys(await started()), { timeout: 60_000 })
      .toEqual(expect.arrayContaining(lazy));
    const at = await started();
    for (const n of lazy) expect(at[n], n).toBeGreaterThanOrEqual(2500);
    await ctx.close();
  });
});

describe('panes', () => {
  it('dragging the side panel over the chart’s left half gives side, chart, dom and saves it', async () => {
    const { ctx, page } = await mainWindow();
    const chart = await box(page, '[data-pane="chart"]');
    await drag(page, '[data-pane="side"] .grip', chart.x + chart.width / 4);
    expect(await paneOrder(page)).toEqual(['side', 'chart', 'dom']);
    expect((await storedSettings(page)).paneOrder).toEqual(['side', 'chart', 'dom']);
    expect(await page.getAttribute('[data-pane="side"]', 'class')).toContain('side-left');
    await ctx.close();
  });

  it('with the ladder hidden the side panel moves to the far left and the ladder keeps its place', async () => {
    const { ctx, page } = await mainWindow({ storage: { 'lodestone.showdom': '0' } });
    await drag(page, '[data-pane="side"] .grip', 5);
    expect((await storedSettings(page)).paneOrder).toEqual(['side', 'chart', 'dom']);
    await ctx.close();
  });

  it('a move under 5 px reorders nothing and saves nothing', async () => {
    const { ctx, page } = await mainWindow();
    const g = await box(page, '[data-pane="side"] .grip');
    await drag(page, '[data-pane="side"] .grip', g.x + g.width / 2 - 4);
    expect(await paneOrder(page)).toEqual(['chart', 'dom', 'side']);
    expect(await storedSettings(page)).toBeNull();
    await ctx.close();
  });

  it('a stored side width out of range falls back to 320; resizing stays within 220 to 560', async () => {
    const { ctx, page } = await mainWindow({ storage: { 'lodestone.side.width': '700' } });
    expect((await box(page, '[data-pane="side"]')).width).toBe(320);
    await drag(page, '[data-pane="side"] .resize-handle', 100);
    expect((await box(page, '[data-pane="side"]')).width).toBe(560);
    expect(await page.evaluate(() => localStorage.getItem('lodestone.side.width'))).toBe('560');
    await drag(page, '[data-pane="side"] .resize-handle', 1400);
    expect((await box(page, '[data-pane="side"]')).width).toBe(220);
    await ctx.close();
  });
});

describe('failures stay in their place', () => {
  const throwing = 'export default function Broken() { throw new Error("boom"); }';

  it('a throwing page shows the crash text while the rest works, and the error is logged', async () => {
    const ctx = await h.context();
    await ctx.route(/\/assets\/WarRoom-[^/]+\.js$/, (r) =>
      r.fulfill({ contentType: 'text/javascript', body: throwing }),
    );
    const page = await h.open(ctx);
    await page.waitForSelector('.rail');
    await rail(page, 'War Room');
    await page.waitForSelector('.panel-crash');
    expect(await page.textContent('.panel-crash')).toBe('This panel crashed: boom. The rest of the app is unaffected.');
    await rail(page, 'Watchlist');
    expect(await paneOrder(page)).toEqual(['chart', 'dom', 'side']);
    const logged = await page.evaluate(() => (window as unknown as FakeWindow).__fake.invokes('log_event'));
    expect(
      logged.some(
        (a: { level: string; message: string }) => a.level === 'error' && a.message.startsWith('panel crashed:'),
      ),
    ).toBe(true);
    await ctx.close();
  });

  it.each([
    ['a side tab', /\/assets\/Notes-[^/]+\.js$/, 'Notes'],
    ['the chart workspace', /\/assets\/ChartGrid-[^/]+\.js$/, null],
  ])('%s that throws keeps the shell working', async (_n, pattern, tab) => {
    const ctx = await h.context();
    await ctx.route(pattern, (r) => r.fulfill({ contentType: 'text/javascript', body: throwing }));
    const page = await h.open(ctx);
    await page.waitForSelector('.rail');
    if (tab) await rail(page, tab);
    await page.waitForSelector('.panel-crash');
    expect(await page.$$('.panel-crash')).toHaveLength(1);
    await rail(page, 'Desk');
    await page.waitForSelector('[data-page="desk"] .desk');
    await ctx.close();
  });
});

describe('desktop shell', () => {
  it('window controls reach the bridge; the maximise button follows the window state', async () => {
    const { ctx, page } = await mainWindow();
    await page.click('.winctl [aria-label="Minimize"]');
    await page.click('.winctl [aria-label="Maximize"]');
    await page.waitForSelector('.winctl [aria-label="Restore"]');
    await page.click('.winctl [aria-label="Restore"]');
    await page.waitForSelector('.winctl [aria-label="Maximize"]');
    await page.click('.winctl [aria-label="Close"]');
    const ops = await page.evaluate(() => (window as unknown as FakeWindow).__fake.ops());
    expect(ops.filter((o: string) => o !== 'isMaximized' && o !== 'updaterCheck')).toEqual([
      'minimize',
      'toggleMaximize',
      'toggleMaximize',
      'close',
    ]);
    await ctx.close();
  });

  it('outside the desktop shell there are no window controls and no backend calls', async () => {
    const ctx = await h.context();
    const page = await ctx.newPage();
    await page.goto(`${h.origin}/index.html`);
    // A fresh page first asks for data keys; skipping leads to the shell.
    await page.getByText('Skip for now, use demo data →').click();
    await page.waitForSelector('.rail');
    expect(await page.$('.winctl')).toBeNull();
    expect(await page.getAttribute('.app', 'data-shell')).toBe('plain');
    await ctx.close();
  });

  it('console.error reaches log_event as an error record', async () => {
    const { ctx, page } = await mainWindow();
    await page.evaluate(() => console.error('probe'));
    await page.waitForFunction(
      () =>
        (window as unknown as FakeWindow).__fake
          .invokes('log_event')
          .some((a: Recorded) => a.message.startsWith('probe')),
      null,
      { polling: 100 },
    );
    const rec = await page.evaluate(() =>
      (window as unknown as FakeWindow).__fake
        .invokes('log_event')
        .find((a: Recorded) => a.message.startsWith('probe')),
    );
    expect(rec?.level).toBe('error');
    await ctx.close();
  });

  it('a wiped store is restored from the backup before the shell shows, then mirrored', async () => {
    const backup = JSON.stringify({
      'lodestone.settings': JSON.stringify({ iconRailSide: 'left' }),
      'lodestone.hist.ES.v.0': '[]',
    });
    const { ctx, page } = await mainWindow({ fixtures: { read_config_backup: backup } });
    await page.waitForSelector('.rail.rail-left');
    expect(await page.evaluate(() => localStorage.getItem('lodestone.hist.ES.v.0'))).toBeNull();
    await page.waitForFunction(
      () => (window as unknown as FakeWindow).__fake.invokes('save_config_backup').length > 0,
      null,
      { polling: 100 },
    );
    const saved = await page.evaluate(
      () => (window as unknown as FakeWindow).__fake.invokes('save_config_backup')[0].json,
    );
    expect(Object.keys(JSON.parse(saved))).toContain('lodestone.settings');
    const warned = await page.evaluate(() =>
      (window as unknown as FakeWindow).__fake.invokes('log_event').map((a: Recorded) => a.message),
    );
    expect(warned).toContain('config: store was wiped — restored 1 keys from the on-disk backup');
    await ctx.close();
  });

  it('"Replace backup" asks first, naming what goes, and the backup replaced is kept by the backend', async () => {
    const keys = [
      'lodestone.settings',
      'lodestone.accounts:v1',
      'lodestone.alerts',
      'lodestone.layouts',
      'lodestone.hotkeys',
      'lodestone.risk',
      'lodestone.tour.seen.v1',
      'lodestone.tip.positions.v1',
      'lodestone.tip.notes.v1',
      'lodestone.watchlist',
      'lodestone.journal.v1',
    ];
    const backup = JSON.stringify(Object.fromEntries(keys.map((k) => [k, '1'])));
    const { ctx, page } = await mainWindow({
      storage: { 'lodestone.settings': '{}', 'lodestone.tour.seen.v1': '1' },
      fixtures: { read_config_backup: backup },
    });
    await page.waitForSelector('.backup-held');
    await page.getByRole('button', { name: 'Replace backup' }).click();
    await page.waitForSelector('.backup-asking');
    const asked = await page.textContent('.backup-asking .backup-text');
    expect(asked).toMatch(
      /^Replace the settings backup on disk with what this window holds now\? \d+ saved items this window does not have will go from it, among them the paper accounts, the journal notes and the price alerts\. The backup as it is now is kept beside it as a numbered copy\.$/,
    );
    if (process.env.LODESTONE_PAGE_SHOTS)
      await page.screenshot({ path: `${process.env.LODESTONE_PAGE_SHOTS}/replace-backup-confirm.png` });
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.waitForSelector('.backup-asking', { state: 'detached' });
    expect(await page.evaluate(() => (window as unknown as FakeWindow).__fake.invokes('save_config_backup'))).toEqual(
      [],
    );
    await page.getByRole('button', { name: 'Replace backup' }).click();
    await page.locator('.backup-asking').getByRole('button', { name: 'Replace backup' }).click();
    await page.waitForSelector('.backup-notice', { state: 'detached' });
    const saved = await page.evaluate(() => (window as unknown as FakeWindow).__fake.invokes('save_config_backup'));
    expect(saved).toHaveLength(1);
    expect((saved[0] as unknown as { keepReplaced: boolean }).keepReplaced).toBe(true);
    await ctx.close();
  });

  it('two windows: a broker switched in one is never undone by a save in the other', async () => {
    const { ctx, page: a } = await mainWindow();
    const b = await h.open(ctx, '');
    await b.waitForSelector('.rail');
    // Window B switches the broker (as the broker picker will, through the settings store).
    await b.evaluate(() => {
      const s = JSON.parse(localStorage.getItem('lodestone.settings') ?? '{}');
      localStorage.setItem('lodestone.settings', JSON.stringify({ ...s, activeBroker: 'rithmic' }));
    });
    await a.bringToFront();
    await a.waitForFunction(() => document.querySelector('.broker-btn')?.textContent === 'Rithmic', null, {
      polling: 100,
    });
    // Window A then saves a change of its own.
    const chart = await box(a, '[data-pane="chart"]');
    await drag(a, '[data-pane="side"] .grip', chart.x + 20);
    const s = await storedSettings(a);
    expect(s.activeBroker).toBe('rithmic');
    expect(s.paneOrder).toEqual(['side', 'chart', 'dom']);
    await ctx.close();
  });
});
