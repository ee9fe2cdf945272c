// One Flatten for the whole program, in a real browser: the main window and a detached chart
// window of one run (one local storage) on a Rithmic position. The main window's flatten is
// on its way; the chart window's press on its position line sends nothing and says so.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';

const SHOTS = process.env.LODESTONE_PAGE_SHOTS ?? join(tmpdir(), 'lodestone-page-shots');
mkdirSync(SHOTS, { recursive: true });

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

type Fake = { __fake: { push(e: string, p: unknown): void; invokes(n: string): unknown[] } };
const push = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as Fake).__fake.push(e as string, p), [event, payload] as const);
const invokes = (page: Page, name: string) => page.evaluate((n) => (window as unknown as Fake).__fake.invokes(n), name);

/** Thirty one-minute NQ bars ending at the current minute, around 4995. */
function nqBars() {
  const now = Math.floor(Date.now() / 60_000) * 60;
  return Array.from({ length: 30 }, (_, i) => {
    const close = 4990 + i * 0.25;
    return { time: now - (29 - i) * 60, open: close - 0.25, high: close + 0.5, low: close - 0.5, close, volume: 10 };
  });
}

const fixtures = (place: unknown) => ({
  load_history: nqBars(),
  load_daily: [],
  latest_bar: { err: 'no bar' },
  databento_recent_bars: [],
  oauth_connected: false,
  alpaca_connected: false,
  rithmic_connected: true,
  rithmic_start: null,
  rithmic_stop: null,
  rithmic_orders_start: null,
  rithmic_place_order: place,
});

const STORAGE = {
  'lodestone.tip.dom.v1': '1',
  'lodestone.tip.alerts.v1': '1',
  'lodestone.active': 'NQ',
  'lodestone.settings': JSON.stringify({ activeBroker: 'rithmic' }),
};

/** The order session's listing and the PnL figure, as the backend tells every window: long 3 NQH6. */
async function long3(page: Page) {
  await page.waitForFunction(() => (window as unknown as Fake).__fake.invokes('rithmic_orders_start').length > 0);
  await push(page, 'rithmic-orders', 'up');
  await push(page, 'rithmic-orders', 'listed');
  await push(page, 'rithmic-position', { symbol: 'NQH6', qty: 3, avg: 4990, pnl: 0 });
}

describe('one Flatten for the whole program', () => {
  it('a flatten on its way in the main window holds Flatten in a detached chart window, which says so', async () => {
    const ctx = await h.context();
    // The main window's flatten is on its way: its answer has not come.
    const main = await h.open(ctx, '', { storage: STORAGE, fixtures: fixtures({ hold: true }) });
    main.setDefaultTimeout(60_000);
    await main.waitForSelector('.cv[data-symbol="NQ"]');
    await long3(main);
    await main.waitForSelector('.tp-pos span:text-is("+3 @ 4990.00")');

    const chart = await h.open(ctx, '?view=chart&symbol=NQ', {
      storage: STORAGE,
      fixtures: fixtures('b9'),
      label: 'chart-NQ',
    });
    chart.setDefaultTimeout(60_000);
    await chart.waitForSelector('.cv[data-symbol="NQ"]');
    await long3(chart);
    await chart.waitForSelector('.posline-x');

    await main.click('.dom-flat');
    await main.waitForFunction(() => (window as unknown as Fake).__fake.invokes('rithmic_place_order').length > 0);
    await chart.click('.posline-x');
    await chart.waitForSelector('.al-toast-title:text-is("Flatten already sent")');
    expect(await chart.textContent('.al-toast-sub')).toBe('NQ: waiting for Rithmic to report the position.');
    expect(await invokes(chart, 'rithmic_place_order')).toEqual([]);
    expect(await invokes(main, 'rithmic_place_order')).toHaveLength(1);
    await chart.screenshot({ path: join(SHOTS, 'flatten-detached-already-sent.png') });

    // The main window's answer comes; the order stream has not told of the order yet: a press
    // there says the flatten's fate is not known yet, and where to look.
    await main.evaluate(() =>
      (window as unknown as { __fake: { release(n: string, v: unknown): void } }).__fake.release(
        'rithmic_place_order',
        'b9',
      ),
    );
    await main.click('.dom-flat');
    await main.waitForSelector('.al-toast-sub:text-matches("not known yet")');
    expect(await main.textContent('.al-toast-sub >> nth=-1')).toBe(
      'NQ: what became of the earlier flatten is not known yet: Rithmic has not reported it filled or ended, so nothing more is sent. Look for it among your working orders and fills at Rithmic before you flatten again.',
    );
    expect(await invokes(main, 'rithmic_place_order')).toHaveLength(1);
    await main.screenshot({ path: join(SHOTS, 'flatten-fate-not-known.png') });
    await ctx.close();
  });
});
