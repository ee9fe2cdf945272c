import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestShim, removeTestShim } from '../../bridge/testShim';
import { forecastHorizon, loadForecast, syntheticForecast } from './forecast';

afterEach(() => removeTestShim());

const c = (time: number, close: number, range = 2, volume = 7) => ({
  time,
  open: close,
  high: close + range / 2,
  low: close - range / 2,
  close,
  volume,
});

describe('synthetic forecast', () => {
  it('steps on from the last bar with its volume, the same way every time', () => {
    const bars = [c(1000, 99), c(1060, 100)];
    const a = syntheticForecast(bars, 6);
    expect(a.map((x) => x.time)).toEqual([1120, 1180, 1240, 1300, 1360, 1420]);
    expect(
      a.every((x) => x.volume === 7 && x.high >= Math.max(x.open, x.close) && x.low <= Math.min(x.open, x.close)),
    ).toBe(true);
    expect(a[0].open).toBe(100);
    expect(a[1].open).toBe(a[0].close);
    expect(syntheticForecast(bars, 6)).toEqual(a);
  });

  it('floors the range and seeds with 1 on an all-zero last bar; fewer than two bars give nothing', () => {
    const f = syntheticForecast([c(0, 0, 0), c(60, 0, 0)], 3);
    // seed 1: the first draw is 16807 / (2^31 - 1)
    const r1 = 16807 / 2147483647;
    expect(f[0].close).toBe(Math.round((r1 - 0.5) * 0.000001 * 0.8 * 1e6) / 1e6);
    expect(f.every((x) => Math.abs(x.high - x.low) < 0.00001)).toBe(true);
    expect(syntheticForecast([c(0, 5)], 3)).toEqual([]);
  });

  it.each([
    [50, 6],
    [600, 30],
    [2000, 48],
  ])('%d bars give a horizon of %d', (n, h) => expect(forecastHorizon(n)).toBe(h));
});

describe('forecast wrapper', () => {
  it('is real only for a non-empty service answer', async () => {
    const bars = [c(0, 10), c(60, 11)];
    expect((await loadForecast(bars, 6)).real).toBe(false);
    installTestShim(async () => [c(120, 12)]);
    expect(await loadForecast(bars, 6)).toEqual({ candles: [c(120, 12)], real: true });
    installTestShim(async () => []);
    expect((await loadForecast(bars, 6)).real).toBe(false);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    installTestShim(async () => {
      throw 'forecast service down';
    });
    const down = await loadForecast(bars, 6);
    expect(down.real).toBe(false);
    expect(down.candles).toHaveLength(6);
    expect(warn).toHaveBeenCalledWith('load_forecast fell back to synthetic:', 'forecast service down');
  });
});
