import { describe, expect, it } from 'vitest';
import {
  appendTag,
  balanceCurve,
  calendarWeeks,
  dailyBars,
  dayRecords,
  durationText,
  inRange,
  stats,
  tiles,
  todayDay,
  todayNote,
  tradeTime,
  tradingDay,
  type PerfTrade,
} from './perf';

const day = (y: number, m: number, d: number) => Date.UTC(y, m - 1, d) / 86_400_000;
// 2026-03-10 is a Tuesday; both zones are on daylight time (CDT −5, EDT −4).
const TUE_1730_CHICAGO = Date.UTC(2026, 2, 10, 22, 30);
const TUE_1730_NEW_YORK = Date.UTC(2026, 2, 10, 21, 30);

function trade(p: Partial<PerfTrade> & { pnl: number }): PerfTrade {
  return { t: TUE_1730_NEW_YORK, symbol: 'AAPL', qty: 1, balanceAfter: 100_000, ...p };
}

describe('trading day', () => {
  it.each([
    ['a futures close at 17:30 Chicago counts for the next day', TUE_1730_CHICAGO, 'ES', day(2026, 3, 11)],
    ['a futures close at 16:59 Chicago counts for that day', Date.UTC(2026, 2, 10, 21, 59), 'ES', day(2026, 3, 10)],
    ['a stock close at 17:30 New York counts for that day', TUE_1730_NEW_YORK, 'AAPL', day(2026, 3, 10)],
    ['an unknown symbol uses the New York date', Date.UTC(2026, 2, 11, 3, 0), 'what-is-this', day(2026, 3, 10)],
    ['a perpetual is not a plain future', Date.UTC(2026, 2, 10, 22, 30), 'PF_XBTUSD', day(2026, 3, 10)],
  ])('%s', (_n, t, symbol, want) => {
    expect(tradingDay(t, symbol)).toBe(want);
  });
});

describe('ranges', () => {
  // Monday 2026-03-16, noon in New York.
  const now = Date.UTC(2026, 2, 16, 16, 0);
  const on = (d: number) => trade({ pnl: 1, t: Date.UTC(2026, 2, d, 16, 0) });
  const ledger = [16, 15, 10, 9, 1, 2].map((d) => ({ ...on(d), symbol: 'AAPL' }));
  it.each([
    ['today', [16]],
    ['week', [16, 15, 10]],
    ['month', [16, 15, 10, 9, 1, 2]],
    ['all', [16, 15, 10, 9, 1, 2]],
  ] as const)('%s keeps the right days', (range, days) => {
    expect(inRange(ledger, range, todayDay(now, ledger)).map((tr) => new Date(tr.t).getUTCDate())).toEqual(days);
  });
  it('on a Monday WEEK starts the Tuesday before', () => {
    expect(todayDay(now, ledger) - 6).toBe(day(2026, 3, 10));
  });
  it('MONTH covers thirty days', () => {
    const edge = [trade({ pnl: 1, t: Date.UTC(2026, 1, 15, 16) }), trade({ pnl: 1, t: Date.UTC(2026, 1, 14, 16) })];
    expect(inRange(edge, 'month', todayDay(now, edge))).toHaveLength(1);
  });
});

describe('today', () => {
  // Thursday 2026-12-17 04:15 UTC: 22:15 on Wednesday the 16th in Chicago, 23:15 in New
  // York; the futures day of Thursday began at 17:00 Chicago time.
  const now = Date.UTC(2026, 11, 17, 4, 15);
  const cl = trade({ pnl: 120, t: now, symbol: 'CL' });
  const aapl = trade({ pnl: 40, t: now - 3_600_000, symbol: 'AAPL' });
  it.each([
    ['a futures trade newest: the futures day', [cl, aapl], day(2026, 12, 17)],
    ['a stock trade newest: the New York date', [aapl, cl], day(2026, 12, 16)],
    ['no trades yet: the futures day', [], day(2026, 12, 17)],
  ])('%s', (_n, ledger, want) => {
    expect(todayDay(now, ledger)).toBe(want);
  });

  it('is the day the trade just closed counts for, in the calendar and in the TODAY range', () => {
    for (const ledger of [[cl], [aapl]]) {
      const today = todayDay(ledger[0].t, ledger);
      expect(tradingDay(ledger[0].t, ledger[0].symbol)).toBe(today);
      expect(inRange(ledger, 'today', today)).toEqual(ledger);
    }
  });

  it.each([
    [
      'futures, in Chicago (local date Dec 16)',
      [cl],
      'America/Chicago',
      'Trading day Dec 17: futures days begin at 17:00 Chicago time',
    ],
    ['futures, in UTC (local date Dec 17)', [cl], 'UTC', undefined],
    ['stocks, in Chicago (local date Dec 16)', [aapl], 'America/Chicago', undefined],
    ['stocks, in Tokyo (local date Dec 17)', [aapl], 'Asia/Tokyo', 'Trading day Dec 16: the New York date'],
  ])('says where today is not the local date: %s', (_n, ledger, zone, want) => {
    expect(todayNote(now, ledger, zone)).toBe(want);
  });
});

