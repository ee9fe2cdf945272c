// The waits between tries of a failed history load, and how the view words the next one.
import { describe, expect, it } from 'vitest';
import { HISTORY_RETRY_WAITS_MS, retryText, retryWait } from './historyRetry';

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
});
