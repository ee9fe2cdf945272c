// Chart data for the interface: one-minute, daily and order-flow bars with their caches in
// memory and in local storage (so a chart paints at once), and the chart data object each
// chart receives. No loader ever raises: a failed command becomes cached bars, an empty list
// or demo bars. Outside the desktop shell no command is called and demo data is shown.
//
// Stored bars are written compactly, each bar an array in Candle order
// [time, open, high, low, close, volume]. WebKit allows 5 MiB of local storage per origin
// (one byte per ASCII character); full caches (6 minute histories, 8 daily histories of 15
// years) take about 5.0 MiB as objects, leaving nothing for the rest of the interface, and
// about 2.6 MiB as arrays. Both forms are read back.
import { insideShell, invoke } from '../bridge/bridge';
import { resetLiveFrames } from '../settings/liveFrame';
import {
  type BookSnapshot,
  type Candle,
  type DeltaBar,
  type Instrument,
  chooseStreamSource,
  symbolPrefix,
  tastySignedIn,
} from './instruments';
import { bookAround, demoBars, demoBook } from './demo';
import {
  demoPriceReason,
  demoPriceText,
  holdDemoPrice,
  realPriceCame,
  releaseDemoPrice,
  resetDemoPricesForTests,
} from './demoPrices';
import { setDataStatus } from './status';
import { subscribeLiveBars } from './liveBars';
import {
  boundedSet,
  DAILY_PREFIX,
  DAILY_STORE,
  decodeBars,
  dropStored,
  encodeBars,
  getItem,
  HIST_INDEX,
  HIST_PREFIX,
  HIST_STORE,
  HIST_STORED_BARS,
  readIndex,
  removeItem,
  storage,
  writeStored,
} from './marketDataStore';
import { krakenBook, resetQuoteLookupsForTests, venueQuote } from './marketDataQuotes';

export {
  DAILY_INDEX,
  DAILY_PREFIX,
  DAILY_STORED_LIMIT,
  HIST_INDEX,
  HIST_PREFIX,
  HIST_STORED_BARS,
  HIST_STORED_LIMIT,
} from './marketDataStore';
export { demoPriceReason, noRealPriceText, subscribeDemoPrices } from './demoPrices';
export {
  setKrakenBookLookup,
  setRithmicQuoteLookup,
  setTastyQuoteLookup,
  tastyQuote,
  venueQuote,
} from './marketDataQuotes';

export const HIST_MEMORY_LIMIT = 24;
export const FLOW_LIMIT = 16;
export const FLOW_MAX_AGE_MS = 21_600_000;
const DAY_MS = 86_400_000;

const today = (): number => Math.floor(Date.now() / DAY_MS);

// ---- caches -------------------------------------------------------------------------------

const histMemory = new Map<string, Candle[]>();
const histSource = new Map<string, string>();
interface DailyEntry {
  day: number;
  via: string;
  bars: Candle[];
}
const dailyMemory = new Map<string, DailyEntry>();
const flowMemory = new Map<string, { at: number; bars: DeltaBar[] }>();
const inFlight = new Map<string, Promise<HistoryAnswer>>();

const BROKER_FEEDS = new Set(['tasty', 'databento', 'alpaca', 'poll']);

/** Bars of two sources may share a cache: equal names, or both among tasty/databento/alpaca/poll. */
export function compatibleSources(a: string, b: string): boolean {
  return a === b || (BROKER_FEEDS.has(a) && BROKER_FEEDS.has(b));
}

/** Records the source of a symbol's bars; an incompatible change drops its cached history first. */
function recordSource(db: string, source: string): void {
  const prev = histSource.get(db);
  if (prev !== undefined && !compatibleSources(prev, source)) {
    histMemory.delete(db);
    dropStored(HIST_STORE, db);
  }
  histSource.set(db, source);
}

