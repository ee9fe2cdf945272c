import { beforeEach, describe, expect, it } from 'vitest';
import type { Candle } from '../market/instruments';
import {
  CUSTOM_KEY,
  FAVS_KEY,
  FUTURES_TRADING_DAY,
  TF_KEY,
  aggregate,
  allIntervalsText,
  applyTypedInterval,
  bucketStart,
  displayBars,
  fillGaps,
  groupByCalendar,
  intervalFullText,
  intervalLabel,
  intervalList,
  intradayDisplayBars,
  libraryPeriod,
  longDisplayBars,
  parseInterval,
  pinnedEntries,
  readTimeframeState,
  removeCustomInterval,
  togglePin,
  tradingDayRule,
  updateLastBar,
  viewIntervalLabel,
  zoneOffset,
} from './timeframes';

const utc = (iso: string): number => Date.parse(iso.endsWith('Z') ? iso : `${iso}Z`) / 1000;
const bar = (time: number, close = 100, volume = 1): Candle => ({
  time,
  open: close,
  high: close + 1,
  low: close - 1,
  close,
  volume,
});

beforeEach(() => localStorage.clear());

describe('typed intervals and labels', () => {
  it.each([
    ['2h 20m', 140],
    ['2:20', 140],
    ['140', 140],
    ['2hours20min', 140],
    ['  7M ', 7],
    ['90', 90],
    ['1:30', 90],
    ['0:05', 5],
    ['3 hrs', 180],
    ['1 day 2 hours', 1560],
    ['1d', 1440],
    ['45 mins', 45],
    ['1h30', null],
    ['0', null],
    ['0:00', null],
    ['0m', null],
    ['2:75', null],
    ['', null],
    ['   ', null],
    ['1w', 10080],
    ['3W', 30240],
    ['2 weeks', 20160],
    ['1wk 2d', 12960],
    ['2D', 2880],
    ['1.5h', null],
    ['-5', null],
    ['abc', null],
    ['99999999999999999999', null],
  ])('%j parses to %j', (text, minutes) => {
    expect(parseInterval(text)).toBe(minutes);
  });

  it.each([
    [7, '7m', '7 minutes'],
    [1, '1m', '1 minute'],
    [60, '1h', '1 hour'],
    [90, '1h30m', '1h30m'],
    [140, '2h20m', '2h20m'],
    [180, '3h', '3 hours'],
    [1440, '1D', '1 day'],
    [2880, '2D', '2 days'],
    [10080, '1W', '1 week'],
    [20160, '2W', '2 weeks'],
    [30240, '3W', '3 weeks'],
    [43200, '1M', '30 days'],
    [86400, '60D', '60 days'],
  ])('%i minutes: label %s, menu text %s', (m, label, full) => {
    expect(intervalLabel(m)).toBe(label);
    expect(intervalFullText(m)).toBe(full);
  });

  it.each([
    [240, '4h'],
    [140, '140m'],
    [1500, '1500m'],
    [1440, '1D'],
    [2880, '2D'],
    [4320, '3D'],
    [10080, '1W'],
    [30240, '3W'],
    [43200, '1M'],
  ])('labels the view of %i minutes by preset, whole days and weeks as typed, else by minutes: %s', (m, label) => {
    expect(viewIntervalLabel(m)).toBe(label);
  });

  it.each([
    ['2D', '2D', '2 days'],
    ['3W', '3W', '3 weeks'],
    ['3 days', '3D', '3 days'],
  ])('typing %s adds a custom interval labelled %s (%s)', (typed, label, full) => {
    const state = applyTypedInterval(readTimeframeState(), typed)!;
    const entry = intervalList(state.custom).find((e) => e.m === state.tf)!;
    expect([entry.category, entry.label, entry.full, viewIntervalLabel(state.tf)]).toEqual([
      'Custom',
      label,
      full,
      label,
    ]);
  });

  it.each([
    [1, { span: 1, type: 'minute' }],
    [140, { span: 140, type: 'minute' }],
    [240, { span: 4, type: 'hour' }],
    [2880, { span: 2, type: 'day' }],
    [10080, { span: 1, type: 'week' }],
    [43200, { span: 1, type: 'month' }],
    [86400, { span: 2, type: 'month' }],
  ])('library period of %i', (m, period) => {
    expect(libraryPeriod(m)).toEqual(period);
  });

  it('lists presets then custom intervals ascending, and disables tick and second entries', () => {
    const list = intervalList([300, 140]);
    expect(list.slice(-2).map((e) => e.id)).toEqual(['c140', 'c300']);
    expect(list[list.length - 1]).toMatchObject({
      category: 'Custom',
      label: '5h',
      full: '5 hours',
      m: 300,
      enabled: true,
    });
    expect(list.filter((e) => !e.enabled).map((e) => e.id)).toEqual([
      't1',
      't10',
      't100',
      't1000',
      's1',
      's5',
      's10',
      's15',
      's30',
      's45',
    ]);
    expect(list.filter((e) => !e.enabled).every((e) => e.m === undefined)).toBe(true);
  });
});

