// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { profileColor, profileOfBins, volumeProfile } from './profile';

describe('volume profile', () => {
  it('draws nothing without bars, over a flat range or without volume', () => {
    expect(volumeProfile([])).toBeNull();
    expect(volumeProfile([{ high: 10, low: 10, volume: 5 }])).toBeNull();
    expect(volumeProfile([{ high: 11, low: 10, volume: 0 }])).toBeNull();
  });

  it.each([
    ['10/50/10: the point of control alone', [10, 50, 10], 1, 1],
    ['10/40/10: a tie goes up', [10, 40, 10], 1, 2],
  ])('%s', (_n, bins, lo, hi) => {
    const p = profileOfBins(bins, 0, 3);
    expect(p?.vpocIdx).toBe(1);
    expect([p?.vaLoIdx, p?.vaHiIdx]).toEqual([lo, hi]);
    expect(p?.vpoc).toBeCloseTo(1.5);
    expect(p?.val).toBeCloseTo(lo);
    expect(p?.vah).toBeCloseTo(hi + 1);
  });

  it('spreads each bar over its bins and keeps the lowest of equal peaks', () => {
    const p = volumeProfile([
      { low: 0, high: 64, volume: 64 },
      { low: 0, high: 0.5, volume: 10 },
      { low: 63.5, high: 64, volume: 10 },
    ]);
    expect(p?.nBins).toBe(64);
    expect(p?.bins[0]).toBeCloseTo(11);
    expect(p?.bins[63]).toBeCloseTo(11);
    expect(p?.bins[30]).toBeCloseTo(1);
    expect(p?.vpocIdx).toBe(0);
    expect(p?.maxVol).toBeCloseTo(11);
    expect(p && profileColor(p, 0)).toBe('rgba(255,167,38,0.85)');
  });
});
