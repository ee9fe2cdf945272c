// Order entry and the paper accounts in a real browser against the fake desktop shell: the
// depth ladder's click-to-trade, hostile and oversized account files refused on import, and
// a refused Alpaca disconnect shown in its card, and "Cancel all" keeping a brokerage
// position's stop and target.
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO_FIXTURES, startHarness, swingBars, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const STORAGE = { 'lodestone.tip.dom.v1': '1' };
// The chart's source serves its history: the panels have a real price to trade at.
const SERVED = { load_history: swingBars(70) };
const SHOTS = process.env.LODESTONE_PAGE_SHOTS ?? join(tmpdir(), 'lodestone-page-shots');
mkdirSync(SHOTS, { recursive: true });

async function openManager(page: Page) {
  await page.click('.acct-tag');
  await page.click('.acct-menu-act >> text=Manage accounts…');
  await page.waitForSelector('.am-io-btn');
}

/** Chooses a file in the import field, accepting any confirmation; answers the text of the alert that ends the import. */
async function importFile(page: Page, name: string, text: string): Promise<string> {
  const accept = (d: import('playwright-core').Dialog) => void d.accept();
  page.on('dialog', accept);
  const alert = page.waitForEvent('dialog', { predicate: (d) => d.type() === 'alert', timeout: 60_000 });
  await page.setInputFiles('.am-io input[type=file]', {
    name,
    mimeType: 'application/json',
    buffer: Buffer.from(text),
  });
  const message = (await alert).message();
  page.off('dialog', accept);
  return message;
}

describe('depth ladder', () => {
  it('an ask click above the mark works one sell limit, even when double-clicked', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { storage: STORAGE, fixtures: SERVED });
    await page.waitForSelector('.dom-row.mark', { timeout: 30000 });
    const price = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('.dom-row')];
      const i = rows.indexOf(document.querySelector('.dom-row.mark')!);
      const cell = rows[i - 3].querySelector('.dom-askcell') as HTMLElement;
      cell.click();
      cell.click();
      return rows[i - 3].querySelector('.dom-price')!.textContent;
    });
    await page.waitForSelector('.dom-ord');
    expect(await page.$$eval('.dom-ord', (els) => els.map((e) => [e.textContent, (e as HTMLElement).title]))).toEqual([
      ['S 1', `Cancel sell limit 1 @ ${Number(price)}`],
    ]);
    await ctx.close();
  });

  // The ladder scrolls itself after the price; a scrollbar on it came and faded after each
  // such scroll, a strip WebKit repainted at full frame rate while the market moved.
  it('draws no scrollbar on the rows it scrolls itself, and the wheel still scrolls them', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { storage: STORAGE, fixtures: SERVED });
    await page.waitForSelector('.dom-row.mark', { timeout: 30000 });
    // Headless Chromium hides every scrollbar, so the rows' own rule is what shows the fault.
    const before = await page
      .locator('.dom-rows')
      .evaluate((el) => ({ bar: getComputedStyle(el).scrollbarWidth, top: el.scrollTop }));
    expect(before.bar).toBe('none');
    await page.hover('.dom-rows');
    await page.mouse.wheel(0, -600);
    await page.waitForFunction((top) => document.querySelector('.dom-rows')!.scrollTop < top, before.top);
    await ctx.close();
  });

  it('a wheel turn stops following the mark and "Center · " resumes it', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { storage: STORAGE, fixtures: SERVED });
    await page.waitForSelector('.dom-row.mark', { timeout: 30000 });
    expect(await page.$('.dom-center')).toBeNull();
    await page.hover('.dom-rows');
    await page.mouse.wheel(0, -600);
    await page.waitForSelector('.dom-center');
    expect(await page.textContent('.dom-center')).toMatch(/^Center · \d/);
    await page.click('.dom-center');
    await page.waitForSelector('.dom-center', { state: 'detached' });
    await ctx.close();
  });
});

