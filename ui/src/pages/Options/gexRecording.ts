// The gamma exposure recorded once a minute per underlying into the series store (the
// interval map reads it back), and minutes older than three days pruned once per run. A
// minute the store refuses (another program holding it past the store's wait, a full disk)
// is kept and sent again, oldest first, before and between later minutes.
import type { GexRow } from '../../brokers/tastytrade/gex';
import { insideShell, invoke } from '../../bridge/bridge';
import { sampleOf } from './options';

const MINUTE = 60_000;
const KEEP_MS = 3 * 86_400_000;
// A day of minutes waits at most; past that the oldest is given up, and the log says so.
const MAX_WAITING = 1_440;
const RETRY_FIRST_MS = 5_000;
const RETRY_MAX_MS = 60_000;

interface Point {
  series: string;
  symbol: string;
  tMs: number;
  data: string;
}

// Recording memory for the interface's life, across openings of the page.
const lastMinute = new Map<string, number>();
let pruned = false;
const waiting: Point[] = [];
let sending = false;
let retryTimer: ReturnType<typeof setTimeout> | undefined;
let retryDelay = RETRY_FIRST_MS;
let warned = false;

/** For tests: forget what was recorded in this run. */
export function resetRecordingForTests(): void {
  lastMinute.clear();
  pruned = false;
  waiting.length = 0;
  sending = false;
  if (retryTimer !== undefined) clearTimeout(retryTimer);
  retryTimer = undefined;
  retryDelay = RETRY_FIRST_MS;
  warned = false;
}

/** Minutes kept because the store refused them; for tests. */
export const waitingForTests = (): number => waiting.length;

function keep(p: Point): void {
  const same = waiting.findIndex((w) => w.symbol === p.symbol && w.tMs === p.tMs);
  if (same >= 0) waiting[same] = p;
  else waiting.push(p);
  if (waiting.length > MAX_WAITING) {
    const lost = waiting.shift()!;
    console.warn(`gex: the store refused minutes for too long; the minute ${lost.tMs} of ${lost.symbol} is given up`);
  }
}

/** Sends the waiting minutes in order; stops at the first refusal and tries again later. */
async function send(): Promise<void> {
  if (sending) return;
  sending = true;
  try {
    while (waiting.length > 0) {
      const p = waiting[0];
      try {
        await invoke('series_append', { ...p });
      } catch (e) {
        // A closed store stays closed this run: nothing would ever take the minutes.
        if (String(e) === 'store is not open') {
          waiting.length = 0;
          return;
        }
        if (!warned) {
          warned = true;
          console.warn('gex: the store refused a minute; it is kept and sent again', e);
        }
        if (retryTimer === undefined)
          retryTimer = setTimeout(() => {
            retryTimer = undefined;
            void send();
          }, retryDelay);
        retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
        return;
      }
      if (waiting[0] === p) waiting.shift();
      retryDelay = RETRY_FIRST_MS;
    }
  } finally {
    sending = false;
  }
}

/** Records the exposure of `underlying` once per minute, inside the desktop shell only. */
export function recordExposure(underlying: string, rows: readonly GexRow[], spot: number, expiration: string): void {
  if (rows.length === 0 || !(spot > 0) || !insideShell()) return;
  const now = Date.now();
  const minute = Math.floor(now / MINUTE) * MINUTE;
  if (lastMinute.get(underlying) === minute) return;
  lastMinute.set(underlying, minute);
  const data = JSON.stringify(sampleOf(rows, spot, expiration));
  keep({ series: 'gex1m', symbol: underlying, tMs: minute, data });
  void send();
  if (!pruned) {
    pruned = true;
    invoke('series_prune', { series: 'gex1m', beforeMs: now - KEEP_MS }).catch(() => {});
  }
}