describe('statistics and tiles', () => {
  const value = (ts: PerfTrade[], label: string) => tiles(stats(ts)).find((t) => t.label === label);
  it('one win of +100 and one loss of −50', () => {
    const ts = [trade({ pnl: 100 }), trade({ pnl: -50 })];
    expect(value(ts, 'Trade win %')).toMatchObject({ value: '50.0%', sub: '1W · 1L of 2' });
    expect(value(ts, 'Profit factor')?.value).toBe('2.00');
    expect(value(ts, 'Avg win / avg loss')?.value).toBe('$100.00 / -$50.00');
    expect(value(ts, 'Total P&L')).toMatchObject({ value: '$50.00', tone: 50 });
    expect(value(ts, 'Worst trade')).toMatchObject({ value: '-$50.00', tone: -50 });
  });
  it('a break-even trade counts as a trade only', () => {
    const s = stats([trade({ pnl: 100 }), trade({ pnl: -50 }), trade({ pnl: 0 })]);
    expect(s).toMatchObject({ trades: 3, wins: 1, losses: 1, winRate: 0.5 });
    expect(value([trade({ pnl: 100 }), trade({ pnl: -50 }), trade({ pnl: 0 })], 'Trade win %')?.sub).toBe(
      '1W · 1L of 3',
    );
  });
  it('only wins: no profit factor, and no average loss', () => {
    const ts = [trade({ pnl: 40 }), trade({ pnl: 60 })];
    expect(value(ts, 'Profit factor')?.value).toBe('—');
    expect(value(ts, 'Avg win / avg loss')?.value).toBe('$50.00 / —');
  });
  it('no trades: zeros and dashes, no sub-line', () => {
    const t = tiles(stats([]));
    expect(t.map((x) => x.value)).toEqual(['$0.00', '—', '—', '—', '—', '—', '—', '—']);
    expect(t[1].sub).toBeUndefined();
  });
  it('day win rate and average hold over the trades that have an opening time', () => {
    const ts = [
      trade({ pnl: 10, t: Date.UTC(2026, 2, 10, 15), openedAt: Date.UTC(2026, 2, 10, 14) }),
      trade({ pnl: -30, t: Date.UTC(2026, 2, 10, 16) }),
      trade({ pnl: 5, t: Date.UTC(2026, 2, 11, 15), openedAt: Date.UTC(2026, 2, 11, 16) }),
    ];
    const s = stats(ts);
    expect(s.dayWinRate).toBe(0.5);
    expect(s.avgHoldMs).toBe(3_600_000);
  });
});

describe('duration', () => {
  it.each([
    [0, '0s'],
    [-5000, '0s'],
    [12_400, '12s'],
    [59_600, '1m 0s'],
    [270_000, '4m 30s'],
    [3_600_000, '1h 0m'],
    [7_500_000, '2h 5m'],
  ])('%d ms → %s', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });
});

describe('balance curve', () => {
  it('one trade gives two points, from the balance before to the balance after', () => {
    const c = balanceCurve([trade({ pnl: 250, balanceAfter: 100_250 })])!;
    expect(c.points.map((p) => [p.x, p.balance])).toEqual([
      [10, 100_000],
      [896, 100_250],
    ]);
    expect([c.points[0].y, c.points[1].y]).toEqual([158, 12]);
  });
  it('equal balances widen to hi + 1 and lo − 1', () => {
    const c = balanceCurve([trade({ pnl: 0, balanceAfter: 500 })])!;
    expect([c.hi, c.lo]).toEqual([501, 499]);
    expect(c.points[0].y).toBe(85);
  });
  it('walks the trades oldest first, evenly spaced', () => {
    const c = balanceCurve([
      trade({ t: 3, pnl: -10, balanceAfter: 1010 }),
      trade({ t: 2, pnl: 20, balanceAfter: 1020 }),
      trade({ t: 1, pnl: 0, balanceAfter: 1000 }),
    ])!;
    expect(c.points.map((p) => p.balance)).toEqual([1000, 1000, 1020, 1010]);
    expect(c.points.map((p) => Math.round(p.x))).toEqual([10, 305, 601, 896]);
  });
  it('draws nothing without trades', () => {
    expect(balanceCurve([])).toBeUndefined();
  });
});

