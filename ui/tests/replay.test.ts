// Bar replay in a real browser against the fake desktop shell, on demo bars: starting from
// the menu and from a bar picked on the chart, the arrow keys (not while typing in a
// field), the replay account and its hand-back on "Exit"; the real accounts left untouched,
// every order path priced from the replay, a replay kept to its own window, and the compare
// pane following a bar revealed step by step.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { SAVE_THROTTLE_MS } from '../src/trading/paper/sync';
import { DEMO_FIXTURES, openDemoChart, pageTimer, startHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const open = () => openDemoChart(h);

const shown = (page: Page) => page.evaluate(() => window.__lodeCharts?.[0]?.dataList().length ?? 0);

describe('bar replay', () => {
  it('starts at the first bar, steps with the arrows but not inside a field, and Exit hands the account back', async () => {
    const { ctx, page } = await open();
    const full = await shown(page);
    const before = await page.textContent('.acct-tag');
    await page.click('button[data-tour="replay"]');
    await page.click('.rp-menu .ctb-item:text-is("First available bar")');
    await page.waitForSelector('.rp-bar');
    expect(await shown(page)).toBe(1);
    expect(await page.textContent('.acct-tag')).toContain('Replay');
    await page.locator('.cv-surface').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(await shown(page)).toBe(3);
    await page.keyboard.press('Shift+ArrowRight');
    expect(await shown(page)).toBe(13);
    await page.keyboard.press('ArrowLeft');
    expect(await shown(page)).toBe(12);
    expect(await page.getAttribute('.rp-pos', 'title')).toBe(`Bar 12 of ${full}`);
    // Keys typed into the symbol search belong to it.
    await page.click('.topbar input, input[placeholder^="Search"]');
    await page.keyboard.type('ES');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    expect(await shown(page)).toBe(12);
    await page.keyboard.press('Escape');
    await page.click('.rp-exit');
    await page.waitForSelector('.rp-bar', { state: 'detached' });
    await page.waitForFunction((n) => window.__lodeCharts?.[0]?.dataList().length === n, full);
    // The account bar follows the hand-back on its next render, which a loaded machine may delay.
    await page.waitForFunction((b) => document.querySelector('.acct-tag')?.textContent === b, before, {
      timeout: 30_000,
    });
    expect(await page.textContent('.acct-tag')).toBe(before);
    await ctx.close();
  });

  it('starts at a bar picked on the chart; Escape leaves the pick mode', async () => {
    const { ctx, page } = await open();
    const full = await shown(page);
    await page.click('button[data-tour="replay"]');
    await page.click('.rp-menu .ctb-item:text-is("Select bar on chart…")');
    await page.waitForSelector('.rp-pick');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.rp-pick', { state: 'detached' });
    await page.click('button[data-tour="replay"]');
    await page.click('.rp-menu .ctb-item:text-is("Select bar on chart…")');
    const box = await page.locator('.rp-pick').boundingBox();
    if (!box) throw new Error('no pick layer');
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    expect(await page.textContent('.rp-hint')).toMatch(/^Start at .+ · everything after is hidden$/);
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.5);
    await page.waitForSelector('.rp-bar');
    const n = await shown(page);
    expect(n).toBeGreaterThan(1);
    expect(n).toBeLessThan(full);
    await page.click('.rp-play');
    expect(await page.getAttribute('.rp-play', 'title')).toBe('Pause');
    await page.click('button[data-tour="replay"]');
    await page.waitForSelector('.rp-bar', { state: 'detached' });
    await ctx.close();
  });
});

const ACCOUNTS = 'lodestone.accounts:v1';

/** Stored paper accounts, as the program writes them: "Paper" (a buy limit on CL at `limit`) and, when asked, "Second", active. */
function accountsText(opts: { limit?: number; second?: boolean } = {}): string {
  const metas = [{ id: 'acct-paper', name: 'Paper', rules: { startBalance: 100000 }, copy: true }];
  if (opts.second) metas.push({ id: 'acct-second', name: 'Second', rules: { startBalance: 50000 }, copy: false });
  const pending =
    opts.limit === undefined
      ? []
      : [
          {
            id: 'acct-o1',
            accountId: 'acct-paper',
            symbol: 'CL',
            side: 'buy',
            qty: 1,
            price: opts.limit,
            kind: 'limit',
          },
        ];
  return JSON.stringify({
    rev: 1,
    by: 'seed',
    metas,
    activeId: opts.second ? 'acct-second' : 'acct-paper',
    copyMode: false,
    brokers: Object.fromEntries(metas.map((m) => [m.id, { positions: [], realized: [], ledger: [], fees: 0 }])),
    peak: [],
    day: [],
    locked: [],
    trades: [],
    pending,
  });
}

const stored = (page: Page) => page.evaluate((k) => localStorage.getItem(k), ACCOUNTS);

