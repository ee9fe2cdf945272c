// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { clockTime, dateColumn } from './ledger';

const NY = 'America/New_York';
// 2026-03-10 in New York (EDT, UTC−4).
const at = (h: number, m: number, d = 10) => Date.UTC(2026, 2, d, h + 4, m);

describe('paper ledger texts', () => {
  it('writes the date on the first row and where the local day changes', () => {
    expect(dateColumn([at(15, 0), at(9, 30), at(23, 59, 9), at(0, 1, 9), at(12, 0, 8)], NY)).toEqual([
      'Mar 10',
      '',
      'Mar 9',
      '',
      'Mar 8',
    ]);
    expect(dateColumn([], NY)).toEqual([]);
  });
  it.each([
    [0, 5, true, '12:05 AM'],
    [12, 30, true, '12:30 PM'],
    [11, 59, true, '11:59 AM'],
    [21, 7, true, '9:07 PM'],
    [0, 5, false, '00:05'],
    [21, 7, false, '21:07'],
  ])('%d:%d with clock12h %s → %s', (h, m, h12, text) => {
    expect(clockTime(at(h, m), h12, NY)).toBe(text);
  });
});
