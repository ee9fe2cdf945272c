import { describe, expect, it } from 'vitest';
import { captionText, snapshotFileName } from './snapshot';

describe('snapshotFileName', () => {
  const at = new Date(2026, 11, 14, 10, 30);
  it.each([
    ['ES', '5m', 'ES-5m-20261214-1030.png'],
    ['BTC/USD', '1h', 'BTCUSD-1h-20261214-1030.png'],
    ['PF_XBTUSD', '15m', 'PF_XBTUSD-15m-20261214-1030.png'],
    ['/ . :', '5m', 'chart-5m-20261214-1030.png'],
    ['6E', '', '6E-chart-20261214-1030.png'],
    ['../../etc', '1D', 'etc-1D-20261214-1030.png'],
  ])('%s on %s → %s', (symbol, interval, want) => {
    expect(snapshotFileName(symbol, interval, at)).toBe(want);
  });

  it('pads the month, day, hour and minute', () => {
    expect(snapshotFileName('CL', '1m', new Date(2027, 0, 2, 3, 4))).toBe('CL-1m-20270102-0304.png');
  });
});

describe('captionText', () => {
  it.each([
    ['ES', '5m', 'CME', 'ES · 5m · CME'],
    ['ES', '5m', '', 'ES · 5m'],
  ])('%s %s %s', (s, i, e, want) => {
    expect(captionText(s, i, e)).toBe(want);
  });
});