/** The paper account bar's figures by label. */
async function accountFigures(page: Page): Promise<Record<string, string>> {
  return page.$$eval('.acct-cell', (cells) =>
    Object.fromEntries(
      cells.map((c) => [
        c.querySelector('.acct-label')?.textContent ?? '',
        c.querySelector('.acct-val')?.textContent ?? '',
      ]),
    ),
  );
}

/** A round trip from the quick-trade panel: buy at the ask, then flatten at the mark. */
async function buyThenFlatten(page: Page) {
  await page.click('.tp-side.buy');
  await page.waitForSelector('.tp-pos .dom-flat');
  await page.click('.tp-pos .dom-flat');
  await page.waitForSelector('.tp-pos .dom-flat', { state: 'detached' });
}

/** CL at 1100 × 700 while Databento refuses its history: demo bars, and no price to trade at. */
async function openRefused() {
  const ctx = await h.context({ width: 1100, height: 700 });
  const refusal =
    'no history for CL.v.0 (databento entitlement lapsed (requests paused; probing every 10m); next try in 600 s)';
  const page = await h.open(ctx, '', {
    storage: STORAGE,
    fixtures: { ...DEMO_FIXTURES, load_history: { err: refusal } },
  });
  await page.waitForSelector('[data-demo-marker]');
  await page.waitForSelector('.tp-noprice', { timeout: 30000 });
  return { ctx, page };
}

