// What the page benchmarks share: the production build served on 127.0.0.1 and Debian's
// chromium launched once per file with vsync and the frame cap off (frame intervals then
// measure work, not the display) and precise heap figures; and the quantile they report.
import { type Browser } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { distDir, launchChromium, serve } from '../tests/harness';

export interface Bench {
  browser: Browser;
  origin: string;
}

/**
 * Starts the browser and the server before the file's benchmarks and stops them after.
 * `realFrames` keeps the display's frame pacing, for benchmarks of what a page costs.
 */
export function startBench(opts: { realFrames?: boolean } = {}): Bench {
  const bench = {} as Bench;
  let stop: () => void = () => {};
  beforeAll(async () => {
    const s = await serve(distDir());
    bench.origin = s.origin;
    stop = () => s.server.close();
    bench.browser = await launchChromium(
      opts.realFrames
        ? ['--enable-precise-memory-info']
        : ['--disable-gpu-vsync', '--disable-frame-rate-limit', '--enable-precise-memory-info'],
    );
  });
  afterAll(async () => {
    await bench.browser?.close();
    stop();
  });
  return bench;
}

/** The p-quantile of ascending values (nearest rank). */
export const quantile = (sorted: readonly number[], p: number): number =>
  sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];

/** A day's one-minute bars on a smooth path around `base`, the newest ending this minute. */
export function sineHistory(base: number, bars: number, floor: number) {
  const last = Math.floor(Date.now() / 60_000) * 60;
  let close = base;
  return Array.from({ length: bars }, (_, i) => {
    const open = close;
    close = Math.max(floor, open + Math.sin(i / 17) * base * 0.0004);
    return {
      time: last - (bars - 1 - i) * 60,
      open,
      high: Math.max(open, close) * 1.0002,
      low: Math.min(open, close) * 0.9998,
      close,
      volume: 50 + (i % 90),
    };
  });
}
