// The world monitor in a real browser against the fake shell: the War Room with its outside
// fetches answered from a fixture server on 127.0.0.1 (every other outside request is
// refused), the news panel with fixture events and with its demo marker, and the
// calendar's Lite week.
import { createServer, type Server } from 'node:http';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';

const SHOTS = process.env.LODESTONE_PAGE_SHOTS ?? join(tmpdir(), 'lodestone-page-shots');

const STYLE = {
  version: 8,
  sources: {},
  layers: [{ id: 'bg', type: 'background', paint: { 'background-color': '#0d1017' } }],
  glyphs: 'https://basemaps.cartocdn.com/fonts/{fontstack}/{range}.pbf',
};
const ALERTS = {
  type: 'FeatureCollection',
  features: [
    {
      type: 'Feature',
      geometry: {
        type: 'Polygon',
        coordinates: [
          [
            [-100, 35],
            [-96, 35],
            [-96, 38],
            [-100, 38],
            [-100, 35],
          ],
        ],
      },
      properties: { event: 'Tornado Warning', severity: 'Extreme', urgency: 'Immediate' },
    },
    { type: 'Feature', geometry: null, properties: { event: 'Heat Advisory' } },
  ],
};
const NATURAL = {
  events: [
    {
      title: 'Fire',
      categories: [{ id: 'wildfires', title: 'Wildfires' }],
      geometry: [{ type: 'Point', coordinates: [-120, 38] }],
    },
  ],
};
const RADAR = { host: 'http://127.0.0.1:1', radar: { past: [], nowcast: [] } };
const FIXTURE_FILES: Record<string, unknown> = {
  '/gl/dark-matter-gl-style/style.json': STYLE,
  '/alerts/active': ALERTS,
  '/api/v3/events': NATURAL,
  '/public/weather-maps.json': RADAR,
};

let h: Harness;
let fixtures: Server;
let fixtureOrigin = '';
const served: string[] = [];
beforeAll(async () => {
  h = await startHarness();
  fixtures = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    served.push(path);
    const body = FIXTURE_FILES[path];
    if (body === undefined) res.writeHead(404).end();
    else res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(body));
  });
  await new Promise<void>((ok) => fixtures.listen(0, '127.0.0.1', ok));
  const addr = fixtures.address();
  fixtureOrigin = `http://127.0.0.1:${typeof addr === 'object' && addr ? addr.port : 0}`;
  mkdirSync(SHOTS, { recursive: true });
});
afterAll(async () => {
  await h?.close();
  await new Promise((r) => fixtures?.close(r));
});

const BASE = {
  load_history: { err: 'no history' },
  load_daily: [],
  load_delta: [],
  databento_stream_start: null,
  databento_recent_bars: [],
  latest_bar: { err: 'no bar' },
  oauth_connected: false,
  rithmic_connected: false,
  alpaca_connected: false,
  company_news: [],
};
const TIPS = Object.fromEntries(
  ['dom', 'news', 'alerts', 'calendar', 'notes', 'warroom', 'desk'].map((t) => [`lodestone.tip.${t}.v1`, '1']),
);

// Nothing leaves this machine: the world hosts are answered by the fixture server, every
// other outside address is refused.
async function localOnly(ctx: BrowserContext): Promise<string[]> {
  const refused: string[] = [];
  await ctx.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (r) => {
    refused.push(r.request().url());
    return r.abort();
  });
  await ctx.route(
    /^https:\/\/(basemaps\.cartocdn\.com|api\.weather\.gov|eonet\.gsfc\.nasa\.gov|api\.rainviewer\.com)\//,
    async (r) => {
      const u = new URL(r.request().url());
      const res = await fetch(`${fixtureOrigin}${u.pathname}`);
      await r.fulfill({ status: res.status, contentType: 'application/json', body: await res.text() });
    },
  );
  return refused;
}

const rail = (page: Page, label: string) => page.click(`.rail-btn[aria-label="${label}"]`);