/** The shown replay bars' closes and the newest one-minute (live) close. */
const closes = (page: Page) =>
  page.evaluate(() => {
    const hook = window.__lodeCharts![0];
    const bars = hook.bars();
    return { shown: hook.dataList().map((d) => d.close), live: bars[bars.length - 1].close };
  });

async function startFirst(page: Page) {
  await page.click('button[data-tour="replay"]');
  await page.click('.rp-menu .ctb-item:text-is("First available bar")');
  await page.waitForSelector('.rp-bar');
  await page.locator('.cv-surface').click({ position: { x: 5, y: 5 } });
}

async function stepTo(page: Page, n: number) {
  await page.waitForFunction((k) => window.__lodeCharts?.[0]?.dataList().length === k, n);
}

describe('bar replay and the accounts', () => {
  it('never changes a real account: stepped and exited, the stored accounts are byte-identical', async () => {
    // A resting buy at 1101 in "Paper": the replayed CL bars go below it, the live price (about 1163) does not.
    const before = accountsText({ limit: 1101 });
    const { ctx, page } = await openDemoChart(h, { storage: { [ACCOUNTS]: before } });
    await page.waitForSelector('.tp-side.buy');
    // The accounts are read: the quick-trade box lists the resting buy.
    await page.waitForSelector('.tp-order');
    expect(await stored(page)).toBe(before);
    await startFirst(page);
    for (let i = 0; i < 5; i++) await page.keyboard.press('Shift+ArrowRight');
    await stepTo(page, 51);
    const at50 = await closes(page);
    expect(Math.min(...at50.shown)).toBeLessThan(1101);
    expect(at50.live).toBeGreaterThan(1101);
    await page.click('.rp-exit');
    await page.waitForSelector('.rp-bar', { state: 'detached' });
    await page.waitForFunction(() => document.querySelector('.acct-tag')?.textContent?.startsWith('Paper'));
    expect(await stored(page)).toBe(before);
    expect(await page.textContent('.tp-pos span')).toBe('Flat');
    await ctx.close();
  });

  it('the chart menu decides the kind against the replay bar, and its order fills on replayed bars', async () => {
    const { ctx, page } = await openDemoChart(h);
    await startFirst(page);
    for (let i = 0; i < 5; i++) await page.keyboard.press('Shift+ArrowRight');
    await stepTo(page, 51);
    const at50 = await closes(page);
    const r = at50.shown[50];
    expect(at50.live).toBeGreaterThan(r + 20);
    // Above the replay bar's close (and below the live one) a buy is a stop.
    const box = await page.locator('.cv-surface').boundingBox();
    if (!box) throw new Error('no stage');
    const p = await page.evaluate(() => {
      const hook = window.__lodeCharts![0];
      const last = hook.dataList().at(-1)!;
      return hook.toPixel(last.timestamp, last.close);
    });
    if (!p) throw new Error('no pixel');
    await page.mouse.click(box.x + box.width * 0.45, box.y + p.y - 12, { button: 'right' });
    await page.waitForSelector('.cv-menu');
    const price = Number(await page.locator('.cv-menu').getAttribute('data-price'));
    expect(price).toBeGreaterThan(r);
    const buy = `Buy stop 1 @ ${price.toFixed(2)}`;
    expect(await page.locator('.cv-menu .dt-menu-item').allTextContents()).toContain(buy);
    await page.click(`.cv-menu .dt-menu-item:text-is("${buy}")`);
    await page.waitForSelector('.tp-order');
    await page.keyboard.press('Shift+ArrowRight');
    await stepTo(page, 61);
    // Ten bars passed at once; the first whose high reaches the stop fills it, at the stop,
    // or at its open when it opened past it.
    const passed = await page.evaluate(() => window.__lodeCharts![0].dataList().slice(51, 61));
    const hit = passed.find((b) => b.high >= price);
    if (!hit) throw new Error('no replayed bar reached the stop');
    const fill = hit.open >= price ? hit.open : price;
    await page.waitForFunction(() => document.querySelector('.tp-pos span')?.textContent?.startsWith('+1 @'));
    expect(await page.textContent('.tp-pos span')).toBe(`+1 @ ${fill.toFixed(2)}`);
    expect(await page.$('.tp-order')).toBeNull();
    await ctx.close();
  });

  it('quick trade and the ladder price from the replayed close, not the live book', async () => {
    const { ctx, page } = await openDemoChart(h);
    await page.waitForSelector('.tp-side.buy');
    await startFirst(page);
    for (let i = 0; i < 6; i++) await page.keyboard.press('Shift+ArrowRight');
    await stepTo(page, 61);
    const { shown, live } = await closes(page);
    const c = shown[60];
    expect(live).toBeGreaterThan(c + 20);
    await page
      .waitForFunction(
        (want) => document.querySelector('.tp-side.buy .tp-px')?.textContent === want,
        (c + 0.01).toFixed(2),
        { timeout: 30_000 },
      )
      .catch(() => undefined);
    expect(await page.textContent('.tp-side.buy .tp-px')).toBe((c + 0.01).toFixed(2));
    expect(await page.textContent('.tp-side.sell .tp-px')).toBe((c - 0.01).toFixed(2));
    expect(Math.abs(Number(await page.textContent('.dom-row.mark .dom-price')) - c)).toBeLessThan(1);
    await page.click('.tp-side.buy');
    await page.waitForFunction(() => document.querySelector('.tp-pos span')?.textContent?.startsWith('+1 @'));
    expect(await page.textContent('.tp-pos span')).toBe(`+1 @ ${(c + 0.01).toFixed(2)}`);
    await ctx.close();
  });

  it('belongs to its window: the main window keeps its account while a detached chart replays', async () => {
    const ctx = await h.context();
    const storage = {
      'lodestone.tip.alerts.v1': '1',
      'lodestone.tip.dom.v1': '1',
      [ACCOUNTS]: accountsText({ second: true }),
    };
    const main = await h.open(ctx, '', { fixtures: DEMO_FIXTURES, storage });
    main.setDefaultTimeout(60_000);
    await main.waitForSelector('.acct-tag');
    expect(await main.textContent('.acct-tag')).toContain('Second');
    const chart = await h.open(ctx, '?view=chart&symbol=CL', { fixtures: DEMO_FIXTURES, storage, label: 'chart-CL' });
    chart.setDefaultTimeout(60_000);
    await chart.waitForSelector('.detached .cv[data-symbol="CL"]');
    await chart.waitForFunction(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100);
    await startFirst(chart);
    await chart.keyboard.press('Shift+ArrowRight');
    await stepTo(chart, 11);
    // An order on the replay account is stored by the chart window; the main window reads it.
    const box = await chart.locator('.cv-surface').boundingBox();
    if (!box) throw new Error('no stage');
    await chart.mouse.click(box.x + box.width * 0.45, box.y + box.height * 0.4, { button: 'right' });
    await chart.waitForSelector('.cv-menu');
    await chart.locator('.cv-menu .dt-menu-item', { hasText: /^Buy / }).click();
    // Whatever the order stores, at once or on the throttled store, is stored by then.
    await pageTimer(chart, SAVE_THROTTLE_MS);
    expect(JSON.parse((await stored(main)) ?? '{}').activeId).toBe('acct-second');
    expect(await main.textContent('.acct-tag')).toContain('Second');
    await chart.click('.rp-exit');
    await chart.waitForSelector('.rp-bar', { state: 'detached' });
    await pageTimer(chart, SAVE_THROTTLE_MS);
    expect(JSON.parse((await stored(main)) ?? '{}').activeId).toBe('acct-second');
    expect(await main.textContent('.acct-tag')).toContain('Second');
    await ctx.close();
  });

  it('the compare pane draws the chart own line from the bar as far as the replay revealed it', async () => {
    const { ctx, page } = await openDemoChart(h);
    await page.click('.ctb-btn:text-is("5m")');
    await page.waitForFunction(() => {
      const d = window.__lodeCharts?.[0]?.dataList() ?? [];
      return d.length > 2 && d[1].timestamp - d[0].timestamp === 300_000;
    });
    await page.click('button[title="Compare a symbol"]');
    const field = page.locator('.cmp-menu input[placeholder="Compare symbol…"]');
    await field.fill('ES');
    await field.press('Enter');
    await startFirst(page);
    await page.keyboard.press('Shift+ArrowRight');
    await stepTo(page, 11);
    await page.click('button[title="Step interval — how much of the bar each step reveals"]');
    await page.click('.rp-list .ctb-item:text-is("1m")');
    // One step on: bar 12 with its first minute only.
    await page.click('button[title="Step forward"]');
    await stepTo(page, 12);
    const want = await page.evaluate(() => {
      const hook = window.__lodeCharts![0];
      const d = hook.dataList();
      const minutes = hook.bars();
      const start = d[11].timestamp / 1000;
      const full = minutes.filter((b) => b.time >= start && b.time < start + 300).at(-1)!.close;
      return { shown: (d[11].close / d[0].close - 1) * 100, full: (full / d[0].close - 1) * 100 };
    });
    expect(Math.abs(want.shown - want.full)).toBeGreaterThan(1e-6);
    const own = () =>
      page.evaluate(
        () =>
          (
            (window.__lodeCharts?.[0]?.indicators() ?? []).find((i) => i.paneId === 'compareRS')?.last as {
              s0?: number;
            } | null
          )?.s0,
      );
    await page
      .waitForFunction(
        (w) => {
          const ind = (window.__lodeCharts?.[0]?.indicators() ?? []).find((i) => i.paneId === 'compareRS');
          const s0 = (ind?.last as { s0?: number } | null)?.s0;
          return typeof s0 === 'number' && Math.abs(s0 - w) < 1e-6;
        },
        want.shown,
        { timeout: 30_000 },
      )
      .catch(() => undefined);
    expect(await own()).toBeCloseTo(want.shown, 6);
    await ctx.close();
  });
});