describe('no fill at a demo price', () => {
  it('while the source refuses, the box and ladder offer no price and say why; its price comes with its bars', async () => {
    const { ctx, page } = await openRefused();
    const why = 'the chart shows demo bars until Databento serves CL; demo prices are never traded';
    expect(await page.textContent('.tp-noprice')).toBe(`No price to trade at: ${why}.`);
    expect(
      await page.$$eval('.tp-side', (els) => els.map((e) => [e.textContent, (e as HTMLButtonElement).disabled])),
    ).toEqual([
      ['—SELL', true],
      ['—BUY', true],
    ]);
    expect(await page.textContent('.dom-noprice')).toBe(`No price to trade at: ${why}.`);
    expect(await page.$('.dom-row')).toBeNull();
    // A click on BUY (forced past its disabled state) books nothing.
    await page.click('.tp-side.buy', { force: true });
    expect((await accountFigures(page)).Open).toBe('0');
    expect(await page.textContent('.tp-pos span')).toBe('Flat');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/trade-no-demo-price.png` });

    // The source serves: a trader's Retry brings its bars, and its price is the price.
    await page.evaluate((bars) => {
      (window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.load_history = bars;
    }, swingBars(70));
    await page.click('.cv-header [data-history-retry] button');
    await page.waitForSelector('.tp-noprice', { state: 'detached', timeout: 30000 });
    expect(await page.textContent('.tp-side.buy .tp-px')).toBe('70.01');
    await page.click('.tp-side.buy');
    await page.waitForFunction(() => document.querySelector('.tp-pos span')?.textContent === '+1 @ 70.01');
    await ctx.close();
  });
  it("while the source refuses its history, the source's live trade is the price: the demo bars go and the box trades at it", async () => {
    const { ctx, page } = await openRefused();
    // A trade far from the demo bars' made-up prices: it is judged against nothing made up.
    await page.evaluate(() => {
      const fake = (window as unknown as { __fake: { push: (e: string, x: unknown) => void } }).__fake;
      fake.push('databento-trade', { symbol: 'CL.v.0', price: 3.5, size: 1, time: Date.now() / 1000 });
    });
    await page.waitForSelector('.tp-noprice', { state: 'detached', timeout: 30000 });
    await page.waitForSelector('[data-demo-marker]', { state: 'detached' });
    // The chart draws the real trade alone, not joined to the demo bars.
    await page.waitForFunction(() => {
      const list = window.__lodeCharts?.[0]?.dataList() ?? [];
      return list.length === 1 && list[0].close === 3.5;
    });
    await page.waitForFunction(() => document.querySelector('.tp-side.buy .tp-px')?.textContent === '3.51');
    await page.click('.tp-side.buy');
    await page.waitForFunction(() => document.querySelector('.tp-pos span')?.textContent === '+1 @ 3.51');
    await ctx.close();
  });
});

describe('paper accounts', () => {
  it('a quick-trade buy then Flatten books the round trip in Realized P&L', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { storage: STORAGE, fixtures: SERVED });
    await page.waitForSelector('.tp-side.buy', { timeout: 30000 });
    await page.waitForSelector('.dom-row.mark', { timeout: 30000 });
    expect((await accountFigures(page))['Realized P&L']).toBe('$0.00');
    await buyThenFlatten(page);
    const after = await accountFigures(page);
    expect(after['Realized P&L']).not.toBe('$0.00');
    expect(after.Open).toBe('0');
    await ctx.close();
  });

  it('creates "Apex 50K #1" at $75,000, switches to it, and locks it on a drawdown breach', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { storage: STORAGE, fixtures: SERVED });
    await page.waitForSelector('.dom-row.mark', { timeout: 30000 });
    await openManager(page);
    await page.fill('.am-form input[placeholder="Apex 50K #1"]', 'Apex 50K #1');
    const balance = page.locator('.am-grid label', { hasText: 'Start balance' }).locator('input');
    await balance.fill('$75,000');
    // A drawdown any round trip's spread and fees breach, with flatten-and-lock on.
    await page.locator('.am-grid label', { hasText: 'Trailing drawdown' }).locator('input').fill('1');
    await page.check('.am-form-copy:has-text("Flatten & lock on a daily-loss or drawdown breach") input');
    await page.click('.am-add');
    await page.waitForSelector('.am-row-name:text-is("Apex 50K #1")');
    await page.click('.am-close');
    await page.click('.acct-tag');
    await page.click('.acct-menu-row:has-text("Apex 50K #1")');
    await page.waitForFunction(() => document.querySelector('.acct-tag')?.textContent?.includes('Apex 50K #1'));
    expect((await accountFigures(page)).Balance).toBe('$75,000.00');
    // Buying at the ask already puts the account half a spread down: the breach flattens it.
    await page.click('.tp-side.buy');
    await page.waitForSelector('.rule-chip.rule-breach:text-is("🔒 LOCKED")');
    await page.waitForFunction(() => !document.querySelector('.tp-pos .dom-flat'));
    const gauges = await page.$$eval('.acct-rules .rule-chip', (els) => els.map((e) => e.className));
    expect(gauges.some((c) => c.includes('rule-breach'))).toBe(true);
    await ctx.close();
  });
});

describe('broker account bar', () => {
  it.each([
    [{ kraken_account: { equity: 1250.5, balance: 1200, available_margin: 900, pnl: -12.25 } }, null],
    [
      { kraken_account: { err: 'Kraken Futures returned 401 Unauthorized' } },
      'account unavailable: Kraken Futures returned 401 Unauthorized',
    ],
  ])('shows Kraken rows or the failure (%#)', async (fixtures, failure) => {
    const ctx = await h.context();
    const settings = JSON.stringify({ activeBroker: 'kraken' });
    const page = await h.open(ctx, '', { storage: { ...STORAGE, 'lodestone.settings': settings }, fixtures });
    await page.waitForSelector('.acct-tag:has-text("KRAKEN")', { timeout: 30000 });
    if (failure) {
      await page.waitForSelector('.acct-error');
      expect(await page.textContent('.acct-error')).toBe(failure);
    } else {
      await page.waitForSelector('.acct-cell');
      expect(await accountFigures(page)).toEqual({
        Equity: '$1,250.50',
        Balance: '$1,200.00',
        'Avail margin': '$900.00',
        Unrealized: '-$12.25',
      });
    }
    await ctx.close();
  });
});

describe('account import', () => {
  it('refuses __proto__ members and a 6 MiB copy of a valid export, changing nothing', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { storage: STORAGE, fixtures: SERVED });
    await page.waitForSelector('.acct-tag');
    await openManager(page);
    const valid = await page.evaluate(() => localStorage.getItem('lodestone.accounts:v1') ?? '');
    const before = await page.$$eval('.am-row-name', (e) => e.map((x) => x.textContent));
    const hostile = JSON.stringify({
      metas: [{ id: 'a', name: 'Evil', rules: { startBalance: 1 } }],
    }).replace('{"metas"', '{"__proto__":{"polluted":"yes"},"metas"');
    expect(await importFile(page, 'evil.json', hostile)).toBe('That file is not a valid lodestone accounts backup.');
    expect(await page.evaluate(() => (({}) as Record<string, unknown>).polluted)).toBeUndefined();
    const big = (valid || '{}').replace(/\}\s*$/, `${' '.repeat(6 * 1024 * 1024)}}`);
    expect(await importFile(page, 'big.json', big)).toBe('That file is not a valid lodestone accounts backup.');
    expect(await importFile(page, 'junk.json', 'junk')).toBe('That file is not a valid lodestone accounts backup.');
    expect(await page.$$eval('.am-row-name', (e) => e.map((x) => x.textContent))).toEqual(before);
    await ctx.close();
  });
});

describe('broker picker', () => {
  it('shows a refused Alpaca disconnect and still falls back to paper', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: STORAGE,
      fixtures: { alpaca_connected: true, alpaca_disconnect: { err: 'The keychain is locked' } },
    });
    await page.click('.broker-btn');
    await page.click('.bp-tile[data-broker="alpaca"]');
    await page.click('button:text-is("Disconnect")');
    await page.waitForSelector('.bp-result.fail');
    expect(await page.textContent('.bp-result.fail')).toBe('The keychain is locked');
    expect(await page.isVisible('button:text-is("Use different keys")')).toBe(true);
    const settings = await page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.settings') ?? '{}'));
    expect(settings.activeBroker).toBe('paper');
    await ctx.close();
  });
});

describe('quick-trade "Cancel all" under a brokerage', () => {
  it('Rithmic long 2: the position’s stop and target stay, only the entries are cancelled', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: { ...STORAGE, 'lodestone.settings': JSON.stringify({ activeBroker: 'rithmic' }) },
      fixtures: { ...DEMO_FIXTURES, rithmic_orders_start: null, rithmic_cancel_order: 'ok' },
    });
    await page.waitForSelector('.trade-panel', { timeout: 30000 });
    const symbol = await page.getAttribute('.cv[data-symbol]', 'data-symbol');
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_orders_start')
          .length > 0,
    );
    const contract = `${symbol}Z5`;
    await page.evaluate((s) => {
      const fake = (window as unknown as { __fake: { push(e: string, p: unknown): void } }).__fake;
      fake.push('rithmic-position', { symbol: s, qty: 2, avg: 75, pnl: 0 });
      const o = (basketId: string, side: string, qty: number, price: number, priceType: number, trigger?: number) =>
        fake.push('rithmic-order', {
          basketId,
          symbol: s,
          side,
          qty,
          filled: 0,
          price,
          status: 'open',
          priceType,
          triggerPrice: trigger ?? null,
        });
      o('sl', 'sell', 2, 0, 4, 70);
      o('tp', 'sell', 2, 80, 1);
      o('e1', 'buy', 1, 72, 1);
      o('e2', 'buy', 1, 71, 1);
    }, contract);
    await page.waitForSelector('.tp-order >> nth=3');
    const rows = () =>
      page.$$eval('.tp-order', (els) =>
        els.map((e) => [e.classList.contains('protective'), e.querySelector('.tp-order-tag')?.textContent]),
      );
    expect(await rows()).toEqual([
      [true, 'SL'],
      [true, 'TP'],
      [false, 'limit'],
      [false, 'limit'],
    ]);
    const panel = await page.$('.trade-panel');
    await panel!.screenshot({ path: join(SHOTS, 'quick-trade-rithmic-exits.png') });
    await page.click('.tp-cancel-all');
    await page.waitForFunction(
      () =>
        (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_cancel_order')
          .length >= 2,
    );
    expect(
      await page.evaluate(() =>
        (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_cancel_order'),
      ),
    ).toEqual([{ basketId: 'e1' }, { basketId: 'e2' }]);
    await ctx.close();
  });
});