function writeHistory(db: string, bars: Candle[]): void {
  if (bars.length === 0) return;
  boundedSet(histMemory, db, bars, HIST_MEMORY_LIMIT);
  const value = {
    at: Date.now(),
    source: histSource.get(db) ?? 'unknown',
    candles: encodeBars(bars.slice(-HIST_STORED_BARS)),
  };
  writeStored(HIST_STORE, db, JSON.stringify(value));
}

/** Zero or negative open/high/low of a stored bar are rebuilt from its close; bars without a positive close go. */
function repairBars(bars: Candle[]): Candle[] {
  const out: Candle[] = [];
  for (const b of bars) {
    if (!(b.close > 0)) continue;
    if (b.open > 0 && b.high > 0 && b.low > 0) {
      out.push(b);
      continue;
    }
    const open = b.open > 0 ? b.open : b.close;
    const high = Math.max(b.high > 0 ? b.high : b.close, open, b.close);
    const low = Math.min(b.low > 0 ? b.low : b.close, open, b.close);
    out.push({ ...b, open, high, low });
  }
  return out;
}

/** Puts the stored histories back into memory (once at start-up). */
export function restoreStoredHistory(): void {
  if (!storage()) return;
  const index = readIndex(HIST_INDEX);
  // Oldest first, so the newest stored symbol is also the newest memory entry.
  for (const db of [...index].reverse()) {
    try {
      const text = getItem(HIST_PREFIX + db);
      if (text === null) continue;
      const v: unknown = JSON.parse(text);
      let source = 'unknown';
      let raw: unknown;
      if (Array.isArray(v)) raw = v;
      else if (v && typeof v === 'object') {
        const o = v as { source?: unknown; candles?: unknown };
        if (typeof o.source === 'string') source = o.source;
        raw = o.candles;
      } else continue;
      histSource.set(db, source);
      const bars = decodeBars(raw);
      const repaired = bars ? repairBars(bars) : [];
      if (repaired.length > 0) boundedSet(histMemory, db, repaired, HIST_MEMORY_LIMIT);
      else removeItem(HIST_PREFIX + db);
    } catch {
      // an unreadable entry is skipped
    }
  }
}

// ---- loaders ------------------------------------------------------------------------------

/** The symbol's history held in memory, for an immediate paint. */
export function cachedHistory(dbSymbol: string): Candle[] | undefined {
  return histMemory.get(dbSymbol);
}

const barList = (x: unknown): Candle[] => (Array.isArray(x) ? (x as Candle[]) : []);

/** Two days of bars for a quick first paint; nothing is cached. */
export async function loadTwoDayHistory(dbSymbol: string): Promise<Candle[]> {
  if (!insideShell() || dbSymbol.includes(':')) return [];
  try {
    const src = await chooseStreamSource(dbSymbol);
    return barList(await invoke('load_history', { symbol: dbSymbol, days: 2, via: src.source }));
  } catch {
    return [];
  }
}

/** Loads the histories of symbols not yet in memory, at most `concurrency` at a time. */
export async function prefetchHistory(dbSymbols: readonly string[], concurrency = 3): Promise<void> {
  if (!insideShell()) return;
  const todo = dbSymbols.filter((s) => !histMemory.has(s));
  if (todo.length === 0) return;
  let next = 0;
  const worker = async () => {
    while (next < todo.length) {
      const db = todo[next++];
      try {
        const src = await chooseStreamSource(db);
        const bars = barList(await invoke('load_history', { symbol: db, via: src.source }));
        if (bars.length > 0) {
          recordSource(db, src.source);
          writeHistory(db, bars);
        }
      } catch {
        // a prefetch failure is silent; the chart loads on its own
      }
    }
  };
  const n = Math.max(1, Math.min(concurrency, todo.length));
  await Promise.all(Array.from({ length: n }, worker));
}

const DAILY_PREFIXES = new Set(['tt', 'kraken']);

