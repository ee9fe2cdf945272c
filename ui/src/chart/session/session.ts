// Market session windows: which hours each kind of market trades, whether it is open at a
// moment, how long until it opens or closes, and the duration text of the closed-market
// badge. Minutes are walked one at a time in the market's own wall-clock time, so
// daylight-saving weekends need no special case.
import type { Instrument } from '../../market/instruments';
import { zoneOffset } from '../timeframes';

export type MarketKind = 'cme' | 'nyse' | 'fx' | 'crypto';

interface KindDef {
  zone: string;
  label: string;
  /** Open at this weekday (Sunday = 0), hour and minute of the zone's wall clock. */
  open(dow: number, h: number, m: number): boolean;
}

const KINDS: Record<MarketKind, KindDef> = {
  cme: {
    zone: 'America/Chicago',
    label: 'Chicago',
    open: (d, h) => (d === 0 ? h >= 17 : d >= 1 && d <= 4 ? h !== 16 : d === 5 ? h < 16 : false),
  },
  nyse: { zone: 'America/New_York', label: 'New York', open: (d, h) => d >= 1 && d <= 5 && h >= 4 && h < 20 },
  fx: {
    zone: 'America/New_York',
    label: 'New York',
    open: (d, h) => (d === 0 ? h >= 17 : d >= 1 && d <= 4 ? true : d === 5 ? h < 17 : false),
  },
  crypto: { zone: 'UTC', label: 'Crypto', open: () => true },
};

/** The kind of an instrument's market, from its data symbol's prefix; null when it has no window. */
export function marketKind(inst: Pick<Instrument, 'dbSymbol' | 'group'>): MarketKind | null {
  const s = inst.dbSymbol;
  const i = s.indexOf(':');
  if (i < 0) return inst.group === 'Agriculture' ? null : 'cme';
  const prefix = s.slice(0, i + 1);
  if (prefix === 'stock:') return 'nyse';
  if (prefix === 'fx:') return 'fx';
  if (prefix === 'kraken:' || prefix === 'tt:') return 'crypto';
  return null;
}

export interface SessionStatus {
  open: boolean;
  minsToOpen: number;
  minsToClose: number;
  /** Share of the closed period already past, 0 to 1. */
  closedProgress: number;
  tzLabel: string;
}

const WALK_LIMIT = 11_520;

function openAt(def: KindDef, minute: number): boolean {
  const t = minute * 60;
  const w = t + zoneOffset(def.zone, t);
  const d = new Date(w * 1000);
  return def.open(d.getUTCDay(), d.getUTCHours(), d.getUTCMinutes());
}

/** Minutes stepping from `minute` by `step` until `open` matches; 0 after 8 days. */
function walk(def: KindDef, minute: number, step: 1 | -1, wantOpen: boolean): number {
  for (let k = 1; k <= WALK_LIMIT; k++) if (openAt(def, minute + step * k) === wantOpen) return k;
  return 0;
}

const offsetNames = new Map<string, Intl.DateTimeFormat>();

/** "UTC-5" style name of the zone's offset at `ms`; "UTC-6" when the calendar gives none. */
export function offsetName(zone: string, ms: number): string {
  let f = offsetNames.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', { timeZone: zone, timeZoneName: 'shortOffset' });
    offsetNames.set(zone, f);
  }
  const name = f.formatToParts(new Date(ms)).find((p) => p.type === 'timeZoneName')?.value ?? '';
  return name ? name.replace('GMT', 'UTC') : 'UTC-6';
}

/** Status of a market kind at `nowMs`; null without a kind. */
export function sessionStatus(kind: MarketKind | null, nowMs: number): SessionStatus | null {
  if (!kind) return null;
  if (kind === 'crypto') return { open: true, minsToOpen: 0, minsToClose: 0, closedProgress: 0, tzLabel: '24/7' };
  const def = KINDS[kind];
  const minute = Math.floor(nowMs / 60_000);
  const tzLabel = `${def.label} (${offsetName(def.zone, nowMs)})`;
  if (openAt(def, minute)) {
    return { open: true, minsToOpen: 0, minsToClose: walk(def, minute, 1, false), closedProgress: 0, tzLabel };
  }
  const toOpen = walk(def, minute, 1, true);
  const since = walk(def, minute, -1, true);
  const span = since + toOpen;
  return { open: false, minsToOpen: toOpen, minsToClose: 0, closedProgress: span > 0 ? since / span : 0, tzLabel };
}

const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The badge's countdown: "2 days and 5 hours", "1 hour and 20 min" or "30 min". */
export function durationText(minutes: number): string {
  const total = Math.max(0, Math.floor(minutes));
  const d = Math.floor(total / 1440);
  const h = Math.floor((total % 1440) / 60);
  const m = total % 60;
  if (d > 0) return `${plural(d, 'day')} and ${plural(h, 'hour')}`;
  if (h > 0) return `${plural(h, 'hour')} and ${m} min`;
  return `${m} min`;
}
