// Flatten on Alpaca in a real browser once the close names its order: a second press while
// that order works sends nothing and says when Flatten comes back; once the order is read
// as ended unfilled, the notice says so and Flatten is back.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { shotsTo, startHarness, type Harness } from './harness';

const shot = shotsTo('LODESTONE_PAGE_SHOTS');

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

type Fake = { __fake: { invokes(n: string): unknown[]; fixtures: Record<string, unknown> } };
const invokes = (page: Page, name: string) => page.evaluate((n) => (window as unknown as Fake).__fake.invokes(n), name);
const answer = (page: Page, name: string, value: unknown) =>
  page.evaluate(([n, v]) => ((window as unknown as Fake).__fake.fixtures[n as string] = v), [name, value] as const);

const STORAGE = {
  'lodestone.tip.dom.v1': '1',
  'lodestone.tip.positions.v1': '1',
  'lodestone.active': 'AAPL',
  'lodestone.settings': JSON.stringify({ activeBroker: 'alpaca' }),
};

const order = (status: string, filled: number) => ({
  id: 'close-7',
  symbol: 'AAPL',
  side: 'sell',
  qty: 3,
  order_type: 'market',
  status,
  filled_qty: filled,
  limit_price: null,
  stop_price: null,
  live: false,
});

const FIXTURES = {
  load_history: [],
  load_daily: [],
  latest_bar: { err: 'no bar' },
  alpaca_connected: true,
  alpaca_status: { paper_connected: true, live_connected: false, paper_mode: true },
  alpaca_account: { equity: 100250.5, cash: 50000.25, buying_power: 200500.5, paper: true },
  alpaca_positions: [{ symbol: 'AAPL', qty: 3, side: 'long', avg_entry: 186.25 }],
  alpaca_orders: [],
  alpaca_quote: { err: 'no quote' },
  alpaca_close_position: order('accepted', 0),
  alpaca_order: order('partially_filled', 1),
};

describe('Flatten follows the close order Alpaca named', () => {
  it('holds while the order works, saying when Flatten comes back, and lifts once it ended unfilled', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { storage: STORAGE, fixtures: FIXTURES });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.dom-flat');
    await page.waitForFunction(() => (window as unknown as Fake).__fake.invokes('alpaca_positions').length > 0);
    await page.click('.dom-flat');
    await page.waitForFunction(() => (window as unknown as Fake).__fake.invokes('alpaca_order').length > 0);
    await page.click('.dom-flat');
    await page.waitForSelector('.al-toast-title:text-is("Flatten already sent")');
    expect(await page.textContent('.al-toast-sub >> nth=-1')).toBe(
      'AAPL: the close order close-7 is still working at Alpaca (1 of 3 filled), so nothing more is sent. Flatten comes back as soon as Alpaca reports it filled, cancelled or rejected. Orders from the ticket still go out.',
    );
    expect(await invokes(page, 'alpaca_close_position')).toHaveLength(1);
    await shot(page, 'flatten-close-order-working');

    // Alpaca cancels the rest unfilled: the next read of the order ends the guard.
    await answer(page, 'alpaca_order', order('canceled', 0));
    await page.waitForSelector('.al-toast-title:text-is("Flatten ended unfilled")', { timeout: 30_000 });
    expect(await page.textContent('.al-toast-sub >> nth=-1')).toBe(
      'AAPL: the close order close-7 ended at Alpaca without a fill (cancelled, rejected or expired); the position is still open. Flatten is available again.',
    );
    await shot(page, 'flatten-close-order-ended');
    await page.click('.dom-flat');
    await page.waitForFunction(() => (window as unknown as Fake).__fake.invokes('alpaca_close_position').length > 1);
    await ctx.close();
  });
});
