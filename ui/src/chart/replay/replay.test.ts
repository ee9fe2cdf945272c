// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Candle } from '../../market/instruments';
import {
  atEnd,
  barDateText,
  dateIndex,
  indexAtOrBefore,
  jumpTo,
  playPace,
  randomIndex,
  replayBars,
  startState,
  stepBy,
  stepIntervals,
  tradedSince,
  withInterval,
} from './replay';

const T0 = 1_765_000_800; // a whole hour
const minute = (i: number): Candle => ({
  time: T0 + i * 60,
  open: 100 + i,
  high: 101 + i,
  low: 99 + i,
  close: 100.5 + i,
  volume: 10,
});
const minutes = Array.from({ length: 100 }, (_, i) => minute(i));
/** 20 five-minute bars over the minutes. */
const fives: Candle[] = Array.from({ length: 20 }, (_, b) => ({
  time: T0 + b * 300,
  open: 100 + 5 * b,
  high: 105 + 5 * b,
  low: 99 + 5 * b,
  close: 104.5 + 5 * b,
  volume: 50,
}));

describe('stepping', () => {
  it('5-minute bars with 1-minute steps: forward from a whole bar 10 shows bar 11 first minute; back hides it', () => {
    const whole = withInterval({ ...startState(10, 20, 5) }, 1, 5);
    expect(whole).toMatchObject({ idx: 10, sub: 5 });
    const fwd = stepBy(whole, 1, 20, 5);
    expect(fwd).toMatchObject({ idx: 11, sub: 1 });
    const shown = replayBars(fives, minutes, fwd, 5);
    expect(shown).toHaveLength(12);
    expect(shown[11]).toEqual(minute(55));
    const back = stepBy(fwd, -1, 20, 5);
    expect(back).toMatchObject({ idx: 10, sub: 5 });
    expect(replayBars(fives, minutes, back, 5)).toEqual(fives.slice(0, 11));
  });

  it('stays inside both ends', () => {
    const first = startState(0, 20, 5);
    expect(stepBy(first, -1, 20, 5)).toMatchObject({ idx: 0, sub: 1 });
    expect(stepBy(first, -10, 20, 5)).toMatchObject({ idx: 0, sub: 1 });
    const last = startState(19, 20, 5);
    expect(atEnd(last, 20, 5)).toBe(true);
    expect(stepBy(last, 1, 20, 5)).toMatchObject({ idx: 19, sub: 1 });
    const lastMinute = stepBy(withInterval(startState(19, 20, 5), 1, 5), 10, 20, 5);
    expect(lastMinute).toMatchObject({ idx: 19, sub: 5 });
  });

  it('the slider shows the whole bar; several minutes of a bar fold into one candle', () => {
    const s = jumpTo(withInterval(startState(3, 20, 5), 1, 5), 7.6, 20, 5);
    expect(s).toMatchObject({ idx: 8, sub: 5 });
    const partial = replayBars(fives, minutes, { ...s, sub: 3 }, 5);
    expect(partial[8]).toEqual({ time: T0 + 2400, open: 140, high: 143, low: 139, close: 142.5, volume: 30 });
  });

  it('a bar without one-minute bars in its window is shown whole', () => {
    const s = { ...withInterval(startState(4, 20, 5), 1, 5), sub: 2 };
    expect(replayBars(fives, [], s, 5)[4]).toEqual(fives[4]);
  });
});

describe('play pace', () => {
  it.each([
    [0.25, 4000, 1],
    [1, 1000, 1],
    [16, 63, 1],
    [32, 63, 2],
    [64, 63, 4],
  ])('speed %d fires every %d ms with %d steps', (speed, ms, steps) => {
    expect(playPace(speed)).toEqual({ ms, steps });
  });
});

describe('step intervals', () => {
  it.each([
    [1, [1]],
    [45, [1, 3, 5, 15, 45]],
    [1440, [1, 2, 3, 5, 10, 15, 30, 60, 120, 240, 1440]],
  ])('%d minutes', (tf, list) => expect(stepIntervals(tf)).toEqual(list));
});

describe('where a start lands', () => {
  it('random bars fall in [10 %, 85 %), else the middle', () => {
    expect(randomIndex(100, () => 0)).toBe(10);
    expect(randomIndex(100, () => 0.999999)).toBe(84);
    expect(randomIndex(1, () => 0.5)).toBe(0);
    expect(randomIndex(3, () => 0.5)).toBe(1);
  });

  it('a date starts at its first bar at or after 00:00 UTC, after the last bar at the last one', () => {
    const days = [Date.UTC(2026, 11, 10), Date.UTC(2026, 11, 11, 14), Date.UTC(2026, 11, 12, 14)].map((ms) => ({
      ...minute(0),
      time: ms / 1000,
    }));
    expect(dateIndex(days, '2026-12-11')).toBe(1);
    expect(dateIndex(days, '2026-12-01')).toBe(0);
    expect(dateIndex(days, '2027-01-05')).toBe(2);
    expect(dateIndex(days, '')).toBeNull();
    expect(dateIndex(days, '2026-02-31')).toBeNull();
  });

  it('a timeframe change follows the same point in time', () => {
    expect(indexAtOrBefore(fives, T0 + 1000)).toBe(3);
    expect(indexAtOrBefore(fives, T0 - 1)).toBe(0);
    expect(indexAtOrBefore(fives, T0 + 99_999)).toBe(19);
  });
});

describe('date text', () => {
  it('reads on both clocks', () => {
    const t = new Date(2026, 11, 12, 15, 5).getTime() / 1000;
    expect(barDateText(t, true)).toBe('Dec 12 3:05 PM');
    expect(barDateText(t, false)).toBe('Dec 12 15:05');
    expect(barDateText(new Date(2026, 0, 2, 0, 30).getTime() / 1000, true)).toBe('Jan 2 12:30 AM');
  });
});

describe('what a replay step traded', () => {
  const seen = (bar: Candle) => ({ symbol: 'CL', tf: 5, bar });
  const partial = replayBars(fives, minutes, { ...startState(5, 20, 5), interval: 1, sub: 2 }, 5)[5];

  it.each([
    ['the first hand-over', null, fives.slice(0, 6), null],
    ['one bar on', seen(fives[5]), fives.slice(0, 7), { bars: [fives[6]] }],
    ['a jump of three bars walks all three', seen(fives[5]), fives.slice(0, 9), { bars: fives.slice(6, 9) }],
    ['the same bar again', seen(fives[5]), fives.slice(0, 6), { bars: [] }],
    ['a step back', seen(fives[5]), fives.slice(0, 5), null],
    ['more of the same bar', seen(partial), fives.slice(0, 6), { bars: [fives[5]], continued: partial }],
    [
      'the rest of a bar, then the next',
      seen(partial),
      fives.slice(0, 7),
      { bars: fives.slice(5, 7), continued: partial },
    ],
    ['less of the same bar', seen(fives[5]), [...fives.slice(0, 5), partial], null],
    ['another symbol', { ...seen(fives[5]), symbol: 'ES' }, fives.slice(0, 7), null],
    ['another timeframe', { ...seen(fives[5]), tf: 1 }, fives.slice(0, 7), null],
  ] as const)('%s', (_label, before, shown, expected) => {
    expect(tradedSince(before, shown, 'CL', 5)).toEqual(expected);
  });
});
