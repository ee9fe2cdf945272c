// The exposure recorder beside another program on the same store: a minute the store
// refuses is kept and sent again, never dropped.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { recordExposure, resetRecordingForTests, waitingForTests } from './gexRecording';
import { flush, installTestShim, removeTestShim } from '../../bridge/testShim';

const rows = [{ strike: 500, call: 10, put: -5, net: 5 }];

beforeEach(() => {
  resetRecordingForTests();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-01-14T15:00:10Z'));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeTestShim();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('gex recording', () => {
  it('a refused minute is kept and sent again, before the next minute and in order', async () => {
    const refusals = ['database is locked', 'database is locked'];
    const stored: number[] = [];
    const t = installTestShim(async (name, args) => {
      if (name !== 'series_append') return 0;
      if (refusals.length > 0) throw refusals.shift();
      stored.push(args.tMs as number);
      return null;
    });
    recordExposure('SPX', rows, 500, '2025-01-17');
    await flush();
    expect(waitingForTests()).toBe(1);
    expect(console.warn).toHaveBeenCalledWith(
      'gex: the store refused a minute; it is kept and sent again',
      'database is locked',
    );
    vi.setSystemTime(new Date('2025-01-14T15:01:05Z'));
    recordExposure('SPX', rows, 501, '2025-01-17');
    await flush();
    expect(stored).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(stored).toEqual([Date.parse('2025-01-14T15:00:00Z'), Date.parse('2025-01-14T15:01:00Z')]);
    expect(waitingForTests()).toBe(0);
    expect(t.named('series_append')).toHaveLength(4);
  });

  it('a closed store is not asked again', async () => {
    const t = installTestShim(async (name) => {
      if (name === 'series_append') throw 'store is not open';
      return 0;
    });
    recordExposure('SPX', rows, 500, '2025-01-17');
    await flush();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(t.named('series_append')).toHaveLength(1);
    expect(waitingForTests()).toBe(0);
  });
});
