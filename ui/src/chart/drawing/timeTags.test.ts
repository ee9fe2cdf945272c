import { describe, expect, it } from 'vitest';
import { placeTimeTags } from './timeTags';

describe('time tags of a drawing', () => {
  it.each([
    ['far apart: each centred on its point', [100, 400], [100, 100], 600, [50, 350]],
    ['30 px apart: the second set just right of the first', [200, 230], [100, 100], 600, [150, 254]],
    ['in either order along the axis', [230, 200], [100, 100], 600, [254, 150]],
    ['near the right end: the row moves back left', [540, 560], [100, 100], 600, [396, 500]],
    ['never past the left end', [10, 20], [100, 100], 150, [0, 50]],
  ])('%s', (_, xs, widths, width, lefts) => {
    expect(placeTimeTags(xs, widths, width)).toEqual(lefts);
  });
});
