// Order entry and the paper accounts in a real browser against the fake desktop shell: the
// depth ladder's click-to-trade, hostile and oversized account files refused on import, and
// a refused Alpaca disconnect shown in its card.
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

const STORAGE = { 'lodestone.tip.dom.v1': '1' };

async function openManager(page: Page) {
  await page.click('.acct-tag');
  await page.click('.acct-menu-act >> text=Manage accounts…');
  await page.waitForSelector('.am-io-btn');
}

/** Chooses a file in the import field, accepting the confirmation; answers the alert text, if any. */
async function importFile(page: Page, name: string, text: string): Promise<string | null> {
  let alert: string | null = null;
  const onDialog = async (d: import('playwright-core').Dialog) => {
    if (d.type() === 'alert') alert = d.message();
    await d.accept();
  };
  page.on('dialog', onDialog);
  await page.setInputFiles('.am-io input[type=file]', {
    name,
    mimeType: 'application/json',
    buffer: Buffer.from(text),
  });
  await page.waitForTimeout(500);
  page.off('dialog', onDialog);
  return alert;
}

describe('depth ladder', () => {
  it('an ask click above the mark works one sell limit, even when double-clicked', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { storage: STORAGE });
    await page.waitForSelector('.dom-row.mark', { timeout: 30000 });
    await page.waitForTimeout(500);
    const price = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('.dom-row')];
      const i = rows.indexOf(document.querySelector('.dom-row.mark')!);
      const cell = rows[i - 3].querySelector('.dom-askcell') as HTMLElement;
      cell.click();
      cell.click();
      return rows[i - 3].querySelector('.dom-price')!.textContent;
    });
    await page.waitForSelector('.dom-ord');
    expect(await page.$$eval('.dom-ord', (els) => els.map((e) => [e.textContent, (e as HTMLElement).title]))).toEqual([
      ['S 1', `Cancel sell limit 1 @ ${Number(price)}`],
    ]);
    await ctx.close();
  });
});

describe('account import', () => {
  it('refuses __proto__ members and a 6 MiB copy of a valid export, changing nothing', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', { storage: STORAGE });
    await page.waitForSelector('.acct-tag');
    await openManager(page);
    const valid = await page.evaluate(() => localStorage.getItem('lodestone.accounts:v1') ?? '');
    const before = await page.$$eval('.am-row-name', (e) => e.map((x) => x.textContent));
    const hostile = JSON.stringify({
      metas: [{ id: 'a', name: 'Evil', rules: { startBalance: 1 } }],
    }).replace('{"metas"', '{"__proto__":{"polluted":"yes"},"metas"');
    expect(await importFile(page, 'evil.json', hostile)).toBe('That file is not a valid lodestone accounts backup.');
    expect(await page.evaluate(() => (({}) as Record<string, unknown>).polluted)).toBeUndefined();
    const big = (valid || '{}').replace(/\}\s*$/, `${' '.repeat(6 * 1024 * 1024)}}`);
    expect(await importFile(page, 'big.json', big)).toBe('That file is not a valid lodestone accounts backup.');
    expect(await importFile(page, 'junk.json', 'junk')).toBe('That file is not a valid lodestone accounts backup.');
    expect(await page.$$eval('.am-row-name', (e) => e.map((x) => x.textContent))).toEqual(before);
    await ctx.close();
  });
});

describe('broker picker', () => {
  it('shows a refused Alpaca disconnect and still falls back to paper', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: STORAGE,
      fixtures: { alpaca_connected: true, alpaca_disconnect: { err: 'The keychain is locked' } },
    });
    await page.click('.broker-btn');
    await page.click('.bp-tile[data-broker="alpaca"]');
    await page.click('button:text-is("Disconnect")');
    await page.waitForSelector('.bp-result.fail');
    expect(await page.textContent('.bp-result.fail')).toBe('The keychain is locked');
    expect(await page.isVisible('button:text-is("Use different keys")')).toBe(true);
    const settings = await page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.settings') ?? '{}'));
    expect(settings.activeBroker).toBe('paper');
    await ctx.close();
  });
});
