// Demo content is marked wherever it is shown: the ladder's made-up sizes, the news and
// calendar panels (no green "Live" dot), the Desk's headline count and the watchlist's
// empty prices. Pictures go to DEMO_SHOTS when it names a folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_FIXTURES, shotsTo, startHarness, swingBars, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const shot = shotsTo('DEMO_SHOTS');

const OFFLINE = 'Could not resolve host: nfs.faireconomy.media';

describe('demo content is marked', () => {
  it('in the ladder, the news and calendar panels, the Desk and the watchlist', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      // The chart's source serves its bars (demo bars are never a price to trade at), while
      // the book's depth is made up.
      fixtures: { ...DEMO_FIXTURES, load_history: swingBars(70), load_events: [], load_calendar: { err: OFFLINE } },
      storage: {
        'lodestone.tip.alerts.v1': '1',
        'lodestone.tip.dom.v1': '1',
        'lodestone.tip.desk.v1': '1',
        'lodestone.tip.news.v1': '1',
        'lodestone.tip.calendar.v1': '1',
        'lodestone.ai.enabled': '1',
        'lodestone.cal.mode': 'lite',
      },
    });
    page.setDefaultTimeout(15_000);
    await page.waitForSelector('.cv[data-symbol="CL"]');

    // The ladder's sizes are made up.
    await page.waitForSelector('.dom .dom-row');
    expect(await page.locator('.dom .demo-marker').textContent()).toContain('Demo depth sizes');

    // The watchlist says why its prices are "—".
    await page.waitForSelector('.wl-row');
    expect(await page.locator('.wl-note').textContent()).toContain('no live price yet');
    await shot(page, 'watchlist-ladder');

    // News: an empty sweep shows the demo headlines under a grey dot, never "Live".
    await page.click('.rail-btn[aria-label="News"]');
    await page.waitForSelector('.news-tabs');
    await page.waitForSelector('.demo-marker:has-text("Demo headlines shown")');
    expect(await page.locator('.live-dot').getAttribute('title')).not.toBe('Live');
    expect(await page.locator('.live-dot').evaluate((e) => getComputedStyle(e).backgroundColor)).not.toBe(
      'rgb(38, 166, 154)',
    );
    await shot(page, 'news');

    // Calendar: the resolver's text is for the log; the panel says the calendar could not be reached.
    await page.click('.rail-btn[aria-label="Calendar"]');
    await page.waitForSelector('.demo-marker:has-text("Demo week shown")');
    const marker = await page.locator('.calendar-panel .demo-marker').textContent();
    expect(marker).toContain('the calendar could not be reached');
    expect(marker).not.toContain('resolve host');
    expect(await page.locator('.cal-dot').getAttribute('title')).not.toBe('Live');
    await shot(page, 'calendar');

    // The Desk does not call demo headlines a feed.
    await page.click('.rail-btn[aria-label="Desk"]');
    const sub = await page.locator('.desk-analysis .desk-sub').textContent();
    expect(sub).toContain('demo headlines, no live news feeding the panel');
    await shot(page, 'desk');
    await ctx.close();
  }, 120_000);

  // The Live tab's failed feed is never marked live, and offline it says it could not be reached.
  it.each([
    [1100, 700],
    [1440, 900],
  ])("the calendar's Live tab offline at %i × %i", async (width, height) => {
    const ctx = await h.context({ width, height });
    const page = await h.open(ctx, '', {
      // The chart's source serves its bars (demo bars are never a price to trade at), while
      // the book's depth is made up.
      fixtures: { ...DEMO_FIXTURES, load_history: swingBars(70), load_events: [], load_calendar: { err: OFFLINE } },
      storage: { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1', 'lodestone.tip.calendar.v1': '1' },
    });
    page.setDefaultTimeout(15_000);
    await page.waitForSelector('.cv[data-symbol="CL"]');
    // The panel's code is fetched while online, as the program has it packed; then the panel
    // is opened anew with no network.
    await page.click('.rail-btn[aria-label="Calendar"]');
    await page.waitForSelector('.calendar-panel');
    await page.click('.rail-btn[aria-label="Watchlist"]');
    await page.waitForSelector('.calendar-panel', { state: 'detached' });
    await ctx.setOffline(true);
    await page.click('.rail-btn[aria-label="Calendar"]');
    await page.waitForSelector('.calendar-panel [role="alert"]');
    expect(await page.locator('.calendar-panel .cal-tab.active').textContent()).toBe('Live');
    expect(await page.locator('.cal-dot').getAttribute('title')).toBe('The calendar could not be reached');
    expect(await page.locator('.cal-dot').evaluate((e) => getComputedStyle(e).backgroundColor)).not.toBe(
      'rgb(38, 166, 154)',
    );
    await shot(page, `calendar-live-offline-${width}`);
    await ctx.close();
  });
});
