import { describe, expect, it } from 'vitest';
import { fittingFormat, placeTags, TIME_TAG_FORMATS } from './axisTags';

describe('axis tags of a drawing', () => {
  it.each([
    ['far apart: each centred on its point', [100, 400], [100, 100], 600, [50, 350]],
    ['30 px apart: the second set just right of the first', [200, 230], [100, 100], 600, [150, 254]],
    ['in either order along the axis', [230, 200], [100, 100], 600, [254, 150]],
    ['near the right end: the row moves back left', [540, 560], [100, 100], 600, [396, 500]],
    ['never past the left end', [10, 20], [100, 100], 150, [0, 50]],
    // A point at the chart's left edge: its tag starts at the edge, whole, not centred past it.
    ['a point at the left edge: its tag starts at the edge', [10, 400], [100, 100], 600, [0, 350]],
    ['two points at the left edge: side by side from the edge', [5, 20], [100, 100], 600, [0, 104]],
    // Down the price axis, tags 18 px high: the higher price's tag stays above.
    ['a pixel apart in height: the lower set just under the upper', [300, 301], [18, 18], 500, [291, 313]],
    ['near the bottom: the pair moves back up', [495, 496], [18, 18], 500, [460, 482]],
  ])('%s', (_, at, sizes, length, starts) => {
    expect(placeTags(at, sizes, length)).toEqual(starts);
  });
});

describe('time tags in a narrow chart', () => {
  // Tag widths as a chart writes them: 104 px with the date, 80 without the year, 44 for the time.
  const widths = { 'YYYY-MM-DD HH:mm': 104, 'MM-DD HH:mm': 80, 'HH:mm': 44 } as const;
  it.each([
    ['a wide axis keeps the date', 2, 600, 'YYYY-MM-DD HH:mm'],
    ['two tags on a 190 px axis (a 2-up cell at 1100 px) drop the year', 2, 190, 'MM-DD HH:mm'],
    ['two tags on a 150 px axis show the time alone', 2, 150, 'HH:mm'],
    ['three tags on a 150 px axis: the shortest, however tight', 3, 150, 'HH:mm'],
  ] as const)('%s', (_, n, length, want) => {
    expect(fittingFormat(TIME_TAG_FORMATS, (f) => Array(n).fill(widths[f]), length)).toBe(want);
  });
});
