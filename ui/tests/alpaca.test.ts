// The Alpaca positions page, its order review and the quote badge in a real browser against
// the fake desktop shell, in paper and in live mode.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';

type Fake = { __fake: { invokes: (name: string) => unknown[]; fixtures: Record<string, unknown> } };
const SHOTS = process.env.LODESTONE_PAGE_SHOTS;

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const STORAGE = {
  'lodestone.tip.dom.v1': '1',
  'lodestone.tip.positions.v1': '1',
  'lodestone.active': 'AAPL',
  'lodestone.settings': JSON.stringify({ activeBroker: 'alpaca', showQuoteBadge: true }),
};

const fixtures = (paperMode: boolean) => ({
  alpaca_connected: true,
  alpaca_status: { paper_connected: true, live_connected: true, paper_mode: paperMode },
  alpaca_account: { equity: 100250.5, cash: 50000.25, buying_power: 200500.5, paper: paperMode },
  alpaca_positions: [
    {
      symbol: 'AAPL',
      qty: 12,
      side: 'long',
      avg_entry: 186.25,
      current_price: 187.5,
      unrealized_pl: 15,
      unrealized_plpc: 0.0067,
    },
  ],
  alpaca_orders: [
    { id: 'o1', symbol: 'MSFT', side: 'sell', qty: 2, order_type: 'limit', limit_price: 420.5, status: 'new' },
  ],
  alpaca_quote: { symbol: 'AAPL', last: 187.5, change: -1.2, change_pct: -0.64, bid: 187.4, ask: 187.6 },
  alpaca_place_order: { id: 'n1', symbol: 'AAPL', side: 'buy', qty: 1, status: 'accepted' },
});

async function openPositions(paperMode: boolean) {
  const ctx = await h.context();
  const page = await h.open(ctx, '', { fixtures: fixtures(paperMode), storage: STORAGE });
  const badge = await page.waitForSelector('.quote-badge', { timeout: 30000 });
  const badgeText = await badge.textContent();
  await page.click('.rail-btn[data-rail="positions"]');
  await page.waitForSelector('.apos-table');
  await page.waitForSelector('.apos-est span');
  return { ctx, page, badgeText };
}

describe('Alpaca positions page', () => {
  it('paper: the badge, the account, the rows and a paper review', async () => {
    const { ctx, page, badgeText } = await openPositions(true);
    expect(badgeText).toBe('AAPL187.50▼ 1.20 (-0.64%)187.40 × 187.60Alpaca');
    expect(await page.getAttribute('.apos-mode button:first-child', 'aria-pressed')).toBe('true');
    expect(await page.$$eval('.apos-cells div', (els) => els.map((e) => e.textContent))).toEqual([
      'Equity$100,251',
      'Buying power$200,501',
      'Open P&L$15.00',
    ]);
    expect(await page.$$eval('.apos-table tbody tr', (els) => els.map((e) => e.textContent))).toEqual([
      'AAPL L12186.25187.50$15.00 +0.67%✕',
      'MSFTsell2limit 420.5✕',
    ]);
    // The type select is drawn by the page: WebKitGTK's own is a light toolkit button.
    expect(
      await page.$eval('.apos-fields select', (el) => [
        getComputedStyle(el).appearance,
        getComputedStyle(el).backgroundImage.includes('svg'),
      ]),
    ).toEqual(['none', true]);
    await page.click('.apos-review');
    await page.waitForSelector('.apos-dialog');
    expect(await page.textContent('.apos-dialog h3')).toBe('Confirm paper order');
    expect(await page.$('.apos-warn')).toBeNull();
    await page.click('.apos-place');
    await page.waitForSelector('.apos-result.ok');
    expect(await page.textContent('.apos-result')).toBe('BUY 1 AAPL · accepted · paper');
    expect(await page.evaluate(() => (window as unknown as Fake).__fake.invokes('alpaca_place_order'))).toEqual([
      { symbol: 'AAPL', side: 'buy', qty: 1, orderType: 'market', limitPrice: null, tif: 'day' },
    ]);
    await ctx.close();
  });

  it('the overlay and the placed line follow the backend; an order of unknown fate is held', async () => {
    const { ctx, page } = await openPositions(true);
    // A live connect from the broker card, after the panel read its mode.
    await page.evaluate(() => {
      const f = (window as unknown as Fake).__fake.fixtures;
      f.alpaca_status = { paper_connected: true, live_connected: true, paper_mode: false };
      f.alpaca_place_order = { id: 'n2', symbol: 'AAPL', side: 'buy', qty: 1, status: 'accepted', live: true };
    });
    await page.click('.apos-review');
    await page.waitForSelector('.apos-dialog.live');
    expect(await page.textContent('.apos-dialog h3')).toBe('Confirm LIVE order');
    await page.click('.apos-place');
    await page.waitForSelector('.apos-result.ok');
    expect(await page.textContent('.apos-result')).toBe('BUY 1 AAPL · accepted · LIVE');

    const unknown = 'order state unknown -- check your Alpaca orders before retrying (Alpaca returned 502 Bad Gateway)';
    await page.evaluate((text) => {
      (window as unknown as Fake).__fake.fixtures.alpaca_place_order = { err: text };
    }, unknown);
    await page.click('.apos-review');
    await page.waitForSelector('.apos-dialog');
    await page.click('.apos-place');
    await page.waitForSelector('.apos-result.bad');
    expect(await page.textContent('.apos-result.bad')).toBe(`Order state unknown. ${unknown}`);
    // The review closes by itself: the working orders behind it are what the trader must see.
    await page.waitForSelector('.apos-dialog', { state: 'detached' });
    expect(await page.isDisabled('.apos-review')).toBe(true);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/alpaca-ticket-held.png` });
    expect(await page.evaluate(() => (window as unknown as Fake).__fake.invokes('alpaca_place_order'))).toHaveLength(2);
    await ctx.close();
  });

  it('live: the overlay warns, and a declined close sends nothing', async () => {
    const { ctx, page } = await openPositions(false);
    expect(await page.getAttribute('.apos-mode button:last-child', 'class')).toContain('live');
    const asked = page.waitForEvent('dialog').then((d) => d.dismiss());
    await page.click('button[aria-label="Close AAPL position at market"]');
    await asked;
    await page.click('.apos-review');
    await page.waitForSelector('.apos-dialog.live');
    // The review drawn after the declined close: a close it sent would be on record by now.
    expect(await page.evaluate(() => (window as unknown as Fake).__fake.invokes('alpaca_close_position'))).toEqual([]);
    expect(await page.textContent('.apos-dialog h3')).toBe('Confirm LIVE order');
    expect(await page.textContent('.apos-warn')).toBe('This uses your real Alpaca money.');
    expect(await page.textContent('.apos-place')).toBe('Place LIVE order');
    await page.mouse.click(20, 880);
    await page.waitForSelector('.apos-dialog', { state: 'detached' });
    await ctx.close();
  });
});
