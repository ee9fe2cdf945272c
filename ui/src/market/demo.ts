// Deterministic demo data: what the charts show outside the desktop shell and, as a last
// resort, when no live source answers. Seeded per symbol so a symbol always looks the same
// (and, after a restart, has the same prices at later times).
import type { BookLevel, BookSnapshot, Candle } from './instruments';

/** 32-bit FNV-1a over the UTF-16 code units of the text. */
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

/** Mulberry32: draws in [0, 1) from a 32-bit seed. */
export function mulberry32(seed: number): () => number {
  let a = seed | 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const round2 = (x: number): number => Math.round(x * 100) / 100;

export const DEMO_BAR_COUNT = 5760;

/** Start price of a symbol's demo series: 20.00 to 1999.99. */
export function demoStartPrice(symbol: string): number {
  return round2(20 + (fnv1a(symbol) % 198000) / 100);
}

export interface ScriptedEvent {
  barsFromEnd: number;
  impact: number;
  title: string;
  category: string;
  quality: string;
  source: string;
}

export interface DemoEvent {
  id: string;
  time: number;
  quality: string;
  title: string;
  category: string;
  source: string;
}

/**
 * 5760 one-minute bars ending at the current minute, a random walk from the seed with the
 * scripted events' impacts on their bars.
 */
export function demoSeries(
  seed: number,
  startPrice: number,
  script: readonly ScriptedEvent[] = [],
  nowMs: number = Date.now(),
): { bars: Candle[]; events: DemoEvent[] } {
  const rand = mulberry32(seed);
  const last = DEMO_BAR_COUNT - 1;
  const first = Math.floor(nowMs / 1000 / 60) * 60 - last * 60;
  const onBar = new Map<number, ScriptedEvent>();
  for (const e of script) onBar.set(last - e.barsFromEnd, e);
  const l = startPrice * 0.0015;
  const bars: Candle[] = [];
  const events: DemoEvent[] = [];
  let prev = startPrice;
  for (let k = 0; k <= last; k++) {
    const time = first + 60 * k;
    const ev = onBar.get(k);
    const open = prev;
    const u = (rand() - 0.5) * l + (ev ? ev.impact : 0);
    const close = round2(open + u);
    const p = Math.abs(u) + rand() * l * 0.6;
    const high = round2(Math.max(open, close) + p * rand());
    const low = round2(Math.min(open, close) - p * rand());
    const volume = Math.round(800 + rand() * 1200) + (ev ? 4000 : 0);
    bars.push({ time, open, high, low, close, volume });
    if (ev) {
      events.push({
        id: `evt-${k}`,
        time,
        quality: ev.quality,
        title: ev.title,
        category: ev.category,
        source: ev.source,
      });
    }
    prev = close;
  }
  return { bars, events };
}

const demoCache = new Map<string, Candle[]>();
const demoLists = new WeakSet<Candle[]>();

/** The symbol's demo bars, generated once per page and then reused. */
export function demoBars(symbol: string): Candle[] {
  let bars = demoCache.get(symbol);
  if (!bars) {
    bars = demoSeries(fnv1a(symbol), demoStartPrice(symbol)).bars;
    demoCache.set(symbol, bars);
    demoLists.add(bars);
  }
  return bars;
}

/** True for a list that demoBars handed out (not for copies or merged lists). */
export function isDemoBars(bars: unknown): boolean {
  return typeof bars === 'object' && bars !== null && demoLists.has(bars as Candle[]);
}

/** Decimals of a tick from its shortest text form ("5e-7" → 7, "0.25" → 2, "1" → 0). */
export function tickDecimals(tick: number): number {
  const t = String(tick);
  const exp = /e-(\d+)$/i.exec(t);
  if (exp) return Number(exp[1]);
  const dot = t.indexOf('.');
  return dot < 0 ? 0 : t.length - dot - 1;
}

/** A synthetic book of 12 levels a side around a price; the same inputs give the same book. */
export function bookAround(price: number, tick = 0.01): BookSnapshot {
  const d = tickDecimals(tick);
  const f = 10 ** d;
  const round = (x: number) => Math.round(x * f) / f;
  const rand = mulberry32(99);
  const asks: BookLevel[] = [];
  const bids: BookLevel[] = [];
  for (let k = 1; k <= 12; k++) {
    asks.push({ price: round(price + k * tick), size: Math.round(20 + rand() * 200) });
    bids.push({ price: round(price - k * tick), size: Math.round(20 + rand() * 200) });
  }
  return { last: round(price), bids, asks, synthetic: true };
}

export function demoBook(symbol: string): BookSnapshot {
  const bars = demoBars(symbol);
  return bookAround(bars[bars.length - 1].close, 0.01);
}

/** Moves the symbol's last demo bar once a second and hands a copy on; answers the stop function. */
export function demoTicks(symbol: string, callback: (bar: Candle) => void): () => void {
  const bars = demoBars(symbol);
  const bar = { ...bars[bars.length - 1] };
  const rand = mulberry32((fnv1a(symbol) ^ 7) >>> 0);
  const timer = setInterval(() => {
    const step = (rand() - 0.5) * Math.max(0.02, bar.close * 0.0004);
    bar.close = round2(bar.close + step);
    bar.high = round2(Math.max(bar.high, bar.close));
    bar.low = round2(Math.min(bar.low, bar.close));
    callback({ ...bar });
  }, 1000);
  return () => clearInterval(timer);
}

/** The scripted events of the news panel's demo series (seed 42, start price 75). */
export const DEMO_NEWS_SCRIPT: readonly ScriptedEvent[] = Object.freeze([
  {
    barsFromEnd: 360,
    impact: 0.62,
    title: 'EIA reports surprise crude draw',
    category: 'energy',
    quality: 'exact',
    source: 'EIA Weekly Petroleum Status',
  },
  {
    barsFromEnd: 240,
    impact: 1.15,
    title: 'Tanker seized near Strait of Hormuz',
    category: 'geopolitics',
    quality: 'minute',
    source: 'wire report',
  },
  {
    barsFromEnd: 120,
    impact: -0.7,
    title: 'Fed signals higher-for-longer',
    category: 'monetary',
    quality: 'exact',
    source: 'FOMC statement',
  },
  {
    barsFromEnd: 50,
    impact: -0.95,
    title: 'OPEC+ delegate hints at output hike',
    category: 'supply',
    quality: 'hour',
    source: 'agency report',
  },
  {
    barsFromEnd: 12,
    impact: 0.55,
    title: 'Gulf Coast pipeline outage reported',
    category: 'energy',
    quality: 'minute',
    source: 'operator notice',
  },
]);

/** The demo news events, from one series with seed 42 and start price 75. */
export function demoNewsEvents(nowMs: number = Date.now()): DemoEvent[] {
  return demoSeries(42, 75, DEMO_NEWS_SCRIPT, nowMs).events;
}