/** Daily bars, cached per symbol for the UTC day while the source stays compatible. */
export async function loadDailyBars(dbSymbol: string, years?: number): Promise<Candle[]> {
  if (!insideShell()) return [];
  if (dbSymbol.includes(':') && !DAILY_PREFIXES.has(symbolPrefix(dbSymbol))) return [];
  try {
    const src = (await chooseStreamSource(dbSymbol)).source;
    const day = today();
    const mem = dailyMemory.get(dbSymbol);
    if (mem && mem.day === day && compatibleSources(mem.via, src)) return mem.bars;
    const text = getItem(DAILY_PREFIX + dbSymbol);
    if (text !== null) {
      let entry: DailyEntry | null = null;
      try {
        const v = JSON.parse(text) as { day?: unknown; via?: unknown; bars?: unknown } | null;
        if (v && typeof v === 'object' && v.day === day && typeof v.via === 'string' && compatibleSources(v.via, src)) {
          const bars = decodeBars(v.bars);
          if (bars) entry = { day, via: v.via, bars };
        }
      } catch {
        entry = null;
      }
      if (entry) {
        dailyMemory.set(dbSymbol, entry);
        return entry.bars;
      }
      dropStored(DAILY_STORE, dbSymbol);
    }
    // `years` is a whole number for the command; anything else would fail the call.
    const wholeYears = typeof years === 'number' && Number.isFinite(years) ? Math.max(0, Math.floor(years)) : undefined;
    const args: Record<string, unknown> =
      wholeYears === undefined ? { symbol: dbSymbol, via: src } : { symbol: dbSymbol, years: wholeYears, via: src };
    const bars = barList(await invoke('load_daily', args));
    if (bars.length > 0) {
      dailyMemory.set(dbSymbol, { day, via: src, bars });
      writeStored(DAILY_STORE, dbSymbol, JSON.stringify({ at: Date.now(), day, via: src, bars: encodeBars(bars) }));
    }
    return bars;
  } catch {
    return [];
  }
}

/** Order-flow bars, cached per symbol for 6 hours. */
export async function loadDeltaBars(dbSymbol: string): Promise<DeltaBar[]> {
  if (!insideShell()) return [];
  const entry = flowMemory.get(dbSymbol);
  if (entry && Date.now() - entry.at < FLOW_MAX_AGE_MS) return entry.bars;
  try {
    const answer = await invoke<unknown>('load_delta', { symbol: dbSymbol });
    const bars = Array.isArray(answer) ? (answer as DeltaBar[]) : [];
    boundedSet(flowMemory, dbSymbol, { at: Date.now(), bars }, FLOW_LIMIT);
    return bars;
  } catch (e) {
    console.warn('load_delta failed:', e);
    return entry?.bars ?? [];
  }
}

// ---- one-minute history for a chart ------------------------------------------------------

/**
 * `kind`: "live" bars from a source, "cached" (possibly none) after a fallback, "demo" for
 * generated bars. `reason`: after a fallback, the failure that caused it (the command's own
 * text), for the chart to show.
 */
interface HistoryAnswer {
  bars: Candle[];
  kind: 'live' | 'cached' | 'demo';
  reason?: string;
  /** Demo bars in the shell: the source that should have served them ("Databento"). */
  realSource?: string;
}

/** The name a trader knows the history source of a symbol by, for "until Databento serves CL". */
function sourceLabel(db: string, src: string): string {
  if (src === 'alpaca') return 'Alpaca';
  return db.includes(':') ? 'Polygon' : 'Databento';
}

/** A command's failure as text: the backend rejects with its error line, anything else with an Error. */
function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

async function tastyAttempt(db: string): Promise<Candle[] | null> {
  try {
    if (!(await tastySignedIn())) return null;
    const hours = db.startsWith('stock:') ? 96 : 72;
    const bars = barList(await invoke('tasty_history', { symbol: db, hours }));
    if (bars.length === 0) return null;
    writeHistory(db, bars);
    return bars;
  } catch {
    return null;
  }
}

