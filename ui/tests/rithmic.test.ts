// The Rithmic connect card of the broker picker in a real browser against the fake shell:
// loading, the systems list, a refused and a good connect, and disconnect.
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

const STORAGE = { 'lodestone.tip.dom.v1': '1' };

async function openCard(page: Page) {
  await page.click('.broker-btn');
  await page.click('.bp-tile[data-broker="rithmic"]');
  await page.waitForSelector('.bp-card-title:text-is("Connect Rithmic")');
}

const options = (page: Page) =>
  page.$$eval('.bp-field select option', (os) =>
    os.map((o) => [o.textContent, (o as HTMLOptionElement).disabled, (o as HTMLOptionElement).selected]),
  );
const activeBroker = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.settings') ?? '{}').activeBroker ?? 'paper');

describe('Rithmic connect card', () => {
  it('checks the saved connection, then offers an empty list with the three later systems', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: STORAGE,
      fixtures: { rithmic_connected: { hold: true }, rithmic_systems: [] },
    });
    await openCard(page);
    expect(await page.textContent('.bp-checking')).toBe('Checking your saved connection…');
    await page.evaluate(() =>
      (window as unknown as { __fake: { release(n: string, v: unknown): void } }).__fake.release(
        'rithmic_connected',
        false,
      ),
    );
    await page.waitForSelector('.bp-field select');
    expect(await options(page)).toEqual([
      ['Loading systems…', false, true],
      ['Rithmic 01 — after certification', true, false],
      ['Rithmic 04 Colo — after certification', true, false],
      ['Rithmic Paper Trading — after certification', true, false],
    ]);
    expect(await page.isDisabled('button:text-is("Connect")')).toBe(true);
    await ctx.close();
  });

  it('a refused connect shows the error and keeps the password; a good one connects, then disconnects', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: STORAGE,
      fixtures: {
        rithmic_connected: false,
        rithmic_systems: ['Rithmic Test', 'Rithmic Paper Trading'],
        rithmic_connect: { err: 'login refused: ["permission denied"]' },
        rithmic_disconnect: null,
      },
    });
    await openCard(page);
    await page.waitForSelector('.bp-field select option:text-is("Rithmic Test")', { state: 'attached' });
    const opts = await options(page);
    expect(opts[0]).toEqual(['Rithmic Test', false, true]);
    expect(opts.filter((o) => o[1]).map((o) => o[0])).toEqual([
      'Rithmic 01 — after certification',
      'Rithmic 04 Colo — after certification',
    ]);
    await page.fill('input[placeholder="your Rithmic user id"]', 'trader1');
    await page.fill('.bp-field input[type=password]', 'secret-pw');
    await page.click('button:text-is("Connect")');
    await page.waitForSelector('.bp-result.fail');
    expect(await page.textContent('.bp-result.fail')).toBe('login refused: ["permission denied"]');
    expect(await page.inputValue('.bp-field input[type=password]')).toBe('secret-pw');
    expect(await activeBroker(page)).toBe('paper');

    await page.evaluate(
      () =>
        ((window as unknown as { __fake: { fixtures: Record<string, unknown> } }).__fake.fixtures.rithmic_connect =
          null),
    );
    await page.click('button:text-is("Connect")');
    await page.waitForSelector('.bp-result.ok');
    expect(await page.textContent('.bp-result.ok')).toBe(
      'Connected to Rithmic Test. Charts, depth and trading run on this connection.',
    );
    expect(await activeBroker(page)).toBe('rithmic');
    const sent = await page.evaluate(() =>
      (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('rithmic_connect'),
    );
    expect(sent.at(-1)).toEqual({ user: 'trader1', password: 'secret-pw', system: 'Rithmic Test' });
    await page.screenshot({ path: join(SHOTS, 'rithmic-connect-card.png') });

    await page.click('button:text-is("Disconnect")');
    await page.waitForSelector('input[placeholder="your Rithmic user id"]');
    expect(await page.$('.bp-result')).toBeNull();
    expect(await activeBroker(page)).toBe('paper');
    await ctx.close();
  });
});
