// How much local storage a full set of bar caches takes, and what happens when storage is
// short. The web view's quota is 5 MiB per origin; jsdom's is 5,000,000 UTF-16 code units.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DAILY_INDEX,
  DAILY_STORED_LIMIT,
  HIST_INDEX,
  HIST_STORED_BARS,
  HIST_STORED_LIMIT,
  chartData,
  loadDailyBars,
  resetMarketDataForTests,
} from './marketData';
import { type Candle, type Instrument, findInstrument } from './instruments';
import { mulberry32 } from './demo';
import { setMarketSettingsReader } from './marketSettings';
import { FakeShell } from '../bridge/testShell';

const MIB5 = 5 * 1024 * 1024;
// Daily bars since 2010-06-06 (the earliest Databento start) at about 310 sessions a year.
const DAILY_BARS = 4800;

/** A random walk on the instrument's tick grid, with realistic volumes. */
function walk(inst: Instrument, n: number, step: number, start: number, volume: number, seed: number): Candle[] {
  const rand = mulberry32(seed);
  const tick = inst.tick;
  const dec = Math.min(10, Math.max(0, -Math.floor(Math.log10(tick)) + 2));
  const onGrid = (x: number) => Number((Math.round(x / tick) * tick).toFixed(dec));
  let close = start;
  const t0 = 1_700_000_000 - n * step;
  return Array.from({ length: n }, (_, i) => {
    const open = close;
    close = onGrid(open + (rand() - 0.5) * start * 0.002);
    const high = onGrid(Math.max(open, close) + rand() * start * 0.001);
    const low = onGrid(Math.min(open, close) - rand() * start * 0.001);
    return { time: t0 + i * step, open, high, low, close, volume: Math.round(rand() * volume) };
  });
}

const HIST: [string, number][] = [
  ['ES', 5012.25],
  ['6E', 1.08455],
  ['ZN', 110.796875],
  ['CL', 75.43],
  ['6J', 0.0067245],
  ['GC', 2034.1],
];
const DAILY: [string, number][] = [...HIST, ['NQ', 17800.75], ['NG', 2.345]];

function usage(): number {
  let n = 0;
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i) as string;
    n += k.length + (localStorage.getItem(k) as string).length;
  }
  return n;
}

