// The interface's shared market-data rules: the instruments it offers and how a typed
// symbol becomes one, the choice of each symbol's live source, and how a live bar joins a
// bar list without letting a bad tick in. The bar loaders live in marketData.
import { insideShell, invoke } from '../bridge/bridge';
import { activeBroker } from './marketSettings';

export type QuantityUnit = 'contract' | 'share' | 'lot' | 'coin';

export interface Instrument {
  symbol: string;
  name: string;
  /** Form sent to the backend: "ES.v.0" for futures, else "stock:", "fx:", "kraken:", "tt:" + symbol. */
  dbSymbol: string;
  group: string;
  /** Price increment. */
  tick: number;
  /** Currency value of one point of price for one unit. */
  pv: number;
  unit?: 'contract' | 'share' | 'lot';
  /** Quantity increment; whole units when absent. */
  step?: number;
}

export type AssetClass = 'equity' | 'crypto' | 'fx' | 'futures';

/** One bar: `time` is the Unix second of its start (UTC). */
export interface Candle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

/** Buyer-initiated minus seller-initiated volume of one minute. */
export interface DeltaBar {
  time: number;
  delta: number;
}

export interface BookLevel {
  price: number;
  size: number;
}

/** Order-book snapshot for a chart; each side best first. */
export interface BookSnapshot {
  last: number;
  bids: BookLevel[];
  asks: BookLevel[];
  /** The feed that sent it is down: the last book known, not a live one. */
  stale?: boolean;
  /** The sizes are made up (no live depth for the symbol): views mark them as demo. */
  synthetic?: boolean;
  /**
   * The prices are made up too: drawn around demo bars that stand in for a source that does
   * not serve. No panel may trade at them; the text says why.
   */
  demoPrice?: string;
}

type Row = [string, string, string, string, number, number, Instrument['unit']?, number?];

const fut = (symbol: string, name: string, group: string, tick: number, pv: number): Row => [
  symbol,
  name,
  `${symbol}.v.0`,
  group,
  tick,
  pv,
];

const ROWS: Row[] = [
  fut('ES', 'E-mini S&P 500', 'Index', 0.25, 50),
  fut('MES', 'Micro E-mini S&P 500', 'Index', 0.25, 5),
  fut('NQ', 'E-mini Nasdaq 100', 'Index', 0.25, 20),
  fut('MNQ', 'Micro E-mini Nasdaq', 'Index', 0.25, 2),
  fut('YM', 'E-mini Dow', 'Index', 1, 5),
  fut('RTY', 'E-mini Russell 2000', 'Index', 0.1, 50),
  fut('CL', 'Crude Oil (WTI)', 'Energy', 0.01, 1000),
  fut('MCL', 'Micro Crude Oil', 'Energy', 0.01, 100),
  fut('BZ', 'Brent Crude', 'Energy', 0.01, 1000),
  fut('NG', 'Natural Gas', 'Energy', 0.001, 10000),
  fut('RB', 'RBOB Gasoline', 'Energy', 0.0001, 42000),
  fut('HO', 'Heating Oil', 'Energy', 0.0001, 42000),
  fut('GC', 'Gold', 'Metal', 0.1, 100),
  fut('MGC', 'Micro Gold', 'Metal', 0.1, 10),
  fut('SI', 'Silver', 'Metal', 0.005, 5000),
  fut('HG', 'Copper', 'Metal', 0.0005, 25000),
  fut('PL', 'Platinum', 'Metal', 0.1, 50),
  fut('ZN', '10-Year T-Note', 'Rate', 0.015625, 1000),
  fut('ZB', '30-Year T-Bond', 'Rate', 0.03125, 1000),
  fut('ZF', '5-Year T-Note', 'Rate', 0.0078125, 1000),
  fut('ZT', '2-Year T-Note', 'Rate', 0.0078125, 2000),
  fut('SR3', '3-Month SOFR', 'Rate', 0.005, 2500),
  fut('DX', 'US Dollar Index', 'FX', 0.005, 1000),
  fut('6E', 'Euro FX', 'FX', 0.00005, 125000),
  fut('6J', 'Japanese Yen', 'FX', 0.0000005, 12500000),
  fut('6B', 'British Pound', 'FX', 0.0001, 62500),
  fut('6A', 'Australian Dollar', 'FX', 0.0001, 100000),
  fut('6C', 'Canadian Dollar', 'FX', 0.0001, 100000),
  fut('ZC', 'Corn', 'Agriculture', 0.25, 50),
  fut('ZS', 'Soybeans', 'Agriculture', 0.25, 50),
  fut('ZW', 'Wheat', 'Agriculture', 0.25, 50),
  fut('BTC', 'Bitcoin Futures', 'Crypto', 5, 5),
  fut('MBT', 'Micro Bitcoin', 'Crypto', 1, 0.1),
  fut('ETH', 'Ether Futures', 'Crypto', 0.5, 50),
  ['PF_XBTUSD', 'Bitcoin Perp', 'kraken:PF_XBTUSD', 'Perps', 1, 1, 'contract', 0.0001],
  ['PF_ETHUSD', 'Ether Perp', 'kraken:PF_ETHUSD', 'Perps', 0.1, 1, 'contract', 0.001],
  ['PF_SOLUSD', 'Solana Perp', 'kraken:PF_SOLUSD', 'Perps', 0.01, 1, 'contract', 0.1],
  ['PF_XRPUSD', 'XRP Perp', 'kraken:PF_XRPUSD', 'Perps', 0.0001, 1, 'contract', 1],
  ['AAPL', 'Apple', 'stock:AAPL', 'Stock', 0.01, 1, 'share'],
  ['NVDA', 'NVIDIA', 'stock:NVDA', 'Stock', 0.01, 1, 'share'],
  ['MSFT', 'Microsoft', 'stock:MSFT', 'Stock', 0.01, 1, 'share'],
  ['TSLA', 'Tesla', 'stock:TSLA', 'Stock', 0.01, 1, 'share'],
  ['AMZN', 'Amazon', 'stock:AMZN', 'Stock', 0.01, 1, 'share'],
  ['SPY', 'S&P 500 ETF', 'stock:SPY', 'Stock', 0.01, 1, 'share'],
  ['QQQ', 'Nasdaq 100 ETF', 'stock:QQQ', 'Stock', 0.01, 1, 'share'],
  ['EURUSD', 'Euro / US Dollar', 'fx:EURUSD', 'Spot FX', 0.00001, 100000, 'lot', 0.01],
  ['GBPUSD', 'Pound / US Dollar', 'fx:GBPUSD', 'Spot FX', 0.00001, 100000, 'lot', 0.01],
  ['USDJPY', 'US Dollar / Yen', 'fx:USDJPY', 'Spot FX', 0.001, 100000, 'lot', 0.01],
  ['AUDUSD', 'Aussie / US Dollar', 'fx:AUDUSD', 'Spot FX', 0.00001, 100000, 'lot', 0.01],
  ['USDCAD', 'US Dollar / Loonie', 'fx:USDCAD', 'Spot FX', 0.00001, 100000, 'lot', 0.01],
];

