// The detached chart window and the toolbar button that opens it, against the fake shell.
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

const STORAGE = { 'lodestone.tip.alerts.v1': '1', 'lodestone.tip.dom.v1': '1' };
type Call = { kind: string; name: string; args: Record<string, unknown> };
type Fake = { __fake: { calls: Call[]; opAnswers: Record<string, unknown>; push(e: string, p: unknown): void } };
const calls = (page: Page) => page.evaluate(() => (window as unknown as Fake).__fake.calls);

describe('detached chart', () => {
  it('opens a window for the chart, and a second click tells the open one which symbol to show', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { fixtures: DEMO_FIXTURES, storage: STORAGE });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.cv[data-symbol="CL"]');
    const button = 'button[aria-label="Open this chart in a new window"]';
    await page.click(button);
    await page.waitForFunction(() =>
      (window as unknown as Fake).__fake.calls.some((c) => c.kind === 'op' && c.name === 'createWindow'),
    );
    const create = (await calls(page)).find((c) => c.name === 'createWindow');
    expect(create?.args).toEqual({
      label: 'chart-CL',
      query: 'view=chart&symbol=CL',
      title: 'CL · Crude Oil (WTI)',
      width: 1100,
      height: 720,
      decorations: true,
    });
    expect((await calls(page)).some((c) => c.name === 'chart:show')).toBe(false);

    // The window exists now: the shell brings it forward and answers that nothing was made.
    await page.evaluate(() => {
      (window as unknown as Fake).__fake.opAnswers.createWindow = { created: false };
    });
    await page.click(button);
    await page.waitForFunction(() =>
      (window as unknown as Fake).__fake.calls.some((c) => c.kind === 'emit' && c.name === 'chart:show'),
    );
    const show = (await calls(page)).find((c) => c.name === 'chart:show');
    expect(show?.args).toEqual({ label: 'chart-CL', symbol: 'CL' });
    await ctx.close();
  });

  it('shows its symbol with a size control that stops at 1, and follows chart:show for its label', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '?view=chart&symbol=ES', {
      fixtures: DEMO_FIXTURES,
      storage: STORAGE,
      label: 'chart-ES',
    });
    page.setDefaultTimeout(60_000);
    await page.waitForSelector('.detached .cv[data-symbol="ES"]');
    await page.waitForFunction(() =>
      (window as unknown as Fake).__fake.calls.some(
        (c) => c.name === 'setTitle' && (c.args as { title?: string }).title?.startsWith('ES · '),
      ),
    );
    const qty = page.locator('.detached-qty');
    expect(await qty.textContent()).toBe('1');
    await page.click('button[aria-label="Increase size"]');
    await page.click('button[aria-label="Increase size"]');
    expect(await qty.textContent()).toBe('3');
    for (let i = 0; i < 4; i++) await page.click('button[aria-label="Decrease size"]', { force: true });
    expect(await qty.textContent()).toBe('1');
    expect(await page.locator('button[aria-label="Decrease size"]').isDisabled()).toBe(true);

    // Another label's request changes nothing; its own switches the symbol.
    await page.evaluate(() =>
      (window as unknown as Fake).__fake.push('chart:show', { label: 'chart-NQ', symbol: 'NQ' }),
    );
    await page.evaluate(() =>
      (window as unknown as Fake).__fake.push('chart:show', { label: 'chart-ES', symbol: 'GC' }),
    );
    await page.waitForSelector('.detached .cv[data-symbol="GC"]');
    await ctx.close();
  });
});
