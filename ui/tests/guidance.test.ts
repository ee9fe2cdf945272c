// A new user's first minutes in a real browser: the first-run card, the guided tour that
// starts by itself, the in-app guide, and the update banner against a fake shell updater.
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { AUTO_START_POLL_MS } from '../src/panels/GuidedTour/tour';
import { pageTimer, startHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

// Screenshots are kept beside the suite's other output.
const SHOTS = process.env.LODESTONE_PAGE_SHOTS ?? join(tmpdir(), 'lodestone-page-shots');
mkdirSync(SHOTS, { recursive: true });

type FakeWindow = { __fake: { ops(): string[] } };
const ops = (page: Page) => page.evaluate(() => (window as unknown as FakeWindow).__fake.ops());
const style = (page: Page, sel: string, prop: string) =>
  page.$eval(sel, (el, p) => getComputedStyle(el).getPropertyValue(p), prop);
const box = async (page: Page, sel: string) => {
  const b = await page.locator(sel).boundingBox();
  if (!b) throw new Error(`no box for ${sel}`);
  return b;
};
const TOUR = '[role="dialog"][aria-label="Guided tour"]';

describe('first start', () => {
  it('shows the styled card, then the shell, where the tour starts by itself and can be taken again', async () => {
    const ctx = await h.context({ width: 1100, height: 700 });
    const page = await h.open(ctx, '', { firstRun: true });
    await page.waitForSelector('.login-card');
    await page.screenshot({ path: join(SHOTS, 'first-run-card-1100x700.png') });

    // The backdrop covers the window; the card is opaque, centred, and inside the window or scrollable.
    expect(await box(page, '.login')).toEqual({ x: 0, y: 0, width: 1100, height: 700 });
    expect(await style(page, '.login-card', 'background-color')).toMatch(/^rgb\(/);
    expect(await style(page, '.login-card', 'opacity')).toBe('1');
    const card = await box(page, '.login-card');
    expect(Math.abs(card.x + card.width / 2 - 550)).toBeLessThanOrEqual(1);
    const fits = card.y >= 0 && card.y + card.height <= 700;
    const scrolls = await page.$eval(
      '.login',
      (el) => el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY !== 'hidden',
    );
    expect(fits || scrolls).toBe(true);
    expect(card.x).toBeGreaterThanOrEqual(0);
    expect(card.x + card.width).toBeLessThanOrEqual(1100);

    await page.getByText('Skip for now, use demo data →').click();
    await page.waitForSelector('.app[data-view="main"] .rail');
    await page.waitForSelector(TOUR, { timeout: 60_000 });
    const n = await page.$$eval('[data-tour]', (els) => new Set(els.map((e) => (e as HTMLElement).dataset.tour)).size);
    expect(await page.textContent('.tour-count')).toBe(`1/${n}`);
    expect(await page.textContent('.tour-title')).toBe('Chart types');
    await page.screenshot({ path: join(SHOTS, 'tour-first-step-1100x700.png') });

    // The halo sits 6 px around the chart-type button and the card is inside the window.
    const target = await box(page, '[data-tour="candles"]');
    // The halo glides to its target: waited for until it is there.
    await page.waitForFunction(
      (x) => Math.round(document.querySelector('.tour-halo')?.getBoundingClientRect().x ?? NaN) === x,
      Math.round(target.x - 6),
    );
    const halo = await box(page, '.tour-halo');
    expect(Math.round(halo.x)).toBe(Math.round(target.x - 6));
    expect(Math.round(halo.width)).toBe(Math.round(target.width + 12));
    const tc = await box(page, '.tour-card');
    expect(tc.x).toBeGreaterThanOrEqual(10);
    expect(tc.y + tc.height).toBeLessThanOrEqual(690);
    expect(await style(page, '.tour-halo', 'border-top-color')).toBe('rgb(41, 98, 255)');

    for (let i = 1; i < n; i++) await page.keyboard.press('Enter');
    expect(await page.textContent('.tour-count')).toBe(`${n}/${n}`);
    expect(await page.textContent('.tour-actions .btn-primary')).toBe('Done');
    await page.keyboard.press('Enter');
    await page.waitForSelector(TOUR, { state: 'detached' });
    expect(await page.evaluate(() => localStorage.getItem('lodestone.tour.seen.v1'))).toBe('1');

    await page.click('.rail-btn[aria-label="Learn"]');
    await page.waitForSelector('.learn-kicker');
    await page.click('text=Take the tour');
    await page.waitForSelector(TOUR);
    expect(await page.textContent('.tour-count')).toBe(`1/${n}`);
    await page.keyboard.press('Escape');
    await page.waitForSelector(TOUR, { state: 'detached' });
    await ctx.close();
  });

  // Options opened before the tour began: the chart's first step waits for the chart.
  it.each([
    [1100, 700],
    [1440, 900],
  ])('shows a step only over the view it explains, at %i × %i', async (width, height) => {
    const ctx = await h.context({ width, height });
    // The page's timers move only when the test says, so Options opens before the tour looks.
    await ctx.clock.install();
    const page = await h.open(ctx, '', { storage: { 'lodestone.tour.seen.v1': '0' } });
    await page.click('.rail-btn[aria-label="Options"]');
    await page.waitForSelector('.opt-gate');
    await ctx.clock.runFor(5_000);
    await page.screenshot({ path: join(SHOTS, `tour-waits-over-options-${width}.png`) });
    expect(
      await page.locator('.tour-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-step'))),
    ).toEqual([]);
    await page.click('.rail-btn[aria-label="Watchlist"]');
    await page.waitForSelector('[data-tour="candles"]', { state: 'visible' });
    await ctx.clock.runFor(5_000);
    await page.waitForSelector(TOUR);
    expect(await page.textContent('.tour-title')).toBe('Chart types');
    await page.screenshot({ path: join(SHOTS, `tour-over-chart-${width}.png`) });
    await ctx.close();
  });

  it('does not start the tour again once it has been seen', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx);
    await page.waitForSelector('[data-tour="candles"]');
    // Past two of the start's looks for the chart, each of which would find it now: on the
    // page's own timers, so a slow machine cannot end the wait before them.
    await pageTimer(page, 2 * AUTO_START_POLL_MS);
    const tourFetched = await page.evaluate(() =>
      performance.getEntriesByType('resource').some((e) => /\/GuidedTour-[^/]+\.js$/.test(e.name)),
    );
    expect(tourFetched).toBe(false);
    expect(await page.$(TOUR)).toBeNull();
    await ctx.close();
  });
});

