// The first-run data card and the settings Data tab as a person sees them: laid out and
// coloured by their style sheets, and usable in small windows. An unstyled page fails here.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO_FIXTURES, startHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const style = (page: Page, sel: string, prop: string) =>
  page.$eval(sel, (el, p) => getComputedStyle(el).getPropertyValue(p), prop);
const box = async (page: Page, sel: string) => {
  const b = await page.locator(sel).boundingBox();
  if (!b) throw new Error(`no box for ${sel}`);
  return b;
};

describe('first-run data card', () => {
  it('is a styled, centred card that stays usable at 800 × 600', async () => {
    const ctx = await h.context({ width: 800, height: 600 });
    const page = await h.open(ctx, '', { firstRun: true });
    await page.waitForSelector('.login-card');

    // The backdrop covers the window in the page colour; the card is a raised surface on it.
    expect(await box(page, '.login')).toEqual({ x: 0, y: 0, width: 800, height: 600 });
    expect(await style(page, '.login', 'background-color')).toBe('rgb(14, 15, 20)');
    expect(await style(page, '.login-card', 'background-color')).toBe('rgb(20, 23, 30)');
    expect(await style(page, '.login-card', 'box-shadow')).toContain('rgba(0, 0, 0, 0.5)');
    const card = await box(page, '.login-card');
    expect(Math.abs(card.width - 420)).toBeLessThanOrEqual(2);
    expect(Math.abs(card.x + card.width / 2 - 400)).toBeLessThanOrEqual(1);

    expect(await style(page, '#cd-polygon-key', 'background-color')).toBe('rgb(12, 13, 17)');
    expect(await style(page, '.login-submit', 'background-color')).toBe('rgb(41, 98, 255)');
    expect(await style(page, '.login-link', 'background-color')).toBe('rgba(0, 0, 0, 0)');

    // With the guide open and an error shown the card outgrows the window: the backdrop
    // scrolls, the card's top stays reachable and the main button comes into view.
    await page.click('.cd-guide summary');
    await page.click('.login-submit');
    await page.waitForSelector('.login-error');
    expect(await style(page, '.login-error', 'color')).toBe('rgb(239, 83, 80)');
    expect(await page.$eval('.login', (el) => el.scrollHeight > el.clientHeight)).toBe(true);
    expect((await box(page, '.login-card')).y).toBeGreaterThanOrEqual(0);
    await page.locator('.login-note').scrollIntoViewIfNeeded();
    const submit = await box(page, '.login-submit');
    expect(submit.height).toBeGreaterThanOrEqual(36);
    expect(submit.y).toBeGreaterThanOrEqual(0);
    expect(submit.y + submit.height).toBeLessThanOrEqual(600);
    expect(submit.x + submit.width).toBeLessThanOrEqual(800);
    await ctx.close();
  }, 180_000);
});

describe('settings Data tab', () => {
  it('sits beside the tab column in a dialog that fits the minimum window', async () => {
    const ctx = await h.context({ width: 1100, height: 700 });
    const page = await h.open(ctx);
    await page.click('.rail-btn[aria-label="Settings"]');
    await page.waitForSelector('.set-body .set-field');

    const dialog = await box(page, '[role="dialog"][aria-label="Settings"]');
    expect(dialog.width).toBe(760);
    expect(dialog.y).toBeGreaterThanOrEqual(0);
    expect(dialog.y + dialog.height).toBeLessThanOrEqual(700);
    const nav = await box(page, '.set-navitem.active');
    const body = await box(page, '.set-body');
    expect(nav.x + nav.width).toBeLessThanOrEqual(body.x);
    expect(await style(page, '.set-body', 'overflow-y')).toBe('auto');
    expect(await style(page, '.set-field input', 'background-color')).toBe('rgb(12, 13, 17)');
    expect(await style(page, '.set-group', 'text-transform')).toBe('uppercase');
    expect(await style(page, '.set-tag.free', 'color')).toBe('rgb(38, 166, 154)');
    await ctx.close();
  }, 180_000);
});

describe('skipping the first-run card', () => {
  // On a busy machine the first click on "Skip for now" went nowhere in most first launches:
  // the card was drawn in a fallback face, and the interface font, landing later, reflowed
  // it and moved the button between the press and the release. The card now shows in its
  // own font, and one click is enough.
  it('shows the card in its own font, and one click on "Skip for now, use demo data →" opens the shell', async () => {
    const ctx = await h.context();
    // The font files arrive only when the test lets them, as from a busy disk.
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    let asked = 0;
    await ctx.route(/\.woff2?$/, async (route) => {
      asked++;
      await held;
      await route.continue();
    });
    await ctx.addInitScript(() => {
      const seen = () => {
        if (!document.querySelector('.login-guest')) return false;
        (window as unknown as { fontAtCard: boolean }).fontAtCard = document.fonts.check('500 13px Inter');
        return true;
      };
      new MutationObserver((_, o) => seen() && o.disconnect()).observe(document, { childList: true, subtree: true });
    });
    const page = await h.open(ctx, '', { firstRun: true, fixtures: DEMO_FIXTURES, early: true });
    await expect.poll(() => asked, { timeout: 30_000 }).toBeGreaterThan(0);
    release();
    await page.waitForSelector('.login-guest', { timeout: 30_000 });
    expect(await page.evaluate(() => (window as unknown as { fontAtCard: boolean }).fontAtCard)).toBe(true);
    const b = (await page.locator('.login-guest').boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await page.waitForSelector('.login-card', { state: 'detached', timeout: 5_000 });
    await page.waitForSelector('.cv', { timeout: 60_000 });
    expect(await page.evaluate(() => localStorage.getItem('lodestone.dataOnboarded'))).toBe('1');
    await ctx.close();
  }, 120_000);
});