export const INSTRUMENTS: readonly Instrument[] = Object.freeze(
  ROWS.map(([symbol, name, dbSymbol, group, tick, pv, unit, step]) => {
    const inst: Instrument = { symbol, name, dbSymbol, group, tick, pv };
    if (unit !== undefined) inst.unit = unit;
    if (step !== undefined) inst.step = step;
    return Object.freeze(inst);
  }),
);

const BY_SYMBOL = new Map(INSTRUMENTS.map((i) => [i.symbol, i] as const));

/** Crude oil: shown wherever nothing else is chosen. */
export const DEFAULT_INSTRUMENT: Instrument = BY_SYMBOL.get('CL') as Instrument;

// Broker-added instruments (tastytrade crypto), searched after the catalogue.
let extraInstruments: Instrument[] = [];

export function setExtraInstruments(list: readonly Instrument[]): void {
  extraInstruments = [...list];
}

export function getExtraInstruments(): readonly Instrument[] {
  return extraInstruments;
}

export function stockInstrument(ticker: string): Instrument {
  const s = ticker.trim().toUpperCase();
  return { symbol: s, name: s, dbSymbol: `stock:${s}`, group: 'Stock', tick: 0.01, pv: 1, unit: 'share' };
}

/** The instrument for a typed symbol, or undefined. Never throws. */
export function findInstrument(text: string): Instrument | undefined {
  if (typeof text !== 'string') return undefined;
  const s = text.toUpperCase();
  const hit = BY_SYMBOL.get(s);
  if (hit) return hit;
  const extra = extraInstruments.find((i) => i.symbol.toUpperCase() === s);
  if (extra) return extra;
  if (/^[A-Z]{1,5}$/.test(s)) return stockInstrument(s);
  return undefined;
}

/** Text before the first ":" (the whole text when there is none). */
export function symbolPrefix(symbol: string): string {
  const i = symbol.indexOf(':');
  return i < 0 ? symbol : symbol.slice(0, i);
}

export function assetClass(dbSymbol: string): AssetClass {
  if (!dbSymbol.includes(':')) return 'futures';
  const p = symbolPrefix(dbSymbol);
  if (p === 'stock') return 'equity';
  if (p === 'crypto' || p === 'kraken' || p === 'tt') return 'crypto';
  if (p === 'fx') return 'fx';
  return 'futures';
}