describe('in-app guide', () => {
  it('a tip’s "More in Learn" opens the guide on its first topic, styled', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx);
    await page.click('.rail-btn[aria-label="News"]');
    await page.click('[data-tip="lodestone.tip.news.v1"] >> text=More in Learn');
    await page.waitForSelector('.learn-kicker');
    expect(await page.textContent('.learn-kicker')).toBe('LEARN');
    expect(await page.$$eval('.learn-topic.open', (els) => els.map((e) => (e as HTMLElement).dataset.topic))).toEqual([
      'tape',
    ]);
    await page.click('[data-topic="heat"] .learn-toggle');
    await page.waitForSelector('[data-art="heatmap"]');
    expect(await style(page, '.learn-topic.open', 'background-color')).toBe('rgb(18, 21, 28)');
    const art = await box(page, '[data-art="heatmap"]');
    const side = await box(page, '[data-pane="side"]');
    expect(art.x + art.width).toBeLessThanOrEqual(side.x + side.width);
    await page.screenshot({ path: join(SHOTS, 'learn-heatmap.png') });
    await ctx.close();
  });
});

describe('update banner', () => {
  it('offers the version; a failed install makes the button usable again', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      opAnswers: {
        updaterCheck: { version: '0.2.6', notes: 'notes stay hidden' },
        updaterDownloadAndInstall: { err: 'download failed' },
      },
    });
    await page.waitForSelector('.update-banner');
    expect(await page.textContent('.update-text')).toBe('lodestone 0.2.6 is available.');
    expect(await page.textContent('.update-banner')).not.toContain('notes stay hidden');
    const b = await box(page, '.update-banner');
    expect(Math.round(b.y)).toBe(10);
    expect(Math.abs(b.x + b.width / 2 - 720)).toBeLessThanOrEqual(1);
    // The alert layer: over every menu, dialog and the tour.
    expect(await style(page, '.update-banner', 'z-index')).toBe('60');
    await page.screenshot({ path: join(SHOTS, 'update-banner.png') });
    await page.click('text=Install & restart');
    await page.waitForSelector('.update-install:not([disabled])');
    expect(await page.textContent('.update-install')).toBe('Install & restart');
    expect((await ops(page)).filter((o) => o.startsWith('updater') || o === 'restart')).toEqual([
      'updaterCheck',
      'updaterDownloadAndInstall',
    ]);
    await page.click('[aria-label="Dismiss update"]');
    await page.waitForSelector('.update-banner', { state: 'detached' });
    await ctx.close();
  });

  it('a successful install restarts the program', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      opAnswers: { updaterCheck: { version: '0.2.6' }, updaterDownloadAndInstall: null, restart: null },
    });
    await page.click('text=Install & restart');
    await page.waitForFunction(() => (window as unknown as FakeWindow).__fake.ops().includes('restart'));
    expect((await ops(page)).filter((o) => o.startsWith('updater') || o === 'restart')).toEqual([
      'updaterCheck',
      'updaterDownloadAndInstall',
      'restart',
    ]);
    await ctx.close();
  });

  it('outside the desktop shell no check is made and no banner shows', async () => {
    const ctx = await h.context();
    const page = await ctx.newPage();
    await page.addInitScript(() => {
      localStorage.setItem('lodestone.dataOnboarded', '1');
      localStorage.setItem('lodestone.tour.seen.v1', '1');
    });
    await page.goto(`${h.origin}/index.html`);
    await page.waitForSelector('.app[data-shell="plain"] .rail');
    // Kept: nothing to wait for when nothing shows; a slow machine only makes it prove less.
    await page.waitForTimeout(500);
    expect(await page.$('.update-banner')).toBeNull();
    await ctx.close();
  });
});