beforeEach(() => {
  localStorage.clear();
  resetMarketDataForTests();
  setMarketSettingsReader(() => ({ activeBroker: 'paper' }));
});
afterEach(() => {
  delete window.__LODE__;
  setMarketSettingsReader(null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('size of a full cache', () => {
  it('fits the quota when bars are stored as arrays; the object form would not', async () => {
    const warn = vi.spyOn(console, 'warn');
    const histBars = new Map(
      HIST.map(([s, p], i) => [`${s}.v.0`, walk(findInstrument(s)!, HIST_STORED_BARS, 60, p, 3000, i + 1)]),
    );
    const dailyBars = new Map(
      DAILY.map(([s, p], i) => [`${s}.v.0`, walk(findInstrument(s)!, DAILY_BARS, 86_400, p, 2_500_000, i + 11)]),
    );
    new FakeShell({
      oauth_connected: false,
      load_history: (a: Record<string, unknown>) => histBars.get(a.symbol as string),
      load_daily: (a: Record<string, unknown>) => dailyBars.get(a.symbol as string),
    }).install();
    for (const [s] of HIST) await chartData(findInstrument(s)!).loadHistory();
    for (const [s] of DAILY) await loadDailyBars(`${s}.v.0`);

    expect(JSON.parse(localStorage.getItem(HIST_INDEX)!)).toHaveLength(HIST_STORED_LIMIT);
    expect(JSON.parse(localStorage.getItem(DAILY_INDEX)!)).toHaveLength(DAILY_STORED_LIMIT);
    expect(warn).not.toHaveBeenCalled();

    const compact = usage();
    let histObj = 0;
    for (const [k, b] of histBars)
      histObj += `lodestone.hist.${k}`.length + JSON.stringify({ source: 'databento', candles: b }).length;
    let dailyObj = 0;
    for (const [k, b] of dailyBars)
      dailyObj += `lodestone.daily.${k}`.length + JSON.stringify({ day: 20000, via: 'databento', bars: b }).length;
    const objectForm = histObj + dailyObj;
    const mib = (n: number) => (n / 1024 / 1024).toFixed(2);
    console.log(
      `full cache (${HIST_STORED_LIMIT} x ${HIST_STORED_BARS} minute bars, ${DAILY_STORED_LIMIT} x ${DAILY_BARS} daily bars): ` +
        `arrays ${compact} code units (${mib(compact)} MiB at 1 byte each, ${mib(compact * 2)} MiB at 2); ` +
        `objects ${objectForm} code units (${mib(objectForm)} MiB at 1 byte each, ${mib(objectForm * 2)} MiB at 2)`,
    );
    // ASCII text: one byte per code unit in an 8-bit string.
    expect(compact).toBeLessThan(MIB5 * 0.6);
    expect(objectForm).toBeGreaterThan(compact * 1.6);
    // jsdom's own quota (5,000,000 code units) refuses the object form of the same cache
    localStorage.clear();
    let refused = false;
    try {
      for (const [k, b] of histBars)
        localStorage.setItem(`lodestone.hist.${k}`, JSON.stringify({ source: 'databento', candles: b }));
      for (const [k, b] of dailyBars)
        localStorage.setItem(`lodestone.daily.${k}`, JSON.stringify({ day: 1, via: 'databento', bars: b }));
    } catch {
      refused = true;
    }
    expect(refused).toBe(objectForm > 5_000_000);
  });
});

/** A Storage that refuses writes beyond a quota of code units, like a web view's. */
class SmallStorage implements Storage {
  private readonly m = new Map<string, string>();
  constructor(private readonly quota: number) {}
  get length() {
    return this.m.size;
  }
  clear() {
    this.m.clear();
  }
  getItem(k: string) {
    return this.m.get(k) ?? null;
  }
  key(i: number) {
    return [...this.m.keys()][i] ?? null;
  }
  removeItem(k: string) {
    this.m.delete(k);
  }
  setItem(k: string, v: string) {
    let used = 0;
    for (const [kk, vv] of this.m) if (kk !== k) used += kk.length + vv.length;
    if (used + k.length + v.length > this.quota) throw new DOMException('quota exceeded', 'QuotaExceededError');
    this.m.set(k, v);
  }
}

describe('short storage', () => {
  it('drops the least recent entries to keep the newest, and says so', async () => {
    const small = new SmallStorage(60_000);
    vi.stubGlobal('localStorage', small);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const es = findInstrument('ES')!;
    const minute = walk(es, 400, 60, 5000, 3000, 1); // ~18,000 code units stored
    new FakeShell({
      oauth_connected: false,
      load_history: minute,
      load_daily: walk(es, 300, 86_400, 5000, 1e6, 2),
    }).install();
    await loadDailyBars('ES.v.0');
    for (const s of ['CL', 'NQ', 'GC', 'YM']) await chartData(findInstrument(s)!).loadHistory();
    const hist = JSON.parse(small.getItem(HIST_INDEX)!);
    expect(hist[0]).toBe('YM.v.0');
    expect(small.getItem('lodestone.hist.YM.v.0')).not.toBeNull();
    expect(hist.length).toBeLessThan(4);
    for (const k of ['CL', 'NQ', 'GC'].map((s) => `${s}.v.0`)) {
      expect(small.getItem(`lodestone.hist.${k}`) !== null).toBe(hist.includes(k));
    }
    expect(warn).toHaveBeenCalledWith(
      'bar cache over the storage quota; dropped',
      expect.stringMatching(/^lodestone\./),
    );
    // the index and the stored values agree
    expect(
      JSON.parse(small.getItem(DAILY_INDEX) ?? '[]').every(
        (k: string) => small.getItem(`lodestone.daily.${k}`) !== null,
      ),
    ).toBe(true);
  });

  it('a refusal other than the quota evicts nothing', async () => {
    const small = new SmallStorage(1e9);
    small.setItem(HIST_INDEX, JSON.stringify(['CL.v.0']));
    small.setItem('lodestone.hist.CL.v.0', '[[60,1,1,1,1,1]]');
    small.setItem = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    vi.stubGlobal('localStorage', small);
    const warn = vi.spyOn(console, 'warn');
    const es = findInstrument('ES')!;
    new FakeShell({ oauth_connected: false, load_history: walk(es, 10, 60, 5000, 3000, 1) }).install();
    expect(await chartData(es).loadHistory()).toHaveLength(10);
    expect(small.getItem('lodestone.hist.CL.v.0')).not.toBeNull();
    expect(warn).not.toHaveBeenCalled();
  });

  it('an entry too large for the whole quota is not stored and leaves no stale value', async () => {
    const small = new SmallStorage(2_000);
    vi.stubGlobal('localStorage', small);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const es = findInstrument('ES')!;
    new FakeShell({ oauth_connected: false, load_history: walk(es, 400, 60, 5000, 3000, 1) }).install();
    const d = chartData(es);
    expect(await d.loadHistory()).toHaveLength(400);
    expect(small.getItem('lodestone.hist.ES.v.0')).toBeNull();
    expect(JSON.parse(small.getItem(HIST_INDEX)!)).toEqual([]);
    expect(warn).toHaveBeenCalledWith('bar cache not stored: too large for local storage', 'lodestone.hist.ES.v.0');
  });
});