/** Quantity unit of a symbol: coins for crypto, else the instrument's unit, else contracts. */
export function quantityUnit(symbol: string): QuantityUnit {
  const inst = findInstrument(symbol);
  if (!inst) return 'contract';
  if (assetClass(inst.dbSymbol) === 'crypto') return 'coin';
  return inst.unit ?? 'contract';
}

/** Currency value of one point of the symbol; 1 when it is unknown. */
export function pointValue(symbol: string): number {
  const pv = findInstrument(symbol)?.pv;
  return typeof pv === 'number' && Number.isFinite(pv) ? pv : 1;
}

/** A symbol without ":" is a futures symbol ("ES.v.0"). */
export function isPlainFutures(dbSymbol: string): boolean {
  return !dbSymbol.includes(':');
}

/**
 * Instruments matching a typed query, best first: exact symbol, symbol prefix, name prefix,
 * then symbol or name containing it; a 1-to-5-letter ticker that is no known symbol is
 * offered as a stock as well (so the answer may hold `limit` + 1 entries).
 */
export function searchInstruments(query: string, limit = 8): Instrument[] {
  const q = typeof query === 'string' ? query.trim().toLowerCase() : '';
  if (q === '') return [];
  const scored: { inst: Instrument; score: number }[] = [];
  for (const inst of [...INSTRUMENTS, ...extraInstruments]) {
    const sym = inst.symbol.toLowerCase();
    const name = inst.name.toLowerCase();
    let score: number;
    if (sym === q) score = 0;
    else if (sym.startsWith(q)) score = 1;
    else if (name.startsWith(q)) score = 2;
    else if (sym.includes(q) || name.includes(q)) score = 3;
    else continue;
    scored.push({ inst, score });
  }
  scored.sort((a, b) => a.score - b.score || a.inst.symbol.localeCompare(b.inst.symbol));
  const out = scored.slice(0, Math.max(0, limit)).map((s) => s.inst);
  const upper = query.trim().toUpperCase();
  if (
    /^[A-Z]{1,5}$/.test(upper) &&
    !BY_SYMBOL.has(upper) &&
    !extraInstruments.some((i) => i.symbol.toUpperCase() === upper)
  ) {
    out.push(stockInstrument(upper));
  }
  return out;
}

// ---- live sources ---------------------------------------------------------------------

export type StreamSourceName = 'alpaca' | 'tasty' | 'rithmic' | 'databento' | 'poll';

export interface StreamSource {
  source: StreamSourceName;
  /** Trade event name; empty for polling. */
  event: string;
  /** Command that starts the broker's stream for one symbol, if any. */
  start: string | null;
  stop: string | null;
  /** Turns a trade payload's symbol into the interface's symbol key (a dbSymbol). */
  keyPrefix: string;
}

const source = (s: StreamSource): StreamSource => Object.freeze(s);

export const ALPACA_SOURCE = source({
  source: 'alpaca',
  event: 'alpaca-trade',
  start: 'alpaca_stream_start',
  stop: 'alpaca_stream_stop',
  keyPrefix: 'stock:',
});
export const TASTY_SOURCE = source({
  source: 'tasty',
  event: 'tasty-trade',
  start: 'tasty_stream_start',
  stop: 'tasty_stream_stop',
  keyPrefix: '',
});
export const RITHMIC_SOURCE = source({
  source: 'rithmic',
  event: 'rithmic-trade',
  start: 'rithmic_start',
  stop: 'rithmic_stop',
  keyPrefix: '',
});
export const DATABENTO_SOURCE = source({
  source: 'databento',
  event: 'databento-trade',
  start: null,
  stop: null,
  keyPrefix: '',
});
export const POLL_SOURCE = source({ source: 'poll', event: '', start: null, stop: null, keyPrefix: '' });

/** The five sources; those with a trade event are the ones the live feed listens to. */
export const STREAM_SOURCES: readonly StreamSource[] = Object.freeze([
  ALPACA_SOURCE,
  TASTY_SOURCE,
  RITHMIC_SOURCE,
  DATABENTO_SOURCE,
  POLL_SOURCE,
]);

// A connection check is the command's boolean answer; a failure (or no shell) counts as no.
async function check(command: string, args: Record<string, unknown> = {}): Promise<boolean> {
  if (!insideShell()) return false;
  try {
    return (await invoke<unknown>(command, args)) === true;
  } catch {
    return false;
  }
}

export function tastySignedIn(): Promise<boolean> {
  return check('oauth_connected', { provider: 'tastytrade' });
}

