// What the store found damaged, told in the main window as the program starts (whatever
// page is open) and on the performance page, until the trader dismisses it: a reload of
// the window tells it again, a dismissal is kept by the backend.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { afterInvoke, shotsTo, startHarness, type Harness } from './harness';
import { storedLedger } from './paperState';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const shot = shotsTo('LODESTONE_PAGE_SHOTS');
const SEEN = { 'lodestone.tip.positions.v1': '1', 'lodestone.tip.notes.v1': '1' };
// Tuesday 2026-03-10, 14:03 in the page's time zone.
const AT = new Date(2026, 2, 10, 14, 3).getTime();
const COPY = '/home/trader/.local/share/com.lodestone.desktop/lodestone.db.corrupt-2';

// An earlier start found a store of 300 notes damaged and made it afresh with the 168 it
// could read; this start's read of the journal found one note whose text is no longer UTF-8.
const STATUS = {
  open: true,
  damage: null,
  copy: null,
  recovered: null,
  error: null,
  findings: [
    {
      id: `copy:${COPY}`,
      kind: 'store',
      at: AT,
      kept: true,
      open: true,
      damage: 'lodestone.db is damaged (the quick check found: Tree 2 page 2: btreeInitPage() returns error code 11)',
      copy: COPY,
      recovered: 168,
      unrecovered: 132,
      unrecoveredPoints: 0,
      error: null,
    },
    { id: `row:${AT}:CL|${AT}`, kind: 'row', at: AT, tradeKey: `${AT}:CL`, columns: ['note'], setAside: false },
  ],
};
const STORE_TEXT = `At the start on Mar 10, 14:03 the journal store was found damaged. A copy of it as it was is kept at ${COPY}. 168 notes were read back from it into a fresh store. 132 notes could not be read back. The copy keeps what is left of them.`;
const ROW_TEXT =
  'A journal note could not be read whole: the CL trade closed Mar 10, 14:03. What could be read is shown, unreadable characters as \u{FFFD}. The stored note is left as it is until you edit it.';

/** One paper account whose ledger holds the CL trade the damaged note belongs to. */
function accounts(): string {
  return storedLedger(
    'acct-store',
    [{ t: AT, symbol: 'CL', qty: 1, points: 1, avg: 70, exit: 71, side: 'long' }],
    [['CL', 100]],
  );
}

const notices = (page: Page, sel: string) => page.$$eval(`${sel} span`, (els) => els.map((e) => e.textContent));

async function mainWindow(page: Page) {
  await page.waitForSelector('.app[data-view="main"] .rail');
}

describe('the store notice', () => {
  it('shows in the main window after a start that found damage, and stays across reloads until dismissed', async () => {
    const ctx = await h.context();
    const page = await h.open(ctx, '', {
      storage: { ...SEEN, 'lodestone.accounts:v1': accounts() },
      clockAt: AT + 3_600_000,
      fixtures: {
        databento_stream_start: null,
        latest_bar: null,
        store_status: STATUS,
        journal_all: [{ trade_key: `${AT}:CL`, note: 'faded\u{FFFD}open', tags: [], edited: AT, damaged: ['note'] }],
      },
    });
    page.setDefaultTimeout(60_000);
    await mainWindow(page);
    // Told on the chart workspace, without the performance page ever opened.
    await page.waitForSelector('.store-notices .store-notice');
    expect(await notices(page, '.store-notices .store-notice')).toEqual([STORE_TEXT, ROW_TEXT]);
    // A strip above the top bar: in the flow, covering nothing.
    const box = await page.$eval('.store-notices', (e) => {
      const r = e.getBoundingClientRect();
      const top = document.querySelector('.topbar')!.getBoundingClientRect();
      const c = getComputedStyle(e.firstElementChild!);
      return { above: r.bottom <= top.top + 0.5, width: r.width, border: c.borderLeftWidth };
    });
    expect(box).toEqual({ above: true, width: 1440, border: '3px' });
    await shot(page, 'store-notice-main');

    // A reload of the window: told again.
    await page.reload();
    await mainWindow(page);
    await page.waitForSelector('.store-notices .store-notice');
    expect(await notices(page, '.store-notices .store-notice')).toEqual([STORE_TEXT, ROW_TEXT]);

    // Dismissed in the main window: gone, and the backend is told which.
    await page.click('.store-notices .store-notice:first-child .store-notice-x');
    expect(await notices(page, '.store-notices .store-notice')).toEqual([ROW_TEXT]);

    // The performance page tells the rest at its own head (the window's strip steps aside
    // for it), and marks the damaged note on its trade's row.
    await page.click('.rail-btn[aria-label="Positions"]');
    await page.click('.mode-btn:has-text("PERFORMANCE")');
    await page.waitForSelector('.perf-journal-notice-store');
    expect(await notices(page, '.perf-journal-notice-store')).toEqual([ROW_TEXT]);
    expect(await page.$('.store-notices')).toBeNull();
    expect(await page.textContent('.perf-journal-peek .perf-journal-damaged')).toBe('damaged');
    expect(await page.textContent('.perf-journal-peek .perf-journal-snip')).toBe('faded\u{FFFD}open');
    await shot(page, 'store-notice-performance');
    await page.click('.perf-journal-notice-store .store-notice-x');
    await page.waitForSelector('.perf-journal-notice-store', { state: 'detached' });
    await page.click('.mode-btn:has-text("POSITIONS")');
    await page.waitForSelector('.mode-btn.on:has-text("POSITIONS")');
    expect(await page.$('.store-notices')).toBeNull();
    const dismissed = await page.evaluate(() =>
      (window as unknown as { __fake: { invokes(n: string): unknown[] } }).__fake.invokes('store_dismiss'),
    );
    expect(dismissed).toEqual([{ ids: [`copy:${COPY}`] }, { ids: [`row:${AT}:CL|${AT}`] }]);

    // The next reload asks again and has nothing left to tell.
    await page.reload();
    await mainWindow(page);
    await afterInvoke(page, 'store_status');
    expect(await page.$('.store-notices')).toBeNull();
    await ctx.close();
  });
});
