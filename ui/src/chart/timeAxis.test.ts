import { describe, expect, it } from 'vitest';
import { wholeTimeTicks } from './timeAxis';

// Every label 40 px wide: 20 px either side of its tick.
const wide = () => 40;
const tick = (coord: number) => ({ coord, text: String(coord) });

describe('time-axis labels', () => {
  it.each([
    ['one centred near the left edge is left out', [tick(8), tick(120)], 300, [120]],
    ['one centred near the right edge is left out', [tick(120), tick(290)], 300, [120]],
    ['labels just touching either edge stay', [tick(20), tick(280)], 300, [20, 280]],
    ['a plot narrower than a label draws none', [tick(10)], 30, []],
  ])('%s', (_, ticks, width, want) => {
    expect(wholeTimeTicks(ticks, width, wide).map((t) => t.coord)).toEqual(want);
  });
});
