// What every chart view of the window remembers between runs (the `lodestone.chart.*`
// keys it owns: the chart type and the chart settings record) and the small display rules
// the view shares with snapshots and order views: exchange labels, price decimals and the
// chart time-zone choice.
import { keepCorrupt, readText, writeText } from '../kit/persist';
import { zoneOffset } from './timeframes';

// ---- chart type ------------------------------------------------------------------------

export const CHART_TYPE_KEY = 'lodestone.chart.type';
export const CHART_SETTINGS_KEY = 'lodestone.chart.settings';

export type ChartTypeId = 'candle_solid' | 'candle_stroke' | 'ohlc' | 'area';

export const CHART_TYPES: ReadonlyArray<{ id: ChartTypeId; label: string }> = Object.freeze([
  { id: 'candle_solid', label: 'Candles' },
  { id: 'candle_stroke', label: 'Hollow' },
  { id: 'ohlc', label: 'Bars' },
  { id: 'area', label: 'Area' },
]);

/** The stored chart type; an id that is not one of the four gives "candle_solid". */
export function readChartType(): ChartTypeId {
  const v = readText(CHART_TYPE_KEY);
  return CHART_TYPES.some((t) => t.id === v) ? (v as ChartTypeId) : 'candle_solid';
}

export function writeChartType(id: ChartTypeId): void {
  writeText(CHART_TYPE_KEY, id);
}

export function chartTypeLabel(id: string): string {
  return CHART_TYPES.find((t) => t.id === id)?.label ?? 'Candles';
}

// ---- chart settings record -------------------------------------------------------------

export type IndicatorTipRule = 'always' | 'hover' | 'off';

export interface ChartRecord {
  /** Reversed price axis. */
  invert: boolean;
  /** Last-price tag shown. */
  lastPrice: boolean;
  /** When indicator legend values show. */
  indTip: IndicatorTipRule;
}

export const DEFAULT_CHART_RECORD: Readonly<ChartRecord> = Object.freeze({
  invert: false,
  lastPrice: true,
  indTip: 'always',
});

/**
 * The stored record laid over the defaults. A value that is not a readable JSON object is
 * copied aside under ".corrupt" and the defaults are used; fields of the wrong type keep
 * their defaults.
 */
export function readChartRecord(): ChartRecord {
  const text = readText(CHART_SETTINGS_KEY);
  const out: ChartRecord = { ...DEFAULT_CHART_RECORD };
  if (text === null) return out;
  let v: unknown;
  try {
    v = JSON.parse(text);
    if (!v || typeof v !== 'object' || Array.isArray(v)) throw new Error('not an object');
  } catch {
    keepCorrupt(CHART_SETTINGS_KEY);
    return out;
  }
  const o = v as Record<string, unknown>;
  if (typeof o.invert === 'boolean') out.invert = o.invert;
  if (typeof o.lastPrice === 'boolean') out.lastPrice = o.lastPrice;
  if (o.indTip === 'always' || o.indTip === 'hover' || o.indTip === 'off') out.indTip = o.indTip;
  return out;
}

const sameRecord = (a: ChartRecord, b: ChartRecord): boolean =>
  a.invert === b.invert && a.lastPrice === b.lastPrice && a.indTip === b.indTip;

/** Writes the record, only when it differs from the one before. Answers whether it wrote. */
export function writeChartRecord(next: ChartRecord, prev: ChartRecord | null): boolean {
  if (prev && sameRecord(prev, next)) return false;
  writeText(
    CHART_SETTINGS_KEY,
    JSON.stringify({ invert: next.invert, lastPrice: next.lastPrice, indTip: next.indTip }),
  );
  return true;
}

// ---- display rules ---------------------------------------------------------------------

const EXCHANGES: Record<string, string> = {
  Index: 'CME',
  Energy: 'NYMEX',
  Metal: 'COMEX',
  Rate: 'CBOT',
  FX: 'CME',
  Agriculture: 'CBOT',
  Crypto: 'CRYPTO',
  Stock: 'NASDAQ',
};