describe('stored interval state', () => {
  it('reads defaults from missing or unreadable keys', () => {
    for (const [tf, favs, custom] of [
      [null, null, null],
      ['abc', '{', '"x"'],
      ['0', '[1,2]', '[0.5]'],
    ]) {
      localStorage.clear();
      if (tf !== null) localStorage.setItem(TF_KEY, tf);
      if (favs !== null) localStorage.setItem(FAVS_KEY, favs);
      if (custom !== null) localStorage.setItem(CUSTOM_KEY, custom);
      expect(readTimeframeState()).toEqual({ tf: 1, favs: ['m1', 'm5', 'm15', 'm30', 'h1', 'h4', 'd1'], custom: [] });
    }
    localStorage.setItem(TF_KEY, '14.6');
    expect(readTimeframeState().tf).toBe(15);
  });

  it('applies typed intervals, pins and removals, and stores each change', () => {
    let s = readTimeframeState();
    expect(applyTypedInterval(s, '1h30')).toBeNull();
    s = applyTypedInterval(s, '1d')!;
    expect(s).toMatchObject({ tf: 1440, custom: [] });
    s = applyTypedInterval(s, '2:20')!;
    s = applyTypedInterval(s, '7')!;
    s = applyTypedInterval(s, '140')!;
    expect(s).toMatchObject({ tf: 140, custom: [7, 140] });
    s = togglePin(s, 'c140');
    s = togglePin(s, 't1'); // cannot be chosen, so cannot be pinned
    s = togglePin(s, 'm1');
    expect(pinnedEntries(s).map((e) => e.id)).toEqual(['m5', 'm15', 'm30', 'h1', 'h4', 'd1', 'c140']);
    expect(allIntervalsText(s)).toBe('▾');
    s = removeCustomInterval(s, 140);
    expect(s).toMatchObject({ tf: 140, custom: [7] });
    expect(allIntervalsText(s)).toBe('2h20m ▾');
    expect(readTimeframeState()).toEqual(s);
    expect(localStorage.getItem(TF_KEY)).toBe('140');
  });
});

