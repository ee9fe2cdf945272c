// When a chart asks again for a history whose load failed. A source that stalled or refused
// may answer later, so the view tries again by itself, waiting longer after each failure in
// a row: a silent server costs one request per wait, never a stream of them (Databento
// counts every request against the key's budget).

/** The waits before the 1st, 2nd, … try after failures in a row; the last one repeats. */
export const HISTORY_RETRY_WAITS_MS: readonly number[] = [15_000, 30_000, 60_000, 120_000, 300_000];

/** The wait before the next try after `failures` failed loads in a row (1 or more). */
export function retryWait(failures: number): number {
  const i = Math.min(Math.max(failures, 1), HISTORY_RETRY_WAITS_MS.length) - 1;
  return HISTORY_RETRY_WAITS_MS[i];
}

/** What the view does next about a failed history load. */
export type HistoryRetry =
  /** Waits, and tries again at `at` (milliseconds since the epoch). */
  | { kind: 'waiting'; at: number }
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
