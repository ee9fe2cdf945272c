import { beforeEach, describe, expect, it } from 'vitest';
import {
  CHART_SETTINGS_KEY,
  CHART_TYPE_KEY,
  exchangeLabel,
  formatChartDate,
  offsetLabel,
  readChartRecord,
  readChartType,
  tickDecimals,
  writeChartRecord,
  writeChartType,
  zoneOffsetLabel,
} from './chartSettings';

beforeEach(() => localStorage.clear());

describe('display rules', () => {
  it.each([
    [0.00005, 5],
    [5e-7, 7],
    [1.5e-7, 8],
    [0.25, 2],
    [0.015625, 6],
    [1, 0],
    [5, 0],
    [0, 2],
    [-0.25, 2],
    [Number.NaN, 2],
    [Number.POSITIVE_INFINITY, 2],
  ])('tick %s gives %i decimals', (tick, want) => {
    expect(tickDecimals(tick)).toBe(want);
  });

  it.each([
    ['Index', 'CME'],
    ['Energy', 'NYMEX'],
    ['Metal', 'COMEX'],
    ['Rate', 'CBOT'],
    ['FX', 'CME'],
    ['Agriculture', 'CBOT'],
    ['Crypto', 'CRYPTO'],
    ['Stock', 'NASDAQ'],
    ['Perps', 'PERPS'],
    ['Spot FX', 'SPOT FX'],
  ])('group %s shows exchange %s', (group, want) => {
    expect(exchangeLabel(group)).toBe(want);
  });

  it.each([
    [0, 'UTC'],
    [-5 * 3600, 'UTC-5'],
    [9 * 3600, 'UTC+9'],
    [5.5 * 3600, 'UTC+5:30'],
    [-3.5 * 3600, 'UTC-3:30'],
    [5.75 * 3600, 'UTC+5:45'],
  ])('offset %i s is labelled %s', (s, want) => {
    expect(offsetLabel(s)).toBe(want);
  });

  it('labels named zones by their offset at the given moment', () => {
    const jan = Date.UTC(2025, 0, 15);
    const jul = Date.UTC(2025, 6, 15);
    expect(zoneOffsetLabel('UTC', jan)).toBe('UTC');
    expect(zoneOffsetLabel('America/New_York', jan)).toBe('UTC-5');
    expect(zoneOffsetLabel('America/New_York', jul)).toBe('UTC-4');
    expect(zoneOffsetLabel('Asia/Tokyo', jul)).toBe('UTC+9');
    expect(zoneOffsetLabel('', jan)).toBe(offsetLabel(-new Date(jan).getTimezoneOffset() * 60));
  });
});

describe('chart dates', () => {
  const dtf = new Intl.DateTimeFormat('en', {
    timeZone: 'America/Chicago',
    hour12: false,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
  // 2025-03-04 00:05:09 in Chicago (UTC-6).
  const t = Date.UTC(2025, 2, 4, 6, 5, 9);

  it('writes the template in the format zone, midnight as 00', () => {
    expect(formatChartDate(dtf, t, 'YYYY-MM-DD HH:mm:ss', false)).toBe('2025-03-04 00:05:09');
    expect(formatChartDate(dtf, t, 'MM-DD', false)).toBe('03-04');
  });

  it('uses a 12-hour clock with AM/PM when asked', () => {
    expect(formatChartDate(dtf, t, 'HH:mm', true)).toBe('12:05 AM');
    expect(formatChartDate(dtf, t + 13 * 3600_000, 'HH:mm', true)).toBe('1:05 PM');
    expect(formatChartDate(dtf, t, 'YYYY-MM-DD', true)).toBe('2025-03-04');
  });
});

describe('stored chart keys', () => {
  it('reads the defaults overlaid by the stored record', () => {
    expect(readChartRecord()).toEqual({ invert: false, lastPrice: true, indTip: 'always' });
    localStorage.setItem(CHART_SETTINGS_KEY, JSON.stringify({ invert: true, indTip: 'hover', lastPrice: 'yes' }));
    expect(readChartRecord()).toEqual({ invert: true, lastPrice: true, indTip: 'hover' });
  });

  it('copies an unreadable record aside and uses the defaults', () => {
    localStorage.setItem(CHART_SETTINGS_KEY, '{broken');
    expect(readChartRecord()).toEqual({ invert: false, lastPrice: true, indTip: 'always' });
    expect(localStorage.getItem(`${CHART_SETTINGS_KEY}.corrupt`)).toBe('{broken');
  });

  it('writes the record only when it changes', () => {
    const rec = readChartRecord();
    expect(writeChartRecord(rec, rec)).toBe(false);
    expect(localStorage.getItem(CHART_SETTINGS_KEY)).toBeNull();
    expect(writeChartRecord({ ...rec, invert: true }, rec)).toBe(true);
    expect(JSON.parse(localStorage.getItem(CHART_SETTINGS_KEY) as string)).toEqual({
      invert: true,
      lastPrice: true,
      indTip: 'always',
    });
  });

  it('keeps a known chart type and falls back to candles', () => {
    expect(readChartType()).toBe('candle_solid');
    writeChartType('ohlc');
    expect(localStorage.getItem(CHART_TYPE_KEY)).toBe('ohlc');
    expect(readChartType()).toBe('ohlc');
    localStorage.setItem(CHART_TYPE_KEY, 'renko');
    expect(readChartType()).toBe('candle_solid');
  });
});