describe('daily bars', () => {
  it('all flat: one-unit bars above the zero line and a ±$1 scale', () => {
    const b = dailyBars([
      { day: 1, pnl: 0, trades: 1 },
      { day: 2, pnl: 0, trades: 2 },
    ])!;
    expect(b.m).toBe(1);
    expect(b.y0).toBe(70);
    expect(b.bars.map((r) => [r.h, r.y, r.up])).toEqual([
      [1, 69, true],
      [1, 69, true],
    ]);
  });
  it('a loss hangs below the line, the largest day fills the half height, widths are capped', () => {
    const b = dailyBars([
      { day: 1, pnl: 200, trades: 1 },
      { day: 2, pnl: -100, trades: 1 },
    ])!;
    const round = (r: { y: number; h: number; up: boolean; w: number }) => [
      +r.y.toFixed(6),
      +r.h.toFixed(6),
      r.up,
      r.w,
    ];
    expect(b.bars.map(round)).toEqual([
      [12, 58, true, 36],
      [70, 29, false, 36],
    ]);
    expect(b.bars[0].x + 18).toBeCloseTo(10 + 443 * 0.5);
  });
  it('sums days per trading day', () => {
    const ts = [
      trade({ pnl: 10, t: Date.UTC(2026, 2, 10, 15) }),
      trade({ pnl: 5, t: Date.UTC(2026, 2, 10, 18) }),
      trade({ pnl: -1, t: Date.UTC(2026, 2, 12, 15) }),
    ];
    expect(dayRecords(ts)).toEqual([
      { day: day(2026, 3, 10), pnl: 15, trades: 2 },
      { day: day(2026, 3, 12), pnl: -1, trades: 1 },
    ]);
  });
});

describe('calendar weeks', () => {
  const none = new Map();
  it.each([
    ['June 2026 begins on a Monday', 2026, 5, 5, day(2026, 6, 1)],
    ['February 2027 (28 days, Monday 1st) has four weeks', 2027, 1, 4, day(2027, 2, 1)],
    ['March 2026 begins on a Sunday', 2026, 2, 6, day(2026, 2, 23)],
    ['a month ending on a Sunday adds no empty week', 2026, 4, 5, day(2026, 4, 27)],
  ])('%s', (_n, y, m, weeks, firstCell) => {
    const cal = calendarWeeks(y, m, none);
    expect(cal.weeks).toHaveLength(weeks);
    expect(cal.weeks[0].cells[0].day).toBe(firstCell);
    expect(cal.weeks.every((w) => w.cells.length === 7)).toBe(true);
  });
  it('weeks add only in-month days, outside days still show their record', () => {
    const recs = new Map([
      [day(2026, 2, 27), { day: day(2026, 2, 27), pnl: 50, trades: 1 }],
      [day(2026, 3, 1), { day: day(2026, 3, 1), pnl: -20, trades: 2 }],
      [day(2026, 3, 3), { day: day(2026, 3, 3), pnl: 70, trades: 1 }],
    ]);
    const cal = calendarWeeks(2026, 2, recs);
    expect(cal.weeks[0]).toMatchObject({ pnl: -20, trades: 2 });
    expect(cal.weeks[0].cells[4]).toMatchObject({ inMonth: false, rec: { pnl: 50 } });
    expect(cal.weeks[1]).toMatchObject({ pnl: 70, trades: 1 });
    expect(cal.total).toBe(50);
  });
});

describe('texts', () => {
  it.each([
    [false, 'Mar 10, 00:05'],
    [true, 'Mar 10, 12:05 AM'],
  ])('trade time with clock12h %s', (h12, text) => {
    expect(tradeTime(Date.UTC(2026, 2, 10, 4, 5), h12, 'America/New_York')).toBe(text);
  });
  it.each([
    ['', 'news', 'news'],
    ['  ', 'news', 'news'],
    ['breakout', 'news', 'breakout, news'],
    ['breakout,  ', 'news', 'breakout, news'],
    ['a, b,', 'c', 'a, b, c'],
  ])('suggestion %j + %s → %j', (field, tag, out) => {
    expect(appendTag(field, tag)).toBe(out);
  });
});
