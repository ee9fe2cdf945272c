// The visible-range volume profile (VRVP) over 2,000 bars, as one redraw computes it.
// Aim: below 1 ms. Run: npx vitest bench --run bench/profile.bench.ts
import { bench, describe } from 'vitest';
import { volumeProfile } from '../src/chart/indicators/profile';

const bars = Array.from({ length: 2000 }, (_, i) => {
  const mid = 5000 + Math.sin(i / 40) * 25 + Math.sin(i / 7) * 4;
  return { high: mid + 1 + (i % 5) * 0.25, low: mid - 1 - (i % 3) * 0.25, volume: 100 + ((i * 37) % 400) };
});

describe('volume profile', () => {
  bench('VRVP over 2,000 visible bars (64 bins)', () => {
    volumeProfile(bars);
  });
});
