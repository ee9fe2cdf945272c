// Bar replay in a real browser against the fake desktop shell, on demo bars: starting from
// the menu and from a bar picked on the chart, the arrow keys (not while typing in a
// field), the replay account and its hand-back on "Exit".
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openDemoChart, startHarness, type Harness } from './harness';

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
      timeout: 5_000,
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
