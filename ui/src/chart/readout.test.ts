import { describe, expect, it } from 'vitest';
import { readoutRows } from './readout';

describe("the price readout's rows", () => {
  // Items 8 px of room either side, rows 20 px high, from (6, 40) in a pane 300 px wide.
  const layout = { left: 6, top: 40, maxWidth: 300, marginLeft: 8, marginRight: 8, rowHeight: 20 };
  it.each([
    ['all on one row', [50, 50, 50], [{ left: 6, top: 40, right: 6 + 3 * 66, bottom: 60 }]],
    [
      'an item that would pass the width starts the next row',
      [150, 150, 40],
      [
        { left: 6, top: 40, right: 6 + 166, bottom: 60 },
        { left: 6, top: 60, right: 6 + 166 + 56, bottom: 80 },
      ],
    ],
    [
      'a first item wider than the pane stays on its row',
      [400, 20],
      [
        { left: 6, top: 40, right: 6 + 416, bottom: 60 },
        { left: 6, top: 60, right: 6 + 36, bottom: 80 },
      ],
    ],
    ['no items, no rows', [], []],
  ])('%s', (_, widths, rows) => {
    expect(readoutRows(widths, layout)).toEqual(rows);
  });
});