// Told when a chart's history comes from its source: a source that held its requests serves
// again, and charts waiting on it need not wait out the pause.
const servedListeners = new Set<() => void>();

/** Hears each history load that a source served. */
export function onHistoryServed(l: () => void): () => void {
  servedListeners.add(l);
  return () => servedListeners.delete(l);
}

function served(): void {
  for (const l of [...servedListeners]) {
    try {
      l();
    } catch {
      // a listener's failure is its own
    }
  }
}

async function loadHistoryOnce(inst: Instrument, now: boolean): Promise<HistoryAnswer> {
  const db = inst.dbSymbol;
  if (!insideShell()) return { bars: demoBars(inst.symbol), kind: 'demo' };
  const src = (await chooseStreamSource(db)).source;
  recordSource(db, src);
  const prefix = symbolPrefix(db);
  const fromMemory = (): HistoryAnswer => ({ bars: histMemory.get(db) ?? [], kind: 'cached' });

  if (prefix === 'tt' && db.includes(':')) {
    const bars = await tastyAttempt(db);
    return bars ? { bars, kind: 'live' } : fromMemory();
  }
  if (src === 'tasty') {
    const bars = await tastyAttempt(db);
    if (bars) return { bars, kind: 'live' };
  }
  let failure: unknown;
  let failed = false;
  try {
    // `now`: the trader's Retry, which asks a source that holds its requests at once.
    const args = now ? { symbol: db, via: src, now: true } : { symbol: db, via: src };
    const bars = barList(await invoke('load_history', args));
    if (bars.length > 0) {
      writeHistory(db, bars);
      queueMicrotask(served);
      return { bars, kind: 'live' };
    }
  } catch (e) {
    failed = true;
    failure = e;
  }
  if (prefix === 'stock' && db.includes(':')) {
    const bars = await tastyAttempt(db);
    if (bars) return { bars, kind: 'live' };
  }
  if (failed) console.warn('load_history fell back:', failure);
  const reason = failed ? failureText(failure) : undefined;
  const mem = histMemory.get(db);
  if (mem) return { bars: mem, kind: 'cached', reason };
  if (src === 'tasty' || src === 'rithmic') return { bars: [], kind: 'cached', reason };
  return { bars: demoBars(inst.symbol), kind: 'demo', reason, realSource: sourceLabel(db, src) };
}

/** One load per symbol at a time: concurrent callers share it. */
function loadHistoryShared(inst: Instrument, now = false): Promise<HistoryAnswer> {
  const db = inst.dbSymbol;
  const pending = inFlight.get(db);
  if (pending) return pending;
  const p = loadHistoryOnce(inst, now)
    .catch((): HistoryAnswer => ({ bars: histMemory.get(db) ?? [], kind: 'cached' }))
    .finally(() => inFlight.delete(db));
  inFlight.set(db, p);
  return p;
}

// Chart data objects whose chart shows demo bars: while any does, the data status stays "sim",
// so generated bars are never presented as live data.
const showingDemo = new Set<object>();

function settleStatus(owner: object, kind: HistoryAnswer['kind']): void {
  if (kind === 'demo') showingDemo.add(owner);
  else showingDemo.delete(owner);
  setDataStatus(kind === 'live' && showingDemo.size === 0 ? 'live' : 'sim');
}

export interface ChartData {
  /** "ES · E-mini S&P 500". */
  readonly symbol: string;
  readonly instrument: Instrument;
  /** `now`: a trader asked; a source that holds its requests is asked at once. */
  loadHistory(opts?: { now?: boolean }): Promise<Candle[]>;
  loadBook(): Promise<BookSnapshot>;
  subscribe(callback: (bar: Candle) => void): () => void;
  /** Close of the last bar handed out, if any. */
  lastPrice(): number | undefined;
  /**
   * True while the bars handed out are generated demo bars: the chart draws its demo marker.
   * In the shell it turns false when the real source's first live trade comes; the chart
   * then drops the demo bars (told through `subscribeDemoPrices`) and draws real trades.
   */
  isDemo(): boolean;
  /** Why the last history load fell back to cached, no or demo bars; undefined after a live load. */
  fallbackReason(): string | undefined;
  /** The chart is gone: it no longer holds the data status at "sim". */
  dispose(): void;
}

