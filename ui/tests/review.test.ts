// The review pages in a real browser against the fake desktop shell: PERFORMANCE over a
// seeded paper ledger with a journal note saved from a row, ALL ACCOUNTS with a fake Alpaca
// account and typed-in holdings, and the Notes panel's one-time carry-over of the old text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { PaperAccounts } from '../src/trading/paper/manager';
import { ACCOUNTS_KEY } from '../src/trading/paper/storage';
import { setSettingsReader } from '../src/trading/paperSettings';
import { afterInvoke, startHarness, type Harness } from './harness';
import { storedLedger } from './paperState';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

// Wednesday 2026-03-11, 12:00 in New York.
const NOW = Date.UTC(2026, 2, 11, 16, 0);
const SHOTS = process.env.LODESTONE_PAGE_SHOTS;
const SEEN = { 'lodestone.tip.positions.v1': '1', 'lodestone.tip.notes.v1': '1' };

/** One paper account whose ledger holds three closed trades (oldest first, as stored). */
function seededAccounts() {
  const id = 'acct-review';
  const ledger = [
    { t: NOW - 26 * 3_600_000, symbol: 'ES', qty: 1, points: 4, avg: 5000, exit: 5004, side: 'long' },
    { t: NOW - 3 * 3_600_000, symbol: 'AAPL', qty: 10, points: -15, avg: 101.5, exit: 100, side: 'long' },
    {
      t: NOW - 3_600_000,
      symbol: 'NQ',
      qty: 1,
      points: 10,
      avg: 18010,
      exit: 18000,
      side: 'short',
      openedAt: NOW - 3_900_000,
    },
  ];
  return storedLedger(id, ledger, [
    ['ES', 200],
    ['AAPL', -15],
    ['NQ', 200],
  ]);
}

async function open(
  storage: Record<string, string>,
  fixtures: Record<string, unknown> = {},
): Promise<{ ctx: BrowserContext; page: Page }> {
  const ctx = await h.context();
  const page = await h.open(ctx, '', {
    storage: { ...SEEN, ...storage },
    fixtures: { databento_stream_start: null, latest_bar: null, ...fixtures },
    clockAt: NOW,
  });
  await page.waitForSelector('.app[data-view="main"] .rail');
  return { ctx, page };
}

async function positionsTab(page: Page, tab: string) {
  await page.click('.rail-btn[aria-label="Positions"]');
  await page.click(`.mode-btn:has-text("${tab}")`);
}

const texts = (page: Page, sel: string) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

