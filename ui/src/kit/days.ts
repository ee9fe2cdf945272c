// Calendar days as whole numbers (days since 1 January 1970 of a calendar date), read in a
// named time zone or the machine's own.

export const DAY_MS = 86_400_000;

const formats = new Map<string, Intl.DateTimeFormat>();

function format(zone: string | undefined): Intl.DateTimeFormat {
  const key = zone ?? '';
  let f = formats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
    });
    formats.set(key, f);
  }
  return f;
}

/** The day number of the calendar date that `ms` falls on in `zone` (the machine's zone when absent). */
export function dayInZone(ms: number, zone?: string): number {
  let y = 1970;
  let m = 1;
  let d = 1;
  for (const p of format(zone).formatToParts(ms)) {
    if (p.type === 'year') y = Number(p.value);
    else if (p.type === 'month') m = Number(p.value);
    else if (p.type === 'day') d = Number(p.value);
  }
  return Math.round(Date.UTC(y, m - 1, d) / DAY_MS);
}

/**
 * The futures trading day `ms` falls on: CME days run from 17:00 to 17:00 Chicago time, after
 * every day order has ended, and are named by the date they end on.
 */
export const futuresDay = (ms: number): number => dayInZone(ms + 7 * 3_600_000, 'America/Chicago');

/** The UTC date of a day number. */
export const dateOfDay = (day: number): Date => new Date(day * DAY_MS);
