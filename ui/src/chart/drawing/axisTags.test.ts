import { describe, expect, it } from 'vitest';
import { placeTags } from './axisTags';

describe('axis tags of a drawing', () => {
  it.each([
    ['far apart: each centred on its point', [100, 400], [100, 100], 600, [50, 350]],
    ['30 px apart: the second set just right of the first', [200, 230], [100, 100], 600, [150, 254]],
    ['in either order along the axis', [230, 200], [100, 100], 600, [254, 150]],
    ['near the right end: the row moves back left', [540, 560], [100, 100], 600, [396, 500]],
    ['never past the left end', [10, 20], [100, 100], 150, [0, 50]],
    // Down the price axis, tags 18 px high: the higher price's tag stays above.
    ['a pixel apart in height: the lower set just under the upper', [300, 301], [18, 18], 500, [291, 313]],
    ['near the bottom: the pair moves back up', [495, 496], [18, 18], 500, [460, 482]],
  ])('%s', (_, at, sizes, length, starts) => {
    expect(placeTags(at, sizes, length)).toEqual(starts);
  });
});