describe('performance', () => {
  it('tells, at the head of the page, that the journal store was found damaged and where its copy is, until dismissed', async () => {
    const copy = '/home/trader/.local/share/com.lodestone.desktop/lodestone.db.corrupt';
    const status = {
      open: true,
      damage: 'lodestone.db is damaged (the quick check found: Tree 2 page 2: btreeInitPage() returns error code 11)',
      copy,
      recovered: 40,
      error: null,
      findings: [
        {
          id: `copy:${copy}`,
          kind: 'store',
          at: NOW - 60_000,
          kept: true,
          open: true,
          damage:
            'lodestone.db is damaged (the quick check found: Tree 2 page 2: btreeInitPage() returns error code 11)',
          copy,
          recovered: 40,
          error: null,
        },
      ],
    };
    const { ctx, page } = await open({ 'lodestone.accounts:v1': seededAccounts() }, { store_status: status });
    await positionsTab(page, 'PERFORMANCE');
    await page.waitForSelector('.perf-journal-notice');
    const when = new Intl.DateTimeFormat('en-US', {
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
    }).format(new Date(NOW - 60_000));
    expect(await page.textContent('.perf-journal-notice span')).toBe(
      `At the start on ${when} the journal store was found damaged. A copy of it as it was is kept at ${copy}. 40 notes were read back from it into a fresh store.`,
    );
    // Styled as a notice: a raised strip with its own border.
    const look = await page.$eval('.perf-journal-notice', (e) => {
      const c = getComputedStyle(e);
      return { display: c.display, border: c.borderLeftWidth };
    });
    expect(look).toEqual({ display: 'flex', border: '3px' });
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/journal-store-damaged.png` });
    await page.click('.store-notice-x');
    await page.waitForSelector('.perf-journal-notice', { state: 'detached' });
    // Dismissed: the backend forgets it, so the next start says nothing of the same copy.
    await page.reload();
    await page.waitForSelector('.app[data-view="main"] .rail');
    await positionsTab(page, 'PERFORMANCE');
    await page.waitForSelector('.perf-tile');
    await afterInvoke(page, 'store_status');
    expect(await page.$('.perf-journal-notice')).toBeNull();
    await ctx.close();
  });

  it('shows tiles, curve and calendar, and a journal note saved from a row shows its peek line', async () => {
    const { ctx, page } = await open({ 'lodestone.accounts:v1': seededAccounts() });
    await positionsTab(page, 'PERFORMANCE');
    await page.waitForSelector('.perf-tile');
    expect(await texts(page, '.perf-tile-l')).toEqual([
      'Total P&L',
      'Trade win %',
      'Avg win / avg loss',
      'Profit factor',
      'Day win %',
      'Best trade',
      'Worst trade',
      'Avg duration',
    ]);
    expect(await texts(page, '.perf-tile-v')).toEqual([
      '$385.00',
      '66.7%',
      '$200.00 / -$15.00',
      '26.67',
      '100.0%',
      '$200.00',
      '-$15.00',
      '5m 0s',
    ]);
    expect(await texts(page, '.perf-tile-s')).toEqual(['2W · 1L of 3']);
    expect(await page.$$eval('.perf-line', (e) => e.map((x) => x.getAttribute('class')))).toEqual(['perf-line up']);
    expect(await page.$$eval('.perf-bar', (e) => e.length)).toBe(2);
    expect(await texts(page, '.perf-cal-month')).toEqual(['Mar 2026']);
    expect(await texts(page, '.perf-cal-cell.today .perf-cal-pnl')).toEqual(['$185']);
    expect(await page.$$eval('.perf-tr', (e) => e.length)).toBe(3);

    await page.click('.perf-journal-btn[aria-label="Add a journal entry for NQ"]');
    await page.keyboard.type('Faded the open; stopped too tight');
    await page.fill('.perf-journal-tags', 'Fade,  news ');
    await page.focus('.perf-journal-note');
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('.perf-journal-peek');
    expect(await texts(page, '.perf-journal-peek .perf-tag')).toEqual(['fade', 'news']);
    expect(await texts(page, '.perf-journal-snip')).toEqual(['Faded the open; stopped too tight']);
    expect(await texts(page, '.perf-setup .perf-tag')).toEqual(['fade', 'news']);
    expect(await texts(page, '.perf-journal-btn.has')).toHaveLength(1);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.journal.v1') ?? '{}'));
    expect(Object.values(stored)).toMatchObject([
      { note: 'Faded the open; stopped too tight', tags: ['fade', 'news'] },
    ]);
    await ctx.close();
  });
});

describe('performance calendar on a machine behind the trading day', () => {
  // Thursday 2026-12-17 04:15 UTC: Wednesday 22:15 on a machine in Chicago, and the futures
  // day of Thursday began at 17:00 there. A crude trade has just closed.
  const AT = Date.UTC(2026, 11, 17, 4, 15);
  function crudeAccount() {
    const data = JSON.parse(seededAccounts());
    const book = data.brokers['acct-review'];
    book.ledger = [{ t: AT - 60_000, symbol: 'CL', qty: 1, points: 0.12, avg: 70, exit: 70.12, side: 'long' }];
    book.realized = [['CL', 120]];
    return JSON.stringify(data);
  }

  it('marks the trading day of the trade as today, and says why it is not the local date', async () => {
    const ctx = await h.browser.newContext({ viewport: { width: 1440, height: 900 }, timezoneId: 'America/Chicago' });
    const page = await h.open(ctx, '', {
      storage: { ...SEEN, 'lodestone.accounts:v1': crudeAccount() },
      fixtures: { databento_stream_start: null, latest_bar: null },
      clockAt: AT,
    });
    await page.waitForSelector('.app[data-view="main"] .rail');
    await positionsTab(page, 'PERFORMANCE');
    await page.waitForSelector('.perf-cal-cell.today');
    expect(await page.evaluate(() => new Date().getDate())).toBe(16);
    expect(await texts(page, '.perf-cal-month')).toEqual(['Dec 2026']);
    expect(await texts(page, '.perf-cal-cell.today .perf-cal-date')).toEqual(['17']);
    expect(await texts(page, '.perf-cal-cell.today .perf-cal-pnl')).toEqual(['$120']);
    expect(await texts(page, '.perf-cal-note')).toEqual([
      'Trading day Dec 17: futures days begin at 17:00 Chicago time',
    ]);
    // The trades table shows the close in the machine's own time: Dec 16, 22:14.
    expect(await texts(page, '.perf-tr td:first-child')).toEqual(['Dec 16, 22:14']);
    if (SHOTS) {
      await page.locator('.perf-cal').scrollIntoViewIfNeeded();
      await page.screenshot({ path: `${SHOTS}/performance-trading-day.png` });
    }
    await ctx.close();
  });
});

describe('performance and ledger with fees', () => {
  /** The same three trades with fees: $5 on ES, none on AAPL, $5 on NQ. */
  function withFees() {
    const data = JSON.parse(seededAccounts());
    const book = data.brokers['acct-review'];
    const fees = [
      [5, 5],
      [0, 5],
      [5, 10],
    ];
    book.ledger.forEach((e: Record<string, number>, i: number) => {
      e.fees = fees[i][0];
      e.feesPaid = fees[i][1];
    });
    book.fees = 10;
    // Realized results in points, as the book keeps them: 4 on ES, −15 on AAPL, 10 on NQ.
    book.realized = [
      ['ES', 4],
      ['AAPL', -15],
      ['NQ', 10],
    ];
    return JSON.stringify(data);
  }

  it('shows results net of fees, the fees on their own, and each balance as the account had it', async () => {
    const { ctx, page } = await open({ 'lodestone.accounts:v1': withFees() });
    await positionsTab(page, 'PERFORMANCE');
    await page.waitForSelector('.perf-tile');
    expect((await texts(page, '.perf-tile-v'))[0]).toBe('$375.00');
    expect(await texts(page, '.perf-tile-s')).toEqual(['after $10.00 fees', '2W · 1L of 3']);
    expect(await texts(page, '.perf-axis.dim')).toEqual(['$100,000']);
    expect(await texts(page, '.perf-tr td:nth-child(9)')).toEqual(['$100,375.00', '$100,180.00', '$100,195.00']);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/performance-fees.png`, fullPage: true });

    await positionsTab(page, 'POSITIONS');
    await page.waitForSelector('.pledger-table');
    expect(await texts(page, '.pledger-bal-n')).toEqual(['$100,375.00']);
    const rows = await page.$$eval('.pledger-row:not(.pledger-head-row)', (els) =>
      els.map((r) => [...r.children].slice(4).map((c) => c.textContent)),
    );
    expect(rows).toEqual([
      ['+$195.00', '$100,375.00'],
      ['-$15.00', '$100,180.00'],
      ['+$195.00', '$100,195.00'],
    ]);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/ledger-fees.png` });
    await ctx.close();
  });
});

describe('performance agrees with the account', () => {
  /**
   * A paper account with fees on ($2.50 a contract a side on ES): a reversal first (long 2,
   * sell 4, buy 2 back), then long 2 whose two resting exits fill at one price in the same
   * millisecond. Stored as the broker stores it.
   */
  function reversalThenTwoExits(): string {
    const data = new Map<string, string>();
    const storage = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      removeItem: (k: string) => void data.delete(k),
    } as Storage;
    let t = NOW - 4 * 3_600_000;
    setSettingsReader(() => ({ paperFees: true, paperBalance: '100000' }));
    const m = new PaperAccounts({ storage, now: () => t });
    try {
      const at = (side: 'buy' | 'sell', qty: number, price: number) => {
        t += 600_000;
        m.trade('ES', side, qty, price);
      };
      at('buy', 2, 5000);
      at('sell', 4, 5001);
      at('buy', 2, 5000);
      at('buy', 2, 5000);
      m.placeOrder('ES', 'sell', 1, 5011, 'limit');
      m.placeOrder('ES', 'sell', 1, 5011, 'limit');
      t += 600_000;
      m.mark('ES', 5011);
      m.flush();
    } finally {
      m.dispose();
      setSettingsReader(null);
    }
    return data.get(ACCOUNTS_KEY) as string;
  }

  it('the curve starts at the start balance through real balances, and the total is the realized result', async () => {
    const stored = reversalThenTwoExits();
    for (const viewport of [
      { width: 1100, height: 700 },
      { width: 1440, height: 900 },
    ]) {
      const ctx = await h.context(viewport);
      const page = await h.open(ctx, '', {
        storage: { ...SEEN, 'lodestone.accounts:v1': stored },
        fixtures: { databento_stream_start: null, latest_bar: null },
        clockAt: NOW,
      });
      await page.waitForSelector('.app[data-view="main"] .rail');
      await positionsTab(page, 'PERFORMANCE');
      await page.waitForSelector('.perf-line');
      // 100,000 → 100,085 → 100,180 → 100,722.50 → 101,270: $1,270 made on $30 of fees.
      expect((await texts(page, '.perf-tile-v'))[0]).toBe('$1,270.00');
      expect(await texts(page, '.perf-tile-s')).toContain('after $30.00 fees');
      expect(await texts(page, '.perf-axis:not(.dim)')).toEqual(expect.arrayContaining(['$101,270', '$100,000']));
      expect(await texts(page, '.perf-axis.dim')).toEqual(['$100,000']);
      expect(await page.$eval('.perf-line', (e) => e.getAttribute('class'))).toBe('perf-line up');
      expect(await texts(page, '.perf-tr td:nth-child(9)')).toEqual([
        '$101,270.00',
        '$100,722.50',
        '$100,180.00',
        '$100,085.00',
      ]);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/performance-${viewport.width}.png`, fullPage: true });

      await positionsTab(page, 'POSITIONS');
      await page.waitForSelector('.pledger-table');
      expect(await texts(page, '.pledger-realized')).toEqual(['+$1,270.00 realized']);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/ledger-${viewport.width}.png` });
      await ctx.close();
    }
  });
});

describe('all accounts', () => {
  const ALPACA = {
    alpaca_connected: true,
    alpaca_positions: [{ symbol: 'AAPL', qty: '10', side: 'long', avg_entry: '100' }],
    alpaca_orders: [],
    latest_bar: { time: NOW / 1000, open: 110, high: 110, low: 110, close: 110, volume: 1 },
  };

  it('lists the fake Alpaca holdings under "Live · Alpaca" with the totals', async () => {
    const { ctx, page } = await open({}, ALPACA);
    await positionsTab(page, 'ALL ACCOUNTS');
    await page.waitForSelector('.trk-sec-name');
    expect(await texts(page, '.trk-sec-name')).toEqual(['Live · Alpaca']);
    await page.waitForFunction(() => document.querySelector('.trk-sec-val')?.textContent === '$1,100');
    expect(await texts(page, '.pos-acct-v')).toEqual(['$1,100', '$100.00']);
    expect(await texts(page, '.trk-held')).toEqual(['Alpaca']);
    await ctx.close();
  });

  it('a typed-in short below its average gains; +10 then −10 ES leaves no ES row', async () => {
    const { ctx, page } = await open({}, ALPACA);
    await positionsTab(page, 'ALL ACCOUNTS');
    await page.click('.trk-addacct');
    await page.keyboard.type('Webull');
    await page.click('.trk-newacct button:has-text("Create")');
    const add = async (sym: string, qty: string, avg: string) => {
      await page.fill('.trk-tracked input[aria-label="Symbol"]', sym);
      await page.fill('.trk-tracked input[aria-label="Quantity"]', qty);
      await page.fill('.trk-tracked input[aria-label="Average cost"]', avg);
      await page.click('.trk-tracked .trk-add button');
    };
    await add('aapl', '-5', '120');
    await add('ES', '10', '5000');
    await add('ES', '-10', '5010');
    const row = '.trk-tracked .trk-row';
    await page.waitForFunction((sel) => document.querySelector(`${sel} .trk-pnl`)?.textContent === '$50.00+8.33%', row);
    expect(await texts(page, `${row} .trk-sym`)).toEqual(['SAAPL']);
    expect(await page.$eval(`${row} .trk-pnl`, (e) => e.className)).toBe('trk-pnl up');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lodestone.tracked') ?? '[]'));
    expect(stored[0].holdings).toEqual([{ symbol: 'AAPL', qty: -5, avg: 120 }]);
    await ctx.close();
  });
});

describe('notes', () => {
  it('carries the old text over once and adds a note with Ctrl+Enter', async () => {
    const { ctx, page } = await open({ 'lodestone.notes': 'ES 5000 holds' });
    await page.click('.rail-btn[aria-label="Notes"]');
    await page.waitForSelector('.note-card');
    expect(await texts(page, '.note-text')).toEqual(['ES 5000 holds']);
    await page.click('textarea[aria-label="New note"]');
    await page.keyboard.type('CPI at 8:30');
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => document.querySelectorAll('.note-card').length === 2);
    await page.reload();
    await page.click('.rail-btn[aria-label="Notes"]');
    await page.waitForFunction(() => document.querySelectorAll('.note-card').length === 2);
    expect(await texts(page, '.note-text')).toEqual(['CPI at 8:30', 'ES 5000 holds']);
    const ids = await page.evaluate(() =>
      JSON.parse(localStorage.getItem('lodestone.notes.v2') ?? '[]').map((n: { id: string }) => n.id),
    );
    expect(ids[1]).toBe('migrated');
    expect(ids[0]).toMatch(/^n\d+[0-9a-z]{4}$/);
    await ctx.close();
  });
});
