// @vitest-environment node
// The waits between tries of a failed history load, and how the view words the next one.
import { describe, expect, it } from 'vitest';
import { HISTORY_RETRY_WAITS_MS, planRetry, reasonText, retryText, retryWait } from './historyRetry';

describe('history retry', () => {
  it.each([
    [1, 15_000],
    [2, 30_000],
    [3, 60_000],
    [4, 120_000],
    [5, 300_000],
    [6, 300_000],
    [40, 300_000],
  ])('waits after %i failures in a row: %i ms', (failures, ms) => {
    expect(retryWait(failures)).toBe(ms);
  });

  it('never waits less than its first wait, and the waits only grow', () => {
    expect(retryWait(0)).toBe(HISTORY_RETRY_WAITS_MS[0]);
    expect(HISTORY_RETRY_WAITS_MS.every((w, i) => i === 0 || w > HISTORY_RETRY_WAITS_MS[i - 1])).toBe(true);
  });

  it.each([
    [15_000, 'Trying again in 15 s'],
    [14_001, 'Trying again in 15 s'],
    [200, 'Trying again in 1 s'],
    [-5_000, 'Trying again in 1 s'],
    [60_000, 'Trying again in 1 min'],
    [250_000, 'Trying again in 4 min 10 s'],
  ])('words a try %i ms away as "%s"', (left, text) => {
    expect(retryText({ kind: 'waiting', at: 1_000_000 + left }, 1_000_000)).toBe(text);
  });

  it('words a try on its way', () => {
    expect(retryText({ kind: 'running' }, 0)).toBe('Trying again now…');
  });

  it.each([
    [
      'a stalled source: the growing wait',
      'no history for CL.v.0 (Databento did not answer in 60 s)',
      2,
      30_000,
      false,
    ],
    [
      'a held source: its own next try',
      'no history for CL.v.0 (databento entitlement lapsed (requests paused; probing every 10m); next try in 412 s)',
      1,
      412_000,
      true,
    ],
    [
      'no Databento key: never',
      'no history for CL.v.0 (no Databento key: add yours in Settings \u2192 Market data)',
      1,
      null,
      false,
    ],
    [
      'no Polygon key: never',
      'no history for stock:AAPL (no Polygon key: add yours in Settings \u2192 Market data)',
      3,
      null,
      false,
    ],
  ])('plans %s', (_what, reason, failures, wait, held) => {
    const plan = planRetry(reason, failures, 1_000);
    if (wait === null) expect(plan).toBeUndefined();
    else
      expect(plan).toEqual(held ? { kind: 'waiting', at: 1_000 + wait, held } : { kind: 'waiting', at: 1_000 + wait });
  });

  it("shows a held source's reason without the next try, which the retry line counts down", () => {
    expect(reasonText('no history for CL.v.0 (x (requests paused); next try in 9 s)')).toBe(
      'no history for CL.v.0 (x (requests paused))',
    );
    expect(reasonText('no history for CL.v.0 (Databento returned no bars)')).toBe(
      'no history for CL.v.0 (Databento returned no bars)',
    );
  });
});