describe('bucketing', () => {
  const futures = tradingDayRule('CL.v.0');
  it('has a trading-day rule for futures only', () => {
    expect(futures).toEqual(FUTURES_TRADING_DAY);
    expect(tradingDayRule('stock:AAPL')).toBeNull();
  });

  it('knows Chicago offsets on both sides of the daylight-saving changes', () => {
    expect(zoneOffset('America/Chicago', utc('2025-03-09T07:59:59'))).toBe(-6 * 3600);
    expect(zoneOffset('America/Chicago', utc('2025-03-09T08:00:00'))).toBe(-5 * 3600);
    expect(zoneOffset('America/Chicago', utc('2025-11-02T06:59:59'))).toBe(-5 * 3600);
    expect(zoneOffset('America/Chicago', utc('2025-11-02T07:00:00'))).toBe(-6 * 3600);
  });

  it.each([
    // futures 4 h bars open at 17:00, 21:00, 01:00 ... Chicago
    ['fut 4h 17:30 CST', 240, futures, '2025-01-15T23:30', '2025-01-15T23:00'],
    ['fut 4h 22:10 CST', 240, futures, '2025-01-16T04:10', '2025-01-16T03:00'],
    ['fut 4h 02:00 CST', 240, futures, '2025-01-16T08:00', '2025-01-16T07:00'],
    ['fut 4h 16:59 CST', 240, futures, '2025-01-16T22:59', '2025-01-16T19:00'],
    ['fut 4h 17:00 CDT', 240, futures, '2025-07-15T22:00', '2025-07-15T22:00'],
    // stock 4 h bars on Unix-time boundaries
    ['stock 4h', 240, null, '2025-01-15T13:30', '2025-01-15T12:00'],
    // below two hours futures use Unix time as well
    ['fut 1h', 60, futures, '2025-01-15T23:30', '2025-01-15T23:00'],
    // Monday 18:30 Chicago belongs to Tuesday, stamped Tuesday 00:00 Chicago
    ['Mon 18:30 CST', 1440, futures, '2025-01-14T00:30', '2025-01-14T06:00'],
    ['Mon 17:00 CST', 1440, futures, '2025-01-13T23:00', '2025-01-14T06:00'],
    ['Mon 16:59 CST', 1440, futures, '2025-01-13T22:59', '2025-01-13T06:00'],
    ['stock day', 1440, null, '2025-01-14T00:30', '2025-01-14T00:00'],
    // 2 h bars keep their local hours on both sides of each change
    ['2h before spring', 120, futures, '2025-03-07T16:30', '2025-03-07T15:00'],
    ['2h after spring', 120, futures, '2025-03-11T15:30', '2025-03-11T14:00'],
    ['2h before fall', 120, futures, '2025-10-31T15:30', '2025-10-31T14:00'],
    ['2h after fall', 120, futures, '2025-11-03T16:30', '2025-11-03T15:00'],
    // the change lies between the time and its bucket start: the start's own offset is used
    ['4h across spring change', 240, futures, '2025-03-09T08:30', '2025-03-09T07:00'],
    ['day across spring change', 1440, futures, '2025-03-09T17:00', '2025-03-09T06:00'],
    ['day across fall change', 1440, futures, '2025-11-02T18:00', '2025-11-02T05:00'],
    ['first Monday after spring', 1440, futures, '2025-03-09T22:30', '2025-03-10T05:00'],
  ])('%s', (_name, m, rule, at, start) => {
    expect(bucketStart(utc(at), m * 60, rule)).toBe(utc(start));
  });
});

// Minute bars over three weeks around the spring change, with session breaks and holes.
function minuteSeries(from: string, minutes: number): Candle[] {
  const out: Candle[] = [];
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const t0 = utc(from);
  let price = 70;
  for (let i = 0; i < minutes; i++) {
    if (i % 1440 >= 1380 || rnd() < 0.05) continue;
    price += (rnd() - 0.5) * 0.2;
    const o = price;
    const c = price + (rnd() - 0.5) * 0.1;
    out.push({
      time: t0 + i * 60,
      open: o,
      high: Math.max(o, c) + rnd() * 0.05,
      low: Math.min(o, c) - rnd() * 0.05,
      close: c,
      volume: 1 + Math.floor(rnd() * 50),
    });
  }
  return out;
}