/** The live source for a symbol: the active broker's stream when it serves it, else the best available. */
export async function chooseStreamSource(dbSymbol: string): Promise<StreamSource> {
  const broker = activeBroker();
  const futures = isPlainFutures(dbSymbol);
  const prefix = symbolPrefix(dbSymbol);
  if (broker === 'rithmic' && futures && (await check('rithmic_connected'))) return RITHMIC_SOURCE;
  if (broker === 'alpaca' && prefix === 'stock' && (await check('alpaca_connected'))) return ALPACA_SOURCE;
  if (broker === 'tastytrade' && (futures || prefix === 'stock' || prefix === 'tt') && (await tastySignedIn())) {
    return TASTY_SOURCE;
  }
  const tasty = await tastySignedIn();
  if (prefix === 'stock' && !futures) {
    if (await check('alpaca_connected')) return ALPACA_SOURCE;
    return tasty ? TASTY_SOURCE : POLL_SOURCE;
  }
  if (futures) return tasty ? TASTY_SOURCE : DATABENTO_SOURCE;
  if (prefix === 'tt' && tasty) return TASTY_SOURCE;
  return POLL_SOURCE;
}

// ---- merging bars ---------------------------------------------------------------------

const positive = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x) && x > 0;

/** A price more than 4 times or less than a quarter of the reference; missing values never count. */
export function isBadTick(reference: number, price: number): boolean {
  if (!positive(reference) || !positive(price)) return false;
  const r = price / reference;
  return r > 4 || r < 0.25;
}

/**
 * Whether a trade may touch a bar: a positive price that is no bad tick against the
 * reference (the close of the bar it would join, else the newest accepted price; none known
 * lets it through). Applied to every trade before it moves open, high, low or close, since
 * one bad print would otherwise stay in the minute's high or low after the close recovers.
 */
export function acceptTrade(reference: number | undefined, price: number): boolean {
  return positive(price) && !isBadTick(reference ?? 0, price);
}

/** Whether a whole bar passes: a positive close, and none of open, high, low, close a bad tick. */
export function acceptBar(reference: number | undefined, bar: Candle): boolean {
  if (!bar || !positive(bar.close)) return false;
  const ref = reference ?? 0;
  return (
    !isBadTick(ref, bar.open) && !isBadTick(ref, bar.high) && !isBadTick(ref, bar.low) && !isBadTick(ref, bar.close)
  );
}

/**
 * Whether a chart whose one-minute bars are `bars` takes a live bar: the same test
 * `mergeLiveBar` applies, against the last bar's close. Whatever acts on a live bar before
 * it is merged (price alerts, the order router's mark) asks this first, so a print the chart
 * refuses can never fire an alert.
 */
export function acceptLiveBar(bars: readonly Candle[], bar: Candle): boolean {
  return acceptBar(bars.length > 0 ? bars[bars.length - 1].close : undefined, bar);
}

const sameBar = (a: Candle, b: Candle): boolean =>
  a.time === b.time &&
  a.open === b.open &&
  a.high === b.high &&
  a.low === b.low &&
  a.close === b.close &&
  a.volume === b.volume;

export interface MergeResult {
  bars: Candle[];
  /** True when a bar inside the history (not the last one) changed or was inserted. */
  backfilled: boolean;
}

/**
 * Joins a live bar to a bar list. The input list is never modified; when nothing changes the
 * very same list is answered. Bars without a positive close, and bars whose open, high, low
 * or close is a bad tick against the last close, are refused; older bars replace or are
 * inserted at their time.
 */
export function mergeLiveBar(bars: Candle[], bar: Candle): MergeResult {
  const same = { bars, backfilled: false };
  if (bars.length === 0) return same;
  if (!bar || !Number.isFinite(bar.time) || !acceptLiveBar(bars, bar)) return same;
  const last = bars[bars.length - 1];
  if (bar.time < last.time) {
    if (bar.time < bars[0].time) return same;
    let i = bars.length - 1;
    while (i >= 0 && bars[i].time > bar.time) i--;
    if (i >= 0 && bars[i].time === bar.time) {
      if (sameBar(bars[i], bar)) return same;
      const copy = bars.slice();
      copy[i] = bar;
      return { bars: copy, backfilled: true };
    }
    const copy = bars.slice();
    copy.splice(i + 1, 0, bar);
    return { bars: copy, backfilled: true };
  }
  if (bar.time === last.time) {
    if (sameBar(last, bar)) return same;
    const copy = bars.slice();
    copy[copy.length - 1] = bar;
    return { bars: copy, backfilled: false };
  }
  return { bars: [...bars, bar], backfilled: false };
}

/**
 * A full history joined with bars a chart already shows: the shown bars newer than the
 * history's last one follow it, unless the first of them is a bad tick against it.
 */
export function appendNewerBars(history: Candle[], other: Candle[]): Candle[] {
  if (history.length === 0) return other.length > 0 ? other : history;
  if (other.length === 0) return history;
  const lastTime = history[history.length - 1].time;
  const newer = other.filter((b) => b.time > lastTime);
  if (newer.length === 0 || isBadTick(history[history.length - 1].close, newer[0].close)) return history;
  return [...history, ...newer];
}