export function chartData(inst: Instrument): ChartData {
  let last: number | undefined;
  let demo = false;
  // Demo bars stand in for the real source's (the chart draws a picture, no price).
  let picture = false;
  // The real source's own trade came while its history was refused: from then on the chart
  // draws real trades, and a refused load answers no bars rather than the picture again.
  let realTrade = false;
  let reason: string | undefined;
  const self: ChartData = {
    symbol: `${inst.symbol} · ${inst.name}`,
    instrument: inst,
    async loadHistory(opts) {
      const answer = await loadHistoryShared(inst, opts?.now === true);
      reason = answer.kind === 'live' ? undefined : answer.reason;
      // Demo bars standing in for a real source are a picture: their close is no price.
      const standIn = answer.kind === 'demo' && answer.realSource !== undefined;
      if (standIn && realTrade) {
        settleStatus(self, 'cached');
        return [];
      }
      demo = answer.kind === 'demo';
      picture = standIn;
      settleStatus(self, answer.kind);
      const bars = answer.bars;
      if (picture) {
        last = undefined;
        holdDemoPrice(inst.symbol, self, demoPriceText(inst.symbol, answer.realSource as string));
      } else {
        if (answer.kind === 'live') realPriceCame(inst.symbol);
        else releaseDemoPrice(inst.symbol, self);
        if (bars.length > 0) last = bars[bars.length - 1].close;
      }
      return bars;
    },
    async loadBook() {
      const db = inst.dbSymbol;
      if (db.startsWith('kraken:')) {
        const book = krakenBook(db);
        if (book) return book;
      }
      const q = venueQuote(db);
      const quote = q && q.bid > 0 && q.ask > q.bid ? q : undefined;
      const centre = quote ? (quote.bid + quote.ask) / 2 : last;
      if (centre === undefined || !(centre > 0)) {
        const why = demoPriceReason(inst.symbol);
        // Demo depth around a demo price: drawn, but no panel may trade at its prices.
        return why === undefined ? demoBook(inst.symbol) : { ...demoBook(inst.symbol), demoPrice: why };
      }
      const book = bookAround(centre, inst.tick);
      if (quote && book.bids.length > 0 && book.asks.length > 0) {
        book.bids[0] = { ...book.bids[0], price: quote.bid };
        book.asks[0] = { ...book.asks[0], price: quote.ask };
        book.last = centre;
      }
      return book;
    },
    subscribe(callback) {
      return subscribeLiveBars(
        inst,
        (bar) => {
          last = bar.close;
          // In the shell a live bar is the source's own trade: a real price, and the end
          // of a demo picture (the chart drops the demo bars before it draws the trade).
          if (insideShell()) {
            if (picture) {
              picture = false;
              demo = false;
              realTrade = true;
              settleStatus(self, 'cached');
            }
            realPriceCame(inst.symbol);
          }
          callback(bar);
        },
        () => last,
      );
    },
    lastPrice: () => last,
    isDemo: () => demo,
    fallbackReason: () => reason,
    dispose() {
      showingDemo.delete(self);
      releaseDemoPrice(inst.symbol, self);
    },
  };
  return self;
}

/** Forgets every cache held in memory (storage stays); for tests. */
export function resetMarketDataForTests(): void {
  resetLiveFrames();
  histMemory.clear();
  histSource.clear();
  dailyMemory.clear();
  flowMemory.clear();
  inFlight.clear();
  servedListeners.clear();
  showingDemo.clear();
  resetDemoPricesForTests();
  resetQuoteLookupsForTests();
}

restoreStoredHistory();
