// The settings dialog as a person uses it: risk limits that commit on leaving the field,
// the gradient background colours, reopening on Data, and a relay service key that reaches
// the backend and nothing stored.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startHarness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

type FakeWindow = { __fake: { invokes(name: string): unknown[] } };
const fixtures = {
  data_keys_present: [false, false, false],
  relay_key_present: false,
  set_relay_key: null,
  relay_state: { status: 200, fills: [] },
  relay_sync: { status: 200 },
};
const settings = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.settings') ?? '{}'));
async function openSettings(page: Page) {
  await page.click('.rail-btn[aria-label="Settings"]');
  await page.waitForSelector('.set-navitem.active');
}
const tab = (page: Page, name: string) => page.click(`.set-navitem:text-is("${name}")`);

describe('settings dialog', () => {
  it('risk limits: -3 reverts, 12.5 and 0 are stored', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { fixtures });
    await openSettings(page);
    await tab(page, 'Trading');
    const field = page.locator('.set-field', { hasText: 'Max order size · futures (contracts)' }).locator('input');
    for (const [text, stored] of [
      ['12.5', 12.5],
      ['-3', 12.5],
      ['0', 0],
    ] as const) {
      await field.fill(text);
      await field.blur();
      expect((await settings(page)).maxOrderQty).toBe(stored);
      expect(await field.inputValue()).toBe(String(stored));
    }
    await ctx.close();
  });

  it('gradient shows "Top color" and "Bottom color"; reopening lands on Data', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { fixtures });
    await openSettings(page);
    await tab(page, 'Chart');
    await page
      .locator('.set-field', { hasText: 'Style' })
      .first()
      .locator('select')
      .selectOption({ label: 'Gradient' });
    const labels = await page.locator('.set-color label').allTextContents();
    expect(labels.slice(0, 2)).toEqual(['Top color', 'Bottom color']);
    expect((await settings(page)).chartBgMode).toBe('gradient');
    await tab(page, 'Display');
    await page.click('[role="dialog"][aria-label="Settings"] button[aria-label="Close"]');
    await openSettings(page);
    expect(await page.locator('.set-navitem.active').textContent()).toBe('Data');
    await ctx.close();
  });

  it('a saved key reaches set_relay_key and no local-storage value', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { fixtures });
    await openSettings(page);
    await tab(page, 'Trading');
    const key = page.locator('.set-relaykey input');
    expect(await key.getAttribute('type')).toBe('password');
    expect(await key.getAttribute('autocomplete')).toBe('off');
    await key.fill('relay-test-key-123');
    await page.click('.set-relaykey button:text-is("Save key")');
    await page.waitForSelector('.set-relaykey :text("A service key is saved in your keychain.")');
    const sent = await page.evaluate(() => (window as unknown as FakeWindow).__fake.invokes('set_relay_key'));
    expect(sent).toEqual([{ key: 'relay-test-key-123' }]);
    expect(await key.inputValue()).toBe('');
    const stored = await page.evaluate(() =>
      Object.keys(localStorage)
        .map((k) => localStorage.getItem(k) ?? '')
        .join('\n'),
    );
    expect(stored).not.toContain('relay-test-key-123');
    await ctx.close();
  });
});
