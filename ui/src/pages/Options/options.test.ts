// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  contractsOf,
  expirationLabel,
  exposureLine,
  limitValue,
  readSamples,
  sampleOf,
  shortSymbol,
  strikeWindow,
} from './options';

const range = (n: number, from = 1, step = 1) => Array.from({ length: n }, (_, i) => from + i * step);

describe('strike window', () => {
  it('20 strikes are shown whole', () => expect(strikeWindow(range(20), 12, 501.3)).toEqual([0, 20]));

  it('60 strikes around a spot of 501.3: 25, then 49 centred on the nearest strike', () => {
    const strikes = range(60, 480, 1);
    const centre = strikes.indexOf(501);
    expect(strikeWindow(strikes, 12, 501.3)).toEqual([centre - 12, centre + 13]);
    expect(strikeWindow(strikes, 24, 501.3)).toEqual([0, 49]);
  });

  it('30 strikes with the spot at the 3rd: 1–25, then all', () => {
    const strikes = range(30, 100, 5);
    expect(strikeWindow(strikes, 12, 110)).toEqual([0, 25]);
    expect(strikeWindow(strikes, 24, 110)).toEqual([0, 30]);
  });

  it('without a spot the window sits on the middle strike; ties go to the first strike', () => {
    expect(strikeWindow(range(40), 12, null)).toEqual([8, 33]);
    expect(strikeWindow(range(40, 100, 10), 2, 145)).toEqual([2, 7]);
  });
});

describe('limit texts', () => {
  it.each(['1.05', '2', '.5', '12', ' 3.1 '])('%s is accepted', (t) => expect(limitValue(t)).not.toBeNull());
  it.each(['1.055', '1,05', '0', '-1', '.5e1', '', '0.00', '1.'])('%s is refused', (t) =>
    expect(limitValue(t)).toBeNull(),
  );
  it('reads the number', () => expect(limitValue('.5')).toBe(0.5));
});

describe('ticket fields', () => {
  it.each([
    ['3', 3],
    ['2.9', 2],
    ['0', 1],
    ['-4', 1],
    ['abc', 1],
    ['', 1],
  ])('contracts %s → %s', (t, n) => expect(contractsOf(t)).toBe(n));

  it('exposure line', () => {
    expect(exposureLine('buy', 1)).toBe(
      'Buying 1 contract = 100 shares of exposure. Routed to your live tastytrade account.',
    );
    expect(exposureLine('sell', 3)).toBe(
      'Selling 3 contracts = 300 shares of exposure. Routed to your live tastytrade account.',
    );
  });
});

describe('texts', () => {
  it.each([
    ['SPY   250117C00500000', 'SPY 1/17 500C'],
    ['QQQ   261204P00412500', 'QQQ 12/4 412.5P'],
    ['AAPL', 'AAPL'],
  ])('%s reads %s', (occ, want) => expect(shortSymbol(occ)).toBe(want));

  it.each([
    ['2025-01-17', 3, 'Jan 17 3d'],
    ['2025-12-05', 0, 'Dec 5 0d'],
    ['soon', 7, 'soon 7d'],
    ['2025-00-17', 1, '2025-00-17 1d'],
  ])('%s', (date, dte, want) => expect(expirationLabel(date, dte)).toBe(want));
});

describe('samples', () => {
  it('name their expiration, round spot and exposures', () => {
    const s = sampleOf([{ strike: 500, call: 10.6, put: -0.2, net: 10.4 }], 501.234, '2025-01-17');
    expect(s).toEqual({ s: 501.23, e: '2025-01-17', r: [[500, 11, 0]] });
    expect(Object.is(s.r[0][2], 0)).toBe(true);
  });

  it('only samples of the shown expiration are read back', () => {
    const points = [
      { t_ms: 1, data: JSON.stringify({ s: 1, e: 'A', r: [] }) },
      { t_ms: 2, data: JSON.stringify({ s: 1, e: 'B', r: [] }) },
      { t_ms: 3, data: JSON.stringify({ s: 1, r: [] }) },
      { t_ms: 4, data: 'not json' },
      { t_ms: 5, data: JSON.stringify({ s: '1', e: 'A', r: [] }) },
    ];
    expect(readSamples(points, 'A').samples.map((p) => p.t)).toEqual([1]);
    expect(readSamples(null, 'A')).toEqual({ samples: [], unreadable: 0 });
  });

  it('count the points that could not be read: marked damaged by the store, or no sample', () => {
    const good = JSON.stringify({ s: 1, e: 'A', r: [] });
    const points = [
      { t_ms: 1, data: good },
      { t_ms: 2, data: '{"s":1,"e":"A","r":[\u{FFFD}', damaged: ['data'] },
      { t_ms: 3, data: good, damaged: ['t_ms'] },
      { t_ms: 4, data: 'not json' },
      { t_ms: 5, data: JSON.stringify({ s: '1', e: 'A', r: [] }) },
      { t_ms: 6, data: JSON.stringify({ s: 1, e: 'B', r: [] }) },
    ];
    const read = readSamples(points, 'A');
    expect(read.samples.map((p) => p.t)).toEqual([1]);
    expect(read.unreadable).toBe(4);
  });
});