/** Exchange shown beside an instrument: the group's exchange, else the group in capitals. */
export function exchangeLabel(group: string): string {
  return EXCHANGES[group] ?? group.toUpperCase();
}

/**
 * Decimals of a price increment: 2 when it is not a positive finite number; else the
 * digits after the point of its shortest text, and for an exponent form ("1.5e-7") the
 * mantissa's decimals plus the exponent's magnitude.
 */
export function tickDecimals(tick: unknown): number {
  if (typeof tick !== 'number' || !Number.isFinite(tick) || tick <= 0) return 2;
  const text = String(tick);
  const exp = /^\d+(?:\.(\d+))?e([+-]\d+)$/i.exec(text);
  if (exp) return Math.max(0, (exp[1]?.length ?? 0) - Number(exp[2]));
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

/** A price with the instrument's tick decimals. */
export function formatPrice(price: number, tick: unknown): string {
  return price.toFixed(tickDecimals(tick));
}

// ---- chart time zone -------------------------------------------------------------------

export const CHART_ZONES: ReadonlyArray<{ label: string; zone: string }> = Object.freeze([
  { label: 'Default', zone: '' },
  { label: 'New York', zone: 'America/New_York' },
  { label: 'Chicago', zone: 'America/Chicago' },
  { label: 'Los Angeles', zone: 'America/Los_Angeles' },
  { label: 'UTC', zone: 'UTC' },
  { label: 'London', zone: 'Europe/London' },
  { label: 'Frankfurt', zone: 'Europe/Berlin' },
  { label: 'Tokyo', zone: 'Asia/Tokyo' },
  { label: 'Hong Kong', zone: 'Asia/Hong_Kong' },
]);

/** The machine's own zone name. */
export function machineZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

/** The zone a chart draws in: the chosen one, the machine's when none is chosen. */
export function chartZone(setting: unknown): string {
  return typeof setting === 'string' && setting !== '' ? setting : machineZone();
}

/** "UTC" for no offset, else "UTC+5:30", "UTC-5" (seconds east of UTC in). */
export function offsetLabel(seconds: number): string {
  const mins = Math.round(seconds / 60);
  if (mins === 0) return 'UTC';
  const sign = mins < 0 ? '-' : '+';
  const abs = Math.abs(mins);
  const h = Math.floor(abs / 60);
  const m = abs % 60;
  return `UTC${sign}${h}${m === 0 ? '' : `:${String(m).padStart(2, '0')}`}`;
}

/** The current offset label of a zone choice ("" is the machine's zone). */
export function zoneOffsetLabel(zone: string, nowMs: number = Date.now()): string {
  const t = Math.floor(nowMs / 1000);
  if (zone === '') return offsetLabel(-new Date(nowMs).getTimezoneOffset() * 60);
  try {
    return offsetLabel(zoneOffset(zone, t));
  } catch {
    return 'UTC';
  }
}

// ---- dates on the chart ----------------------------------------------------------------

/**
 * A timestamp written by the library's template (YYYY, MM, DD, HH, mm, ss) in the zone of
 * its date-time format. With the 12-hour clock HH is the hour 1-12 and " AM"/" PM" follows.
 */
export function formatChartDate(
  dtf: Intl.DateTimeFormat,
  timestamp: number,
  template: string,
  clock12h: boolean,
): string {
  const parts: Record<string, string> = {};
  for (const p of dtf.formatToParts(new Date(timestamp))) parts[p.type] = p.value;
  const two = (x: string | undefined) => String(Number(x ?? 0)).padStart(2, '0');
  const hour = Number(parts.hour ?? 0) % 24;
  const hh = clock12h ? String(hour % 12 === 0 ? 12 : hour % 12) : String(hour).padStart(2, '0');
  let out = template
    .replace('YYYY', String(Number(parts.year ?? 1970)))
    .replace('MM', two(parts.month))
    .replace('DD', two(parts.day))
    .replace('HH', hh)
    .replace('mm', two(parts.minute))
    .replace('ss', two(parts.second));
  if (clock12h && template.includes('HH')) out += hour < 12 ? ' AM' : ' PM';
  return out;
}
