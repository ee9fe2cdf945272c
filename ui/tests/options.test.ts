// The options page in a real browser against the fake desktop shell: a seeded SPY chain, its
// live frames and the exposure tiles, and the interval map drawn from 200 recorded minutes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const SHOTS = process.env.LODESTONE_PAGE_SHOTS;
const DATE = '2025-01-17';
const KS = Array.from({ length: 40 }, (_, i) => 480 + i);
const pad = (k: number) => String(k * 1000).padStart(8, '0');
const CHAIN = {
  underlying: 'SPY',
  expirations: [
    {
      date: DATE,
      dte: 3,
      strikes: KS.map((k) => ({
        strike: k,
        call: `SPY   250117C${pad(k)}`,
        put: `SPY   250117P${pad(k)}`,
        callStreamer: `.SPY250117C${k}`,
        putStreamer: `.SPY250117P${k}`,
      })),
    },
    { date: '2025-01-24', dte: 10, strikes: [] },
  ],
};

// 200 minutes of samples from 09:30 local time, spot drifting around 500.
function samples() {
  const start = new Date();
  start.setHours(9, 30, 0, 0);
  return Array.from({ length: 200 }, (_, i) => {
    const s = 500 + Math.sin(i / 30) * 4;
    const r = KS.map((k) => {
      const w = Math.exp(-(((k - s) / 8) ** 2));
      return [k, Math.round(4e6 * w * (k > s ? 1.4 : 0.6)), -Math.round(3e6 * w * (k < s ? 1.5 : 0.5))];
    });
    return { t_ms: start.getTime() + i * 60_000, data: JSON.stringify({ s: Math.round(s * 100) / 100, e: DATE, r }) };
  });
}

function frame() {
  const greeks = KS.flatMap((k) => {
    const g = 0.04 * Math.exp(-(((k - 500) / 10) ** 2));
    return [
      { symbol: `.SPY250117C${k}`, delta: 0.5 - (k - 500) / 40, volatility: 0.18, gamma: g },
      { symbol: `.SPY250117P${k}`, delta: -0.5 - (k - 500) / 40, volatility: 0.2, gamma: g },
    ];
  });
  const summaries = KS.flatMap((k) => [
    { symbol: `.SPY250117C${k}`, open_interest: k > 500 ? 3000 : 800 },
    { symbol: `.SPY250117P${k}`, open_interest: k < 500 ? 2500 : 600 },
  ]);
  const quotes = KS.flatMap((k) => [
    { symbol: `.SPY250117C${k}`, bid: Math.max(0.05, 500.4 - k + 2), ask: Math.max(0.1, 500.4 - k + 2.1) },
    { symbol: `.SPY250117P${k}`, bid: Math.max(0.05, k - 500.4 + 2), ask: Math.max(0.1, k - 500.4 + 2.1) },
  ]);
  return { quotes, greeks, summaries, trades: [{ symbol: 'SPY', price: 500.4 }] };
}

