// The gamma exposure recorded once a minute per underlying into the series store (the
// interval map reads it back), and minutes older than three days pruned once per run.
import type { GexRow } from '../../brokers/tastytrade/gex';
import { insideShell, invoke } from '../../bridge/bridge';
import { sampleOf } from './options';

const MINUTE = 60_000;
const KEEP_MS = 3 * 86_400_000;

// Recording memory for the interface's life, across openings of the page.
const lastMinute = new Map<string, number>();
let pruned = false;

/** For tests: forget what was recorded in this run. */
export function resetRecordingForTests(): void {
  lastMinute.clear();
  pruned = false;
}

/** Records the exposure of `underlying` once per minute, inside the desktop shell only. */
export function recordExposure(underlying: string, rows: readonly GexRow[], spot: number, expiration: string): void {
  if (rows.length === 0 || !(spot > 0) || !insideShell()) return;
  const now = Date.now();
  const minute = Math.floor(now / MINUTE) * MINUTE;
  if (lastMinute.get(underlying) === minute) return;
  lastMinute.set(underlying, minute);
  const data = JSON.stringify(sampleOf(rows, spot, expiration));
  invoke('series_append', { series: 'gex1m', symbol: underlying, tMs: minute, data }).catch(() => {});
  if (!pruned) {
    pruned = true;
    invoke('series_prune', { series: 'gex1m', beforeMs: now - KEEP_MS }).catch(() => {});
  }
}
