// The paper ledger's texts: the date shown only where the local day changes, and the time
// on a 12- or 24-hour clock.
import { dayInZone } from '../../kit/days';

export const LEDGER_ROWS = 100;

/** "Mar 5" where a row's local day differs from the row above (always on the first), else "". */
export function dateColumn(times: readonly number[], zone?: string): string[] {
  let prev: number | undefined;
  return times.map((t) => {
    const d = dayInZone(t, zone);
    const show = d !== prev;
    prev = d;
    return show ? new Date(t).toLocaleDateString('en-US', { month: 'short', day: 'numeric', timeZone: zone }) : '';
  });
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "9:05 PM" / "21:05" in the local zone (or `zone`). */
export function clockTime(t: number, clock12h: boolean, zone?: string): string {
  let h = 0;
  let m = 0;
  for (const p of new Intl.DateTimeFormat('en-US', {
    hour: 'numeric',
    minute: 'numeric',
    hourCycle: 'h23',
    timeZone: zone,
  }).formatToParts(t)) {
    if (p.type === 'hour') h = Number(p.value) % 24;
    else if (p.type === 'minute') m = Number(p.value);
  }
  if (!clock12h) return `${pad2(h)}:${pad2(m)}`;
  return `${h % 12 === 0 ? 12 : h % 12}:${pad2(m)} ${h < 12 ? 'AM' : 'PM'}`;
}