describe('aggregation', () => {
  const minutes = minuteSeries('2025-03-05T00:00', 10 * 1440);
  const futures = FUTURES_TRADING_DAY;

  it('keeps one-minute bars unchanged and conserves volume', () => {
    expect(aggregate(minutes, 1, futures)).toBe(minutes);
    const sum = (l: Candle[]) => l.reduce((a, b) => a + b.volume, 0);
    for (const m of [5, 140, 240, 1440]) expect(sum(aggregate(minutes, m, futures))).toBe(sum(minutes));
  });

  it.each([5, 60, 120, 140, 240, 1440])('updating only the last %i-minute bar equals a full re-aggregation', (m) => {
    let checked = 0;
    for (let n = 50; n < minutes.length; n += 211) {
      const before = minutes.slice(0, n);
      const last = before[n - 1];
      const after = [
        ...before.slice(0, -1),
        { ...last, high: last.high + 1, close: last.close + 0.5, volume: last.volume + 3 },
      ];
      const updated = updateLastBar(aggregate(before, m, futures), after, m, futures);
      expect(updated).toEqual(aggregate(after, m, futures));
      // a bar that opens a new bucket cannot take the shortcut
      const next = minutes[n];
      const opensBucket = bucketStart(next.time, m * 60, futures) !== bucketStart(last.time, m * 60, futures);
      expect(updateLastBar(aggregate(before, m, futures), minutes.slice(0, n + 1), m, futures) === null).toBe(
        opensBucket,
      );
      checked++;
    }
    expect(checked).toBeGreaterThan(50);
    expect(updateLastBar([], minutes, m, futures)).toBeNull();
  });

  it('intraday display bars follow ticks and new bars exactly as a full rebuild would', () => {
    for (const m of [1, 5, 240]) {
      let cache = null;
      let bars = minutes.slice(0, 1500);
      for (let step = 0; step < 24; step++) {
        if (step % 4 === 3) bars = minutes.slice(0, bars.length + 1);
        else {
          const last = bars[bars.length - 1];
          bars = [
            ...bars.slice(0, -1),
            { ...last, close: last.close + 0.01, low: last.low - 0.01, volume: last.volume + 1 },
          ];
        }
        cache = intradayDisplayBars(cache, 'CL', m, bars, futures, false);
        expect(cache.bars).toEqual(fillGaps(aggregate(bars, m, futures), m * 60));
      }
    }
  });

  it.each([
    ['one bar missing', ['10:00', '10:02'], ['10:00', '10:01', '10:02']],
    ['two bars missing', ['10:00', '10:03'], ['10:00', '10:03']],
    ['no gap', ['10:00', '10:01'], ['10:00', '10:01']],
  ])('gap fill: %s', (_name, times, expected) => {
    const t = (hm: string) => utc(`2025-01-15T${hm}`);
    const filled = fillGaps(
      times.map((x, i) => bar(t(x), 100 + i, 5)),
      60,
    );
    expect(filled.map((b) => b.time)).toEqual(expected.map(t));
    if (filled.length === 3 && times.length === 2)
      expect(filled[1]).toEqual({ time: t('10:01'), open: 100, high: 100, low: 100, close: 100, volume: 0 });
  });

  it('gap fill hands back a history without a single-bar gap as it is, and copies one with', () => {
    const t = (hm: string) => utc(`2025-01-15T${hm}`);
    const whole = ['10:00', '10:01', '10:05', '10:06'].map((x, i) => bar(t(x), 100 + i, 5));
    expect(fillGaps(whole, 60)).toBe(whole);
    const gapped = ['10:00', '10:01', '10:02', '10:04', '10:05', '10:07'].map((x, i) => bar(t(x), 100 + i, 5));
    const filled = fillGaps(gapped, 60);
    expect(filled).not.toBe(gapped);
    expect(filled.map((b) => b.time)).toEqual(
      ['10:00', '10:01', '10:02', '10:03', '10:04', '10:05', '10:06', '10:07'].map(t),
    );
    expect(filled[0]).toBe(gapped[0]);
    expect(filled[3]).toEqual({ time: t('10:03'), open: 102, high: 102, low: 102, close: 102, volume: 0 });
    expect(gapped).toHaveLength(6);
  });
});

