// When a chart asks again for a history whose load failed. A source that stalled may answer
// later, so the view tries again by itself, waiting longer after each failure in a row: a
// silent server costs one request per wait, never a stream of them (Databento counts every
// request against the key's budget). A source that holds its requests (a lapsed data
// subscription) says when it will take one again: that is the one schedule shown. A missing
// key is not tried again at all: nothing changes until the trader adds it.

/** The waits before the 1st, 2nd, … try after failures in a row; the last one repeats. */
export const HISTORY_RETRY_WAITS_MS: readonly number[] = [15_000, 30_000, 60_000, 120_000, 300_000];

/** The wait before the next try after `failures` failed loads in a row (1 or more). */
export function retryWait(failures: number): number {
  const i = Math.min(Math.max(failures, 1), HISTORY_RETRY_WAITS_MS.length) - 1;
  return HISTORY_RETRY_WAITS_MS[i];
}

// The backend's own words for the two cases (history routing's texts).
const NEXT_TRY = /; next try in (\d+) s\)$/;
const NO_KEY = /\(no (?:Databento|Polygon) key: /;

/**
 * What the view does after a load failed with `reason`, its `failures`-th in a row, at `now`:
 * nothing for a missing key (only the trader can mend that); at the source's own next try
 * when it said one; otherwise after the growing wait.
 */
export function planRetry(reason: string, failures: number, now: number): HistoryRetry | undefined {
  if (NO_KEY.test(reason)) return undefined;
  const said = NEXT_TRY.exec(reason);
  if (said) return { kind: 'waiting', at: now + Number(said[1]) * 1000, held: true };
  return { kind: 'waiting', at: now + retryWait(failures) };
}

/** The failure as the trader reads it: the source's next try is shown by the retry line instead. */
export function reasonText(reason: string): string {
  return reason.replace(NEXT_TRY, ')');
}

/** What the view does next about a failed history load. */
export type HistoryRetry =
  /**
   * Waits, and tries again at `at` (milliseconds since the epoch); `held` when that is the
   * source's own next try (its requests are paused until then; a trader's Retry asks it now).
   */
  | { kind: 'waiting'; at: number; held?: boolean }
  /** A try is on its way. */
  | { kind: 'running' };

/** "Trying again in 15 s", "Trying again in 4 min 10 s", "Trying again now…". */
export function retryText(retry: HistoryRetry, now: number): string {
  if (retry.kind === 'running') return 'Trying again now…';
  const s = Math.max(1, Math.ceil((retry.at - now) / 1000));
  if (s < 60) return `Trying again in ${s} s`;
  const m = Math.floor(s / 60);
  return s % 60 === 0 ? `Trying again in ${m} min` : `Trying again in ${m} min ${s % 60} s`;
}