describe('options page', () => {
  it('shows the seeded chain, its exposure tiles once frames arrive, and the interval map', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: { 'lodestone.tip.options.v1': '1', 'lodestone.tip.dom.v1': '1' },
      fixtures: {
        oauth_connected: true,
        tasty_option_chain: CHAIN,
        tasty_option_positions: [{ symbol: 'SPY   250117C00500000', qty: 2, avg: 3.1 }],
        tasty_options_stream: null,
        tasty_options_stream_stop: null,
        tasty_crypto_instruments: [],
        series_append: null,
        series_prune: 0,
        // One minute the store could read only in part: left out, and said under the map.
        series_range: samples().map((p, i) =>
          i === 50 ? { t_ms: p.t_ms, data: '{"s":500.1,\u{FFFD}', damaged: ['data'] } : p,
        ),
      },
    });
    await page.click('[data-rail="options"]');
    await page.waitForSelector('.opt-chain tbody tr');
    expect(await page.$$eval('.opt-chain tbody tr', (r) => r.length)).toBe(25);
    await page.evaluate(
      (f) => (window as unknown as { __fake: { push(e: string, p: unknown): void } }).__fake.push('tasty-opt-frame', f),
      frame(),
    );
    await page.waitForSelector('.opt-tile-label:text-is("Net GEX")');
    expect(await page.textContent('.opt-spot')).toBe('500.40');
    const tiles = await page.$$eval('.opt-tile-label', (e) => e.map((x) => x.textContent));
    expect(tiles).toEqual(['Net GEX', 'Call resistance', 'Put support', 'Gamma flip']);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/options-profile.png` });
    await page.click('.opt-tabs button:text-is("Interval map")');
    await page.waitForSelector('canvas.opt-map[aria-label="Gamma interval map for SPY"]');
    // The map draws bubbles: some pixels of the plot are not the background, once drawn.
    const coloured = () =>
      page.$eval('canvas.opt-map', (c) => {
        const el = c as HTMLCanvasElement;
        const d = el.getContext('2d')!.getImageData(0, 0, el.width, el.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i + 1] > 120 && d[i + 3] > 0) n++;
        return n;
      });
    await expect.poll(coloured, { timeout: 60_000 }).toBeGreaterThan(100);
    expect(await page.textContent('.opt-map-problem')).toBe(
      '1 recorded minute could not be read and is left out of the map.',
    );
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/options-map.png` });
    await ctx.close();
  });

  it('the underlying search box stars a match for the watchlist and unstars it', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: {
        'lodestone.tip.options.v1': '1',
        'lodestone.tip.dom.v1': '1',
        'lodestone.watchlist': JSON.stringify(['ES.v.0']),
      },
      fixtures: { oauth_connected: true, tasty_option_chain: CHAIN, tasty_crypto_instruments: [], search_symbols: [] },
    });
    page.setDefaultTimeout(60_000);
    await page.click('[data-rail="options"]');
    const box = page.locator('input.symsearch-input[placeholder="Search underlying…"]');
    await box.fill('NVDA');
    const row = page.locator('.symsearch-row.has-star', { hasText: 'NVDA' }).first();
    const star = row.locator('.symsearch-star');
    await star.waitFor();
    expect(await star.getAttribute('title')).toBe('Add to watchlist');
    await star.dispatchEvent('mousedown');
    await page.waitForFunction(() => (localStorage.getItem('lodestone.watchlist') ?? '').includes('NVDA'));
    // The list stays open and the row now shows the star on.
    expect(await star.getAttribute('class')).toBe('symsearch-star on');
    expect(await star.getAttribute('title')).toBe('Remove from watchlist');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/options-search-star.png` });
    await star.dispatchEvent('mousedown');
    await page.waitForFunction(() => !(localStorage.getItem('lodestone.watchlist') ?? '').includes('NVDA'));
    expect(await box.inputValue()).toBe('NVDA');
    await ctx.close();
  });

  it('a ticket whose order may have been placed keeps its Send disabled until it is reopened', async () => {
    const ctx = await h.context();
    const unknown =
      'no answer from tastytrade -- the order may have been placed; check your working orders before retrying';
    const page = await h.open(ctx, '', {
      storage: {
        'lodestone.tip.options.v1': '1',
        'lodestone.tip.dom.v1': '1',
        'lodestone.settings': JSON.stringify({ activeBroker: 'tastytrade' }),
      },
      fixtures: {
        oauth_connected: true,
        tasty_option_chain: CHAIN,
        tasty_option_positions: [],
        tasty_options_stream: null,
        tasty_options_stream_stop: null,
        tasty_crypto_instruments: [],
        series_append: null,
        series_prune: 0,
        series_range: [],
        tasty_place_option_order: { err: unknown },
      },
    });
    await page.click('[data-rail="options"]');
    await page.waitForSelector('.opt-chain tbody tr');
    await page.evaluate(
      (f) => (window as unknown as { __fake: { push(e: string, p: unknown): void } }).__fake.push('tasty-opt-frame', f),
      frame(),
    );
    await page.waitForSelector('.opt-tile-label:text-is("Net GEX")');
    const ask = '.opt-chain tbody tr:nth-child(12) td:nth-child(4)';
    await page.click(ask);
    await page.click('.opt-ticket .opt-primary');
    await page.waitForSelector(`.opt-note.fail:text-is("${unknown}")`);
    expect(await page.isDisabled('.opt-ticket .opt-primary')).toBe(true);
    expect(await page.textContent('.opt-ticket')).toContain('This order may already be working at the broker.');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/options-ticket-held.png` });
    await page.click('.opt-ticket button[aria-label="Close ticket"]');
    await page.click(ask);
    expect(await page.isDisabled('.opt-ticket .opt-primary')).toBe(false);
    const sent = await page.evaluate(() =>
      (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('tasty_place_option_order'),
    );
    expect(sent).toHaveLength(1);
    await ctx.close();
  });

  it('a price clicked at the smallest window brings its ticket into view', async () => {
    // The chain and the map fill the page: the ticket below them opened out of sight.
    const ctx = await h.context({ width: 1100, height: 700 });
    const page = await h.open(ctx, '', {
      storage: {
        'lodestone.tip.options.v1': '1',
        'lodestone.tip.dom.v1': '1',
        'lodestone.settings': JSON.stringify({ activeBroker: 'tastytrade' }),
      },
      fixtures: {
        oauth_connected: true,
        tasty_option_chain: CHAIN,
        tasty_option_positions: [],
        tasty_options_stream: null,
        tasty_options_stream_stop: null,
        tasty_crypto_instruments: [],
        series_append: null,
        series_prune: 0,
        series_range: samples(),
      },
    });
    await page.click('[data-rail="options"]');
    await page.waitForSelector('.opt-chain tbody tr');
    await page.evaluate(
      (f) => (window as unknown as { __fake: { push(e: string, p: unknown): void } }).__fake.push('tasty-opt-frame', f),
      frame(),
    );
    await page.waitForSelector('.opt-tile-label:text-is("Net GEX")');
    await page.click('.opt-tabs button:text-is("Interval map")');
    await page.click('.opt-chain tbody tr:nth-child(3) td:nth-child(4)');
    await page.waitForSelector('.opt-ticket');
    const seen = async (sel: string) =>
      page.$eval(sel, (el) => {
        const r = el.getBoundingClientRect();
        // Within a pixel: the layout puts the page's bottom edge at a fraction of one.
        return r.top >= 0 && r.bottom <= window.innerHeight + 1;
      });
    // Scrolled into view once the ticket has laid out.
    await expect.poll(() => seen('.opt-ticket'), { timeout: 60_000 }).toBe(true);
    // Its type select is drawn by the page: WebKitGTK's own is a light toolkit button.
    expect(
      await page.$eval('.opt-ticket select', (el) => [
        getComputedStyle(el).appearance,
        getComputedStyle(el).backgroundImage.includes('svg'),
      ]),
    ).toEqual(['none', true]);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/options-ticket-small.png` });
    await ctx.close();
  });

  // The Options page's sign-in used to give no sign at all, for up to 310 s, where the broker
  // picker said why. Both now show the same busy state and the same error.
  it('"Log in with tastytrade" is busy while it waits and shows the error, as the broker picker does', async () => {
    const ctx = await h.context();
    const failure =
      "can't reach the sign-in service: this computer seems to be offline. Check the network connection, then try again.";
    const page = await h.open(ctx, '', {
      storage: { 'lodestone.tip.dom.v1': '1', 'lodestone.tip.options.v1': '1' },
      fixtures: {
        oauth_connected: false,
        rithmic_connected: false,
        alpaca_connected: false,
        oauth_begin: { hold: true },
      },
    });
    page.setDefaultTimeout(15_000);
    const release = () =>
      page.evaluate((err) => {
        (window as unknown as { __fake: { release(n: string, v: unknown): void } }).__fake.release('oauth_begin', {
          err,
        });
      }, failure);
    await page.click('.rail-btn[aria-label="Options"]');
    const login = page.locator('.opt-gate button');
    await login.click();
    await page.waitForSelector('.opt-gate button:text-is("Waiting for the browser sign-in…")');
    expect(await login.isDisabled()).toBe(true);
    await release();
    await page.waitForSelector('.opt-signin-error');
    expect(await page.textContent('.opt-signin-error')).toBe(failure);
    expect(await login.textContent()).toBe('Log in with tastytrade');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/options-signin-failed.png` });

    // The broker picker says the same for the same failure.
    await page.evaluate(() => {
      (window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.oauth_begin = {
        hold: true,
      };
    });
    await page.click('.broker-btn');
    await page.click('.bp-tile[data-broker="tastytrade"]');
    await page.click('.bp-primary:text-is("Log in with tastytrade")');
    await page.waitForSelector('.bp-primary:text-is("Waiting for the browser sign-in…")');
    await release();
    await page.waitForSelector('.bp-result.fail');
    expect(await page.textContent('.bp-result.fail')).toBe(failure);
    await ctx.close();
  });

  // One sign-in at a time: the wait the Options page started shows, the same, on the broker
  // picker's card, whose button cannot start a second.
  it.each([
    [1100, 700],
    [1440, 900],
  ])("a sign-in started on the Options page is the broker picker's too, at %i × %i", async (width, height) => {
    const ctx = await h.context({ width, height });
    const page = await h.open(ctx, '', {
      storage: { 'lodestone.tip.dom.v1': '1', 'lodestone.tip.options.v1': '1' },
      fixtures: {
        oauth_connected: false,
        rithmic_connected: false,
        alpaca_connected: false,
        oauth_begin: { hold: true },
      },
    });
    page.setDefaultTimeout(15_000);
    await page.click('.rail-btn[aria-label="Options"]');
    await page.locator('.opt-gate button').click();
    await page.waitForSelector('.opt-gate button:text-is("Waiting for the browser sign-in…")');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/options-signin-waiting-${width}.png` });
    await page.click('.broker-btn');
    await page.click('.bp-tile[data-broker="tastytrade"]');
    const card = page.locator('.bp-card .bp-primary');
    await page.waitForSelector('.bp-card .bp-primary:text-is("Waiting for the browser sign-in…")');
    expect(await card.isDisabled()).toBe(true);
    await card.click({ force: true });
    const begun = await page.evaluate(
      () => (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('oauth_begin').length,
    );
    expect(begun).toBe(1);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/picker-signin-waiting-${width}.png` });
    await ctx.close();
  });
});
