// The calendar panel's model: which releases move an instrument, the day groups of the
// Lite list, the impact colours, and the widget's page address and background.
import type { CalendarEvent } from './types';

export const IMPACT_COLORS: Readonly<Record<string, string>> = Object.freeze({
  High: '#ef5350',
  Medium: '#f0b429',
  Low: '#5c6b7a',
  Holiday: '#42a5f5',
});
const OTHER_IMPACT = '#5c6b7a';

export function impactColor(impact: string): string {
  return Object.prototype.hasOwnProperty.call(IMPACT_COLORS, impact) ? IMPACT_COLORS[impact] : OTHER_IMPACT;
}

const FUTURES_CURRENCY: Readonly<Record<string, string>> = {
  '6E': 'EUR',
  M6E: 'EUR',
  E7: 'EUR',
  '6J': 'JPY',
  J7: 'JPY',
  '6B': 'GBP',
  M6B: 'GBP',
  '6A': 'AUD',
  M6A: 'AUD',
  '6C': 'CAD',
  '6S': 'CHF',
  '6N': 'NZD',
};

/** Whether a release moves the instrument of that symbol. */
export function calendarRelevant(row: Pick<CalendarEvent, 'currency' | 'impact'>, symbol: string): boolean {
  const c = (row.currency ?? '').toUpperCase();
  if (row.impact === 'Holiday' || c === 'ALL' || c === '') return true;
  const i = symbol.indexOf(':');
  const root = (i < 0 ? symbol : symbol.slice(i + 1)).split('.')[0].toUpperCase();
  if (c === 'USD') return true;
  if (Object.prototype.hasOwnProperty.call(FUTURES_CURRENCY, root) && FUTURES_CURRENCY[root] === c) return true;
  return row.impact === 'High';
}

/** Short weekday, short month and day of month, in the user's locale and time zone. */
export function dayLabel(time: number, locale?: string): string {
  return new Date(time * 1000).toLocaleDateString(locale, { weekday: 'short', month: 'short', day: 'numeric' });
}

export interface DayGroup {
  label: string;
  rows: CalendarEvent[];
}

/** Earliest first (equal times keep their order), a new group whenever the day label changes. */
export function groupByDay(rows: readonly CalendarEvent[], label = (t: number) => dayLabel(t)): DayGroup[] {
  const sorted = [...rows].sort((a, b) => a.time - b.time);
  const groups: DayGroup[] = [];
  for (const r of sorted) {
    const l = label(r.time);
    const last = groups[groups.length - 1];
    if (last && last.label === l) last.rows.push(r);
    else groups.push({ label: l, rows: [r] });
  }
  return groups;
}

/** "14:05" in local time, or "—" for a row whose date did not parse. */
export function localClock(time: number): string {
  if (time === 0) return '—';
  const d = new Date(time * 1000);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function rowTooltip(r: CalendarEvent): string {
  let t = r.title;
  if (r.forecast) t += ` · forecast ${r.forecast}`;
  if (r.previous) t += ` · previous ${r.previous}`;
  return t;
}

const BACK_COLOR = /backColor\s*[=:]\s*["']?#?([0-9a-fA-F]{3,8})\b/;
export const DEFAULT_WIDGET_BACK = '#1e222d';

/** The background an embed code asks for through its backColor setting. */
export function embedBackColor(code: string): string {
  const m = BACK_COLOR.exec(code);
  return m ? `#${m[1]}` : DEFAULT_WIDGET_BACK;
}

/** The widget page of the calendar service. */
export function widgetUrl(base: string): string {
  const q = new URLSearchParams([
    ['wtype', 'ECOCAL'],
    ['mode', 'standard'],
    ['container', 'fj-eco'],
    ['width', '100%'],
    ['height', '100%'],
    ['backC', '1e222d'],
    ['fontC', 'b2b5be'],
  ]);
  return `${base}/widgets/ecocal.aspx?${q.toString()}`;
}

/** How long the widget service has to answer before the Live tab says it cannot load. */
export const WIDGET_PROBE_MS = 15_000;

/**
 * Whether the widget page can be reached at all. A frame says nothing of a failed load to
 * its parent, so the page is asked once beside it: an opaque answer of any status is
 * reachable; a network failure, a refusal or no answer within `timeoutMs` is not.
 */
export async function widgetReachable(
  url: string,
  timeoutMs = WIDGET_PROBE_MS,
  signal?: AbortSignal,
): Promise<boolean> {
  const ctl = new AbortController();
  const stop = () => ctl.abort();
  signal?.addEventListener('abort', stop);
  const timer = setTimeout(stop, timeoutMs);
  try {
    await fetch(url, {
      mode: 'no-cors',
      cache: 'no-store',
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
      signal: ctl.signal,
    });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', stop);
  }
}