describe('world monitor', () => {
  it('War Room: demo aircraft as synthetic, then live once load_flights answers', async () => {
    const ctx = await h.context();
    const refused = await localOnly(ctx);
    const page = await h.open(ctx, '', { fixtures: { ...BASE, load_flights: { err: 'feeds down' } }, storage: TIPS });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.rail');
    await rail(page, 'War Room');
    await page.waitForSelector('.warroom');
    await page.waitForFunction(() => document.querySelector('[data-source]')?.textContent?.includes('synthetic'));
    expect(await page.textContent('.wr-total')).toBe('8 aircraft');
    await page.waitForFunction(
      () => !!document.querySelector('.warroom canvas') || !!document.querySelector('.wr-error'),
    );
    const canvas = await page.$('.warroom canvas');
    if (canvas) {
      // The style loaded from the fixture server: the weather and events counts appear.
      await page.waitForFunction(() => document.querySelector('[data-layer="weather"]')?.textContent === 'Weather · 1');
      expect(await page.textContent('[data-layer="events"]')).toBe('Events · 1');
      expect(await page.$('.wr-error')).toBeNull();
    } else {
      expect(await page.textContent('.wr-error')).toBe('Map unavailable: WebGL could not start on this system.');
    }
    await page.screenshot({ path: join(SHOTS, 'warroom.png') });

    const flights = Array.from({ length: 3 }, (_, i) => ({
      icao24: `aa${i}`,
      callsign: `<b>LIVE${i}</b>`,
      lat: 40 + i,
      lon: -70 - i,
      heading: 90,
      altitude: 9000,
      velocity: 230,
      on_ground: false,
      category: 'airline',
    }));
    await page.evaluate((f) => {
      (window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.load_flights = f;
    }, flights);
    // Reopening the view asks again.
    await rail(page, 'Watchlist');
    await rail(page, 'War Room');
    await page.waitForFunction(() => document.querySelector('[data-source]')?.textContent === '● live · ADS-B');
    expect(await page.textContent('.wr-total')).toBe('3 aircraft');
    expect(refused.filter((u) => !u.startsWith('https://basemaps.cartocdn.com/fonts/'))).toEqual([]);
    expect(served).toEqual(expect.arrayContaining(['/gl/dark-matter-gl-style/style.json', '/alerts/active']));
    await ctx.close();
  });

  // Offline: the basemap never loads. The aircraft used to wait for it, with "0 aircraft",
  // "connecting" and the loader's raw error forever.
  it('War Room without the map service: demo aircraft on a plain background and a plain notice', async () => {
    const ctx = await h.context();
    await ctx.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (r) => r.abort());
    const page = await h.open(ctx, '', { fixtures: { ...BASE, load_flights: { err: 'feeds down' } }, storage: TIPS });
    page.setDefaultTimeout(15_000);
    await page.waitForSelector('.rail');
    await rail(page, 'War Room');
    await page.waitForSelector('.warroom');
    await page.waitForFunction(() => document.querySelector('[data-source]')?.textContent?.includes('synthetic'));
    expect(await page.textContent('.wr-total')).toBe('8 aircraft');
    await page.waitForSelector('.wr-error');
    const notice = await page.textContent('.wr-error');
    if (notice !== 'Map unavailable: WebGL could not start on this system.') {
      expect(notice).toBe(
        'The map could not load (its service did not answer), so the aircraft are drawn on a plain background.',
      );
      // The plain background loads: the aircraft layers are drawn on it.
      await page.waitForSelector('.warroom canvas');
      await page.waitForFunction(() => {
        const c = document.querySelector('.warroom canvas') as HTMLCanvasElement | null;
        return !!c && c.width > 0;
      });
      // For the picture alone (no check follows): a slow machine can only make it plainer.
      await page.waitForTimeout(1500);
    }
    await page.screenshot({ path: join(SHOTS, 'warroom-offline.png') });
    // The log: one line per failure, once, on this visit and the next; no stack, no style diff.
    await rail(page, 'Watchlist');
    await rail(page, 'War Room');
    await page.waitForSelector('.wr-error');
    const mapLines = await page.evaluate(() =>
      (window as unknown as { __fake: { invokes(n: string): Array<{ message?: string }> } }).__fake
        .invokes('log_event')
        .map((a) => String(a.message ?? ''))
        .filter((m) => m.includes('warroom map') || m.includes('style diff')),
    );
    for (const line of mapLines) {
      expect(line).not.toContain('\n');
      expect(line).not.toContain('style diff');
    }
    expect(new Set(mapLines).size).toBe(mapLines.length);
    await ctx.close();
  });

  it('news panel: fixture events, then the demo events with their marker when the sweep is empty', async () => {
    const now = Math.floor(Date.now() / 1000);
    const events = [
      {
        id: '1',
        time: now - 30,
        quality: 'minute',
        title: 'Crude &amp; gas <b>jump</b>',
        category: 'energy',
        source: 'wire',
        tags: ['CL'],
      },
      {
        id: '2',
        time: now - 600,
        quality: 'minute',
        title: 'Fed holds',
        category: 'monetary',
        source: 'wire',
        tags: ['fed-policy'],
      },
    ];
    for (const [answer, marker, rows] of [
      [events, false, ['Crude & gas jump', 'Fed holds']],
      [[], true, null],
    ] as const) {
      const ctx = await h.context();
      await localOnly(ctx);
      const page = await h.open(ctx, '', { fixtures: { ...BASE, load_events: answer }, storage: TIPS });
      page.setDefaultTimeout(60_000);
      await page.waitForSelector('.rail');
      await rail(page, 'News');
      await page.waitForSelector('.news-panel .news-row');
      if (rows) expect(await page.locator('.news-title').allTextContents()).toEqual(rows);
      if (marker) {
        await page.waitForSelector('.news-panel [data-demo-reason]');
        expect(await page.textContent('.news-panel [data-demo-reason]')).toContain('live call returned empty');
        await page.screenshot({ path: join(SHOTS, 'news-demo.png') });
      } else {
        expect(await page.locator('.news-panel [data-demo-reason]').allTextContents()).toEqual([]);
      }
      await ctx.close();
    }
  });

  it('calendar: the Lite week grouped by day', async () => {
    const t = Math.floor(Date.UTC(2030, 0, 7, 13, 30) / 1000);
    const rows = [
      { time: t, currency: 'USD', title: 'CPI m/m', impact: 'High', forecast: '0.3%', previous: '0.4%' },
      { time: t + 86_400, currency: 'EUR', title: 'ECB Rate', impact: 'High', forecast: '', previous: '' },
      { time: t, currency: 'JPY', title: 'Tankan', impact: 'Low', forecast: '', previous: '' },
    ];
    const ctx = await h.context();
    await localOnly(ctx);
    const page = await h.open(ctx, '', {
      fixtures: { ...BASE, load_calendar: rows },
      storage: { ...TIPS, 'lodestone.cal.mode': 'lite' },
    });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.rail');
    await rail(page, 'Calendar');
    await page.waitForSelector('.calendar-panel .cal-row');
    // Focus is on for the charted future: the Low JPY release is left out.
    expect(await page.locator('.cal-title').allTextContents()).toEqual(['CPI m/m', 'ECB Rate']);
    expect(await page.locator('.cal-day-label').count()).toBe(2);
    expect(await page.locator('.calendar-panel [data-demo-reason]').allTextContents()).toEqual([]);
    await page.click('.cal-focus');
    expect(await page.locator('.cal-title').allTextContents()).toEqual(['CPI m/m', 'Tankan', 'ECB Rate']);
    await page.screenshot({ path: join(SHOTS, 'calendar-lite.png') });
    await ctx.close();
  });

  it('calendar: Live says the calendar could not load and offers Lite', async () => {
    const ctx = await h.context();
    const refused = await localOnly(ctx);
    const page = await h.open(ctx, '', { fixtures: BASE, storage: TIPS });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.rail');
    await rail(page, 'Calendar');
    await page.waitForSelector('.calendar-panel .cal-down');
    expect(await page.textContent('.cal-down-title')).toBe('The calendar could not load.');
    expect(refused.some((u) => u.includes('/widgets/ecocal.aspx'))).toBe(true);
    await page.screenshot({ path: join(SHOTS, 'calendar-live-down.png') });
    await page.click('.cal-down-lite');
    await page.waitForSelector('.calendar-panel .cal-row');
    expect(await page.locator('.cal-tab.active').first().textContent()).toBe('Lite');
    await ctx.close();
  });
});