describe('day, week and month bars', () => {
  it.each([
    ['week', '2025-01-12', '2025-01-06'], // Sunday belongs to the week of Monday before
    ['week', '2025-01-13', '2025-01-13'],
    ['week', '2025-01-19', '2025-01-13'],
    ['month', '2025-01-31', '2025-01-01'],
    ['month', '2025-02-01', '2025-02-01'],
    ['month', '2024-02-29', '2024-02-01'],
  ] as const)('%s of %s starts %s', (unit, day, start) => {
    const g = groupByCalendar([bar(utc(`${day}T00:00`))], unit);
    expect(g.map((b) => b.time)).toEqual([utc(`${start}T00:00`)]);
  });

  it('groups with first open, extreme high and low, last close and summed volume; equal times keep the last', () => {
    const days = [
      { time: utc('2025-01-14T00:00'), open: 2, high: 9, low: 1, close: 3, volume: 10 },
      { time: utc('2025-01-13T00:00'), open: 1, high: 5, low: 0.5, close: 2, volume: 5 },
      { time: utc('2025-01-14T00:00'), open: 2, high: 6, low: 1.5, close: 4, volume: 7 },
    ];
    expect(groupByCalendar(days, 'day').map((b) => b.volume)).toEqual([5, 7]);
    expect(groupByCalendar(days, 'week')).toEqual([
      { time: utc('2025-01-13T00:00'), open: 1, high: 6, low: 0.5, close: 4, volume: 12 },
    ]);
  });

  // Deep daily bars (00:00 UTC stamps) through Wednesday 15 January; minute bars for the trading
  // days of Wednesday (opened Tuesday 17:00 Chicago) and Thursday, stamped at Chicago midnight.
  const deep = ['2025-01-09', '2025-01-10', '2025-01-13', '2025-01-14', '2025-01-15'].map((d) =>
    bar(utc(`${d}T00:00`), 70, 1000),
  );
  const intraday = [
    bar(utc('2025-01-14T23:30'), 71, 3), // Tue 17:30 CST: Wednesday's trading day
    bar(utc('2025-01-15T15:00'), 72, 4), // Wed 09:00 CST
    bar(utc('2025-01-15T23:10'), 73, 5), // Wed 17:10 CST: Thursday's trading day
    bar(utc('2025-01-16T15:00'), 74, 6),
  ];

  it('merges deep and intraday days by trading date, so no day is counted twice', () => {
    const days = longDisplayBars(1440, intraday, FUTURES_TRADING_DAY, deep);
    expect(days.map((b) => b.time)).toEqual([...deep.map((b) => b.time), utc('2025-01-16T06:00')]);
    expect(days[days.length - 1]).toMatchObject({ open: 73, close: 74, volume: 11 });
    const weeks = longDisplayBars(10080, intraday, FUTURES_TRADING_DAY, deep);
    expect(weeks.map((b) => [b.time, b.volume])).toEqual([
      [utc('2025-01-06T00:00'), 2000],
      [utc('2025-01-13T00:00'), 3000 + 11],
    ]);
    expect(weeks[1].close).toBe(74);
  });

  it('uses the deep bars alone when no intraday day is newer, and intraday days alone without deep bars', () => {
    expect(longDisplayBars(1440, intraday.slice(0, 2), FUTURES_TRADING_DAY, deep)).toEqual(deep);
    const months = longDisplayBars(43200, intraday, FUTURES_TRADING_DAY, null);
    expect(months).toEqual([{ time: utc('2025-01-01T00:00'), open: 71, high: 75, low: 70, close: 74, volume: 18 }]);
    const stockDays = longDisplayBars(1440, intraday, null, []);
    expect(stockDays.map((b) => b.time)).toEqual([
      utc('2025-01-14T00:00'),
      utc('2025-01-15T00:00'),
      utc('2025-01-16T00:00'),
    ]);
  });

  // Deep daily bars of two weeks and a Monday, Monday 6 January 2025 to Monday 20 January.
  const weekdays = ['06', '07', '08', '09', '10', '13', '14', '15', '16', '17', '20'].map((d, i) =>
    bar(utc(`2025-01-${d}T00:00`), 70 + i, 100 + i),
  );
  const day = (d: string) => utc(`2025-01-${d}T00:00`);

  it.each<[string, number, number[], number[]]>([
    ['1D: every trading day', 1440, weekdays.map((b) => b.time), weekdays.map((b) => b.volume)],
    // Trading days are counted from a fixed Monday, so pairs run on across weekends.
    [
      '2D: pairs of trading days',
      2880,
      [day('06'), day('08'), day('10'), day('14'), day('16'), day('20')],
      [201, 205, 209, 213, 217, 110],
    ],
    ['3D: threes of trading days', 4320, [day('06'), day('08'), day('13'), day('16')], [201, 309, 318, 327]],
    ['5D: a trading week', 7200, [day('06'), day('13'), day('20')], [510, 535, 110]],
    ['1W: calendar weeks', 10080, [day('06'), day('13'), day('20')], [510, 535, 110]],
    // Weeks are counted from a fixed Monday too: 6 January 2025 is week 2870 of them.
    ['2W: pairs of weeks', 20160, [day('06'), day('20')], [1045, 110]],
    // 6 January is the last of its three weeks (23 December to 10 January).
    ['3W: threes of weeks', 30240, [utc('2024-12-23T00:00'), day('13')], [510, 645]],
  ])('%s', (_name, m, times, volumes) => {
    const got = longDisplayBars(m, [], null, weekdays);
    expect(got.map((b) => b.time)).toEqual(times);
    expect(got.map((b) => b.volume)).toEqual(volumes);
    // each bar spans its days: first open, last close, extremes
    const first = weekdays.findIndex((b) => b.time >= got[0].time);
    expect(got[0].open).toBe(weekdays[first].open);
  });

  it('2D for futures: intraday trading days (17:00 Chicago) continue the deep days in the same pairs', () => {
    // Deep days through Wednesday 15 January; minute bars for Thursday's and Friday's trading days.
    const deepDays = weekdays.slice(0, 8);
    const minutes = [
      bar(utc('2025-01-15T23:30'), 90, 3), // Wed 17:30 CST: Thursday's trading day
      bar(utc('2025-01-16T15:00'), 91, 4),
      bar(utc('2025-01-16T23:10'), 92, 5), // Thu 17:10 CST: Friday's trading day
      bar(utc('2025-01-17T15:00'), 93, 6),
    ];
    const got = longDisplayBars(2880, minutes, FUTURES_TRADING_DAY, deepDays);
    expect(got.map((b) => b.time)).toEqual([day('06'), day('08'), day('10'), day('14'), utc('2025-01-16T06:00')]);
    expect(got[3]).toMatchObject({ volume: 213 });
    expect(got[4]).toMatchObject({ open: 90, close: 93, volume: 18 });
  });

  it('2D for crypto counts weekends as trading days; stocks and futures do not', () => {
    const everyDay = ['11', '12', '13', '14'].map((d) => bar(day(d), 60_000, 1)); // Sat to Tue
    const args = { symbol: 'X', m: 2880, bars: [], fullPending: false, cache: null };
    const crypto = displayBars({ ...args, dbSymbol: 'kraken:PF_XBTUSD', deep: { symbol: 'X', bars: everyDay } }).bars;
    expect(crypto.map((b) => [b.time, b.volume])).toEqual([
      [day('11'), 1],
      [day('12'), 2],
      [day('14'), 1],
    ]);
    const stock = displayBars({ ...args, dbSymbol: 'stock:AAPL', deep: { symbol: 'X', bars: everyDay } }).bars;
    // A weekend bar (never there for stocks) counts with the Monday after it.
    expect(stock.map((b) => [b.time, b.volume])).toEqual([
      [day('11'), 3],
      [day('14'), 1],
    ]);
  });

  it('a whole number of hours above a day is cut like an intraday timeframe', () => {
    const minutes = Array.from({ length: 6 * 25 }, (_, i) => bar(utc('2025-01-13T00:00') + i * 600, 100, 1));
    const got = displayBars({
      symbol: 'AAPL',
      dbSymbol: 'stock:AAPL',
      m: 1500,
      bars: minutes,
      fullPending: false,
      cache: null,
    }).bars;
    const first = Math.floor(utc('2025-01-13T00:00') / 90_000) * 90_000; // 25-hour buckets on Unix time
    expect(got.map((b) => b.time)).toEqual([first, first + 90_000]);
  });

  it('uses deep bars of the same symbol only', () => {
    const args = { symbol: 'CL', dbSymbol: 'CL.v.0', m: 1440, bars: intraday, fullPending: false, cache: null };
    expect(displayBars({ ...args, deep: { symbol: 'CL', bars: deep } }).bars).toHaveLength(6);
    expect(displayBars({ ...args, deep: { symbol: 'ES', bars: deep } }).bars).toHaveLength(2);
  });
});
