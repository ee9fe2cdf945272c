import { beforeEach, describe, expect, it } from 'vitest';
import type { Candle, Instrument } from '../../market/instruments';
import { COMPARE_KEY, addCompared, compareRows, loadCompare, saveCompare, toPercent } from './compare';

const bar = (time: number, close: number): Candle => ({ time, open: close, high: close, low: close, close, volume: 1 });
const inst = (symbol: string): Instrument => ({
  symbol,
  name: symbol,
  dbSymbol: `${symbol}.v.0`,
  group: 'Index',
  tick: 0.25,
  pv: 50,
});
const ES = inst('ES');

beforeEach(() => localStorage.clear());

describe('compare list', () => {
  it('refuses a fifth, a repeat and the chart own symbol', () => {
    let list: readonly Instrument[] = [];
    for (const s of ['NQ', 'NQ', 'ES', 'YM', 'RTY', 'GC', 'CL']) list = addCompared(list, inst(s), ES);
    expect(list.map((i) => i.symbol)).toEqual(['NQ', 'YM', 'RTY', 'GC']);
  });

  it.each([
    ['[{"symbol":"NQ","name":"NQ","dbSymbol":"NQ.v.0","group":"Index","tick":0.25,"pv":20}]', 1],
    ['{"symbol":"NQ"}', 0],
    ['not json', 0],
    ['[1,null,{"symbol":"NQ"}]', 0],
  ])('reads %s as %d entries', (text, n) => {
    localStorage.setItem(COMPARE_KEY, text);
    expect(loadCompare()).toHaveLength(n);
  });

  it('round-trips through storage', () => {
    saveCompare([inst('NQ'), inst('YM')]);
    expect(loadCompare().map((i) => i.symbol)).toEqual(['NQ', 'YM']);
  });
});

describe('compare lines', () => {
  it('measures a later-starting line from its own first value', () => {
    const own = [bar(60, 100), bar(120, 110), bar(180, 120)];
    const later = [bar(120, 50), bar(180, 55)];
    const rows = compareRows(own, 1, null, [later]);
    expect(rows.map((r) => [r.timestamp, r.s0, r.s1])).toEqual([
      [60_000, 0, undefined],
      [120_000, 10.000000000000009, 0],
      [180_000, 19.999999999999996, 10.000000000000009],
    ]);
  });

  it('draws no line for a zero or missing base', () => {
    expect(toPercent([0, 5, 10])).toEqual([undefined, undefined, undefined]);
    expect(toPercent([undefined, undefined])).toEqual([undefined, undefined]);
    expect(compareRows([bar(60, 1)], 1, null, [[]])[0].s1).toBeUndefined();
  });

  it('samples a compared line at the start of each bar above one minute', () => {
    // 5-minute bars at 0 and 300 s; the chart's own value is its bar's close.
    const own = [bar(0, 100), bar(240, 104), bar(300, 105), bar(540, 110)];
    const other = [bar(0, 10), bar(60, 11), bar(240, 14), bar(300, 20), bar(360, 30)];
    const rows = compareRows(own, 5, null, [other]);
    expect(rows.map((r) => r.timestamp)).toEqual([0, 300_000]);
    expect(rows[0].s0).toBe(0);
    expect(rows[1].s0).toBeCloseTo((110 / 104 - 1) * 100);
    expect(rows[1].s1).toBeCloseTo(100); // 20 at 300 s against 10 at 0 s, not 30
  });
});
