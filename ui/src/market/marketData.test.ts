import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DAILY_INDEX,
  HIST_INDEX,
  cachedHistory,
  chartData,
  compatibleSources,
  loadDailyBars,
  loadDeltaBars,
  loadTwoDayHistory,
  prefetchHistory,
  resetMarketDataForTests,
  restoreStoredHistory,
  setKrakenBookLookup,
  setTastyQuoteLookup,
} from './marketData';
import { type Candle, type Instrument, findInstrument } from './instruments';
import { demoBars, isDemoBars } from './demo';
import { getStatus, setDataStatus } from './status';
import { setMarketSettingsReader } from './marketSettings';
import { FakeShell, deferred } from '../bridge/testShell';

const inst = (s: string) => findInstrument(s) as Instrument;
const ES = inst('ES');
const AAPL = inst('AAPL');
const bar = (time: number, close: number): Candle => ({
  time,
  open: close,
  high: close + 1,
  low: close - 1,
  close,
  volume: 5,
});
const bars = (n: number, close = 100, start = 1_700_000_040): Candle[] =>
  Array.from({ length: n }, (_, i) => bar(start + 60 * i, close + i * 0.25));

let broker = 'paper';
beforeEach(() => {
  localStorage.clear();
  resetMarketDataForTests();
  setDataStatus('sim');
  broker = 'paper';
  setMarketSettingsReader(() => ({ activeBroker: broker }));
});
afterEach(() => {
  delete window.__LODE__;
  setMarketSettingsReader(null);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** A shell where tastytrade is signed out, Rithmic and Alpaca disconnected. */
const shell = (answers: Record<string, unknown> = {}) =>
  new FakeShell({ oauth_connected: false, rithmic_connected: false, alpaca_connected: false, ...answers }).install();

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');

describe('outside the shell', () => {
  it('answers demo data, status "sim" with the demo marker, and calls nothing', async () => {
    const d = chartData(ES);
    const got = await d.loadHistory();
    expect(got).toBe(demoBars('ES'));
    expect(d.isDemo()).toBe(true);
    expect(getStatus().data).toBe('sim');
    expect(d.lastPrice()).toBe(got[got.length - 1].close);
    expect(await loadDailyBars('ES.v.0')).toEqual([]);
    expect(await loadDeltaBars('ES.v.0')).toEqual([]);
    expect(await loadTwoDayHistory('ES.v.0')).toEqual([]);
    await prefetchHistory(['ES.v.0']);
    expect(cachedHistory('ES.v.0')).toBeUndefined();
  });
});

describe('loadHistory', () => {
  it('a live answer sets "live", fills both caches and stores bars compactly', async () => {
    const s = shell({ load_history: bars(3) });
    const d = chartData(ES);
    expect(d.symbol).toBe('ES · E-mini S&P 500');
    expect(await d.loadHistory()).toEqual(bars(3));
    expect(s.callsOf('load_history')).toEqual([{ symbol: 'ES.v.0', via: 'databento' }]);
    expect(getStatus().data).toBe('live');
    expect(d.isDemo()).toBe(false);
    expect(cachedHistory('ES.v.0')).toEqual(bars(3));
    const v = stored('lodestone.hist.ES.v.0');
    expect(v.source).toBe('databento');
    expect(v.candles[0]).toEqual([1_700_000_040, 100, 101, 99, 100, 5]);
    expect(stored(HIST_INDEX)).toEqual(['ES.v.0']);
  });

  it('two charts opening one symbol at once share one load_history', async () => {
    const pending = deferred<Candle[]>();
    const s = shell({ load_history: () => pending.promise });
    const a = chartData(ES).loadHistory();
    const b = chartData(ES).loadHistory();
    await vi.waitFor(() => expect(s.callsOf('load_history')).toHaveLength(1));
    pending.resolve(bars(2));
    expect(await a).toEqual(bars(2));
    expect(await b).toEqual(bars(2));
    expect(s.callsOf('load_history')).toHaveLength(1);
    // settled: the next load asks again
    await chartData(ES).loadHistory();
    expect(s.callsOf('load_history')).toHaveLength(2);
  });

  it('inside the shell, demo fallback keeps "sim" and the marker, even after another chart loads live', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const s = shell({
      load_history: (a: Record<string, unknown>) => {
        if (a.symbol === 'ES.v.0') throw 'no history for ES.v.0';
        return bars(2);
      },
    });
    const es = chartData(ES);
    const got = await es.loadHistory();
    expect(isDemoBars(got)).toBe(true);
    expect(es.isDemo()).toBe(true);
    expect(getStatus().data).toBe('sim');
    expect(warn).toHaveBeenCalledWith('load_history fell back:', 'no history for ES.v.0');

    const nq = chartData(inst('NQ'));
    await nq.loadHistory();
    expect(nq.isDemo()).toBe(false);
    expect(getStatus().data).toBe('sim');
    es.dispose();
    await nq.loadHistory();
    expect(getStatus().data).toBe('live');
    expect(s.callsOf('load_history')).toHaveLength(3);
  });

  it.each([
    ['rithmic', { rithmic_connected: true }, []],
    ['tasty', { oauth_connected: true, tasty_history: [] }, []],
  ])('a %s-routed symbol without bars answers an empty list, not demo bars', async (b, answers, want) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    broker = b === 'tasty' ? 'tastytrade' : b;
    shell({ ...answers, load_history: () => Promise.reject('connect Rithmic first') });
    const d = chartData(ES);
    expect(await d.loadHistory()).toEqual(want);
    expect(d.isDemo()).toBe(false);
    expect(getStatus().data).toBe('sim');
  });

  it('falls back to the cached history', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let fail = false;
    shell({ load_history: () => (fail ? Promise.reject('down') : bars(4)) });
    await chartData(ES).loadHistory();
    fail = true;
    const d = chartData(ES);
    expect(await d.loadHistory()).toEqual(bars(4));
    expect(d.isDemo()).toBe(false);
    expect(getStatus().data).toBe('sim');
  });

  it('tells why a load fell back, whatever it drew; a live load clears it', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const cause = 'no history for ES.v.0 (Databento did not answer in 60 s)';
    let answer: () => unknown = () => Promise.reject(cause);
    shell({ load_history: () => answer() });
    const d = chartData(ES);
    expect(d.fallbackReason()).toBeUndefined();
    expect(isDemoBars(await d.loadHistory())).toBe(true);
    expect(d.fallbackReason()).toBe(cause);

    answer = () => bars(3);
    await d.loadHistory();
    expect(d.fallbackReason()).toBeUndefined();

    // Cached bars drawn, and a failure that is an Error rather than the command's text.
    answer = () => Promise.reject(new Error('bridge gone'));
    expect(await d.loadHistory()).toEqual(bars(3));
    expect(d.fallbackReason()).toBe('bridge gone');
    // An empty answer is no failure: nothing to tell.
    answer = () => [];
    await d.loadHistory();
    expect(d.fallbackReason()).toBeUndefined();
  });

  it('tastytrade first for a tasty-routed symbol, with 96 hours for stocks; a stock retries it after load_history', async () => {
    let tastyCalls = 0;
    const s = shell({
      oauth_connected: true,
      tasty_history: () => (++tastyCalls === 1 ? [] : bars(2, 180)),
      load_history: [],
    });
    const got = await chartData(AAPL).loadHistory();
    expect(got).toEqual(bars(2, 180));
    expect(s.names().filter((n) => n === 'tasty_history' || n === 'load_history')).toEqual([
      'tasty_history',
      'load_history',
      'tasty_history',
    ]);
    expect(s.callsOf('tasty_history')[0]).toEqual({ symbol: 'stock:AAPL', hours: 96 });
    expect(s.callsOf('load_history')[0]).toEqual({ symbol: 'stock:AAPL', via: 'tasty' });
    expect(getStatus().data).toBe('live');
  });

  it('a tastytrade crypto symbol only asks tastytrade', async () => {
    const btc: Instrument = {
      symbol: 'BTC/USD',
      name: 'Bitcoin',
      dbSymbol: 'tt:BTC/USD',
      group: 'Crypto',
      tick: 0.01,
      pv: 1,
    };
    const s = shell({ oauth_connected: true, tasty_history: bars(2) });
    expect(await chartData(btc).loadHistory()).toEqual(bars(2));
    expect(s.callsOf('tasty_history')).toEqual([{ symbol: 'tt:BTC/USD', hours: 72 }]);
    expect(s.callsOf('load_history')).toEqual([]);
    const s2 = shell({ oauth_connected: false });
    resetMarketDataForTests();
    expect(await chartData(btc).loadHistory()).toEqual([]);
    expect(s2.callsOf('load_history')).toEqual([]);
  });
});

describe('source compatibility', () => {
  it.each([
    ['tasty', 'databento', true],
    ['alpaca', 'poll', true],
    ['rithmic', 'rithmic', true],
    ['unknown', 'unknown', true],
    ['rithmic', 'databento', false],
    ['unknown', 'tasty', false],
  ])('%s with %s → %s', (a, b, ok) => expect(compatibleSources(a, b)).toBe(ok));

  it('a symbol moving from Rithmic to Databento loses its cached bars before the load', async () => {
    broker = 'rithmic';
    const pending = deferred<Candle[]>();
    let call = 0;
    shell({ rithmic_connected: true, load_history: () => (++call === 1 ? bars(3, 50) : pending.promise) });
    await chartData(ES).loadHistory();
    expect(stored('lodestone.hist.ES.v.0').source).toBe('rithmic');
    broker = 'paper';
    const next = chartData(ES).loadHistory();
    await vi.waitFor(() => expect(call).toBe(2));
    expect(cachedHistory('ES.v.0')).toBeUndefined();
    expect(localStorage.getItem('lodestone.hist.ES.v.0')).toBeNull();
    expect(stored(HIST_INDEX)).toEqual([]);
    pending.resolve(bars(2, 60));
    await next;
    expect(stored('lodestone.hist.ES.v.0').source).toBe('databento');
  });

  it('a symbol moving from Databento to tastytrade keeps them', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let signedIn = false;
    shell({
      oauth_connected: () => signedIn,
      tasty_history: [],
      load_history: () => (signedIn ? Promise.reject('x') : bars(3)),
    });
    await chartData(ES).loadHistory();
    signedIn = true;
    expect(await chartData(ES).loadHistory()).toEqual(bars(3));
    expect(stored('lodestone.hist.ES.v.0').candles).toHaveLength(3);
  });
});

describe('stored history', () => {
  it('writing a seventh symbol removes the stored value of the one that was sixth', async () => {
    const s = shell({ load_history: (a: Record<string, unknown>) => bars(2, a.symbol === 'GC.v.0' ? 2000 : 100) });
    const seven = ['CL', 'ES', 'NQ', 'YM', 'RTY', 'NG', 'GC'].map(inst);
    for (const i of seven) await chartData(i).loadHistory();
    expect(s.callsOf('load_history')).toHaveLength(7);
    expect(stored(HIST_INDEX)).toEqual(['GC.v.0', 'NG.v.0', 'RTY.v.0', 'YM.v.0', 'NQ.v.0', 'ES.v.0']);
    expect(localStorage.getItem('lodestone.hist.CL.v.0')).toBeNull();
    expect(localStorage.getItem('lodestone.hist.ES.v.0')).not.toBeNull();
    // memory keeps up to 24
    expect(cachedHistory('CL.v.0')).toHaveLength(2);
  });

  it('keeps only the newest 2880 bars in storage', async () => {
    shell({ load_history: bars(3000) });
    await chartData(ES).loadHistory();
    const c = stored('lodestone.hist.ES.v.0').candles;
    expect(c).toHaveLength(2880);
    expect(c[2879][0]).toBe(bars(3000)[2999].time);
    expect(cachedHistory('ES.v.0')).toHaveLength(3000);
  });

  it('restores both forms, repairs bad fields and drops unusable entries', () => {
    localStorage.setItem(HIST_INDEX, JSON.stringify(['NQ.v.0', 'ES.v.0', 'CL.v.0', 'GC.v.0', 'YM.v.0']));
    // a bare array of object bars: source unknown
    localStorage.setItem(
      'lodestone.hist.ES.v.0',
      JSON.stringify([
        { time: 60, open: 0, high: 0, low: 0, close: 5, volume: 1 },
        { time: 120, open: 6, high: 0, low: 7, close: 0, volume: 1 },
        { time: 180, open: 0, high: 4, low: 0, close: 5, volume: 2 },
      ]),
    );
    localStorage.setItem(
      'lodestone.hist.NQ.v.0',
      JSON.stringify({ source: 'rithmic', candles: [[60, 1, 2, 0.5, 1.5, 9]] }),
    );
    localStorage.setItem(
      'lodestone.hist.CL.v.0',
      JSON.stringify({ source: 'databento', candles: [{ time: 60, close: 1 }] }),
    );
    localStorage.setItem('lodestone.hist.GC.v.0', '{not json');
    localStorage.setItem('lodestone.hist.YM.v.0', JSON.stringify({ candles: [[60, 0, 0, 0, 0, 1]] }));
    restoreStoredHistory();
    expect(cachedHistory('ES.v.0')).toEqual([
      { time: 60, open: 5, high: 5, low: 5, close: 5, volume: 1 },
      { time: 180, open: 5, high: 5, low: 5, close: 5, volume: 2 },
    ]);
    expect(cachedHistory('NQ.v.0')).toEqual([{ time: 60, open: 1, high: 2, low: 0.5, close: 1.5, volume: 9 }]);
    expect(cachedHistory('CL.v.0')).toBeUndefined();
    expect(localStorage.getItem('lodestone.hist.CL.v.0')).toBeNull();
    expect(localStorage.getItem('lodestone.hist.YM.v.0')).toBeNull();
    expect(localStorage.getItem('lodestone.hist.GC.v.0')).toBe('{not json');
  });

  it('a restored bare array has source "unknown": the next load through another source drops it', async () => {
    localStorage.setItem(HIST_INDEX, JSON.stringify(['ES.v.0']));
    localStorage.setItem('lodestone.hist.ES.v.0', JSON.stringify(bars(2)));
    restoreStoredHistory();
    expect(cachedHistory('ES.v.0')).toHaveLength(2);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell({ load_history: () => Promise.reject('down') });
    const d = chartData(ES);
    expect(isDemoBars(await d.loadHistory())).toBe(true);
    expect(cachedHistory('ES.v.0')).toBeUndefined();
    expect(localStorage.getItem('lodestone.hist.ES.v.0')).toBeNull();
  });
});

describe('quick paint and prefetch', () => {
  it('loadTwoDayHistory asks two days for futures only and caches nothing', async () => {
    const s = shell({ load_history: bars(2) });
    expect(await loadTwoDayHistory('ES.v.0')).toEqual(bars(2));
    expect(await loadTwoDayHistory('stock:AAPL')).toEqual([]);
    expect(s.callsOf('load_history')).toEqual([{ symbol: 'ES.v.0', days: 2, via: 'databento' }]);
    expect(cachedHistory('ES.v.0')).toBeUndefined();
    s.answer('load_history', () => Promise.reject('x'));
    expect(await loadTwoDayHistory('ES.v.0')).toEqual([]);
  });

  it('prefetch runs at most 3 loads at once, skips held symbols and failures', async () => {
    const waits: ReturnType<typeof deferred<Candle[]>>[] = [];
    let inFlight = 0;
    let most = 0;
    const s = shell({
      load_history: () => {
        const d = deferred<Candle[]>();
        waits.push(d);
        inFlight++;
        most = Math.max(most, inFlight);
        return d.promise.finally(() => inFlight--);
      },
    });
    const syms = ['ES.v.0', 'NQ.v.0', 'CL.v.0', 'GC.v.0', 'SI.v.0'];
    const done = prefetchHistory(syms);
    for (let i = 0; i < syms.length; i++) {
      await vi.waitFor(() => expect(waits.length).toBeGreaterThan(i));
      if (i === 1) waits[i].reject('no history');
      else if (i === 2) waits[i].resolve([]);
      else waits[i].resolve(bars(2));
    }
    await done;
    expect(most).toBe(3);
    expect(s.callsOf('load_history').map((a) => a.symbol)).toEqual(syms);
    expect(cachedHistory('NQ.v.0')).toBeUndefined();
    expect(cachedHistory('CL.v.0')).toBeUndefined();
    expect(stored(HIST_INDEX)).toEqual(expect.arrayContaining(['ES.v.0', 'GC.v.0', 'SI.v.0']));
    s.clear();
    await prefetchHistory(['ES.v.0', 'GC.v.0']);
    expect(s.calls).toEqual([]);
  });
});

describe('daily bars', () => {
  const DAY = 86_400_000;
  it('skips unserved symbols and calls load_daily for futures, tt: and kraken:', async () => {
    const s = shell({ load_daily: bars(2) });
    expect(await loadDailyBars('stock:AAPL')).toEqual([]);
    expect(await loadDailyBars('fx:EURUSD')).toEqual([]);
    expect(s.callsOf('load_daily')).toEqual([]);
    expect(await loadDailyBars('kraken:PF_XBTUSD')).toEqual(bars(2));
    expect(await loadDailyBars('ES.v.0', 5)).toEqual(bars(2));
    expect(s.callsOf('load_daily')).toEqual([
      { symbol: 'kraken:PF_XBTUSD', via: 'poll' },
      { symbol: 'ES.v.0', years: 5, via: 'databento' },
    ]);
    // cached for the day: no second command
    expect(await loadDailyBars('ES.v.0')).toEqual(bars(2));
    expect(s.callsOf('load_daily')).toHaveLength(2);
    expect(stored(DAILY_INDEX)).toEqual(['ES.v.0', 'kraken:PF_XBTUSD']);
    expect(stored('lodestone.daily.ES.v.0')).toMatchObject({ day: Math.floor(Date.now() / DAY), via: 'databento' });
  });

  it('reads a stored entry of today; removes and reloads one from yesterday or an incompatible source', async () => {
    const day = Math.floor(Date.now() / DAY);
    const s = shell({ load_daily: bars(1, 7) });
    localStorage.setItem(
      'lodestone.daily.ES.v.0',
      JSON.stringify({ day, via: 'tasty', bars: [[0, 1, 2, 0.5, 1.5, 10]] }),
    );
    localStorage.setItem(
      'lodestone.daily.NQ.v.0',
      JSON.stringify({ day: day - 1, via: 'databento', bars: [[0, 1, 1, 1, 1, 1]] }),
    );
    localStorage.setItem('lodestone.daily.CL.v.0', JSON.stringify({ day, via: 'rithmic', bars: [[0, 1, 1, 1, 1, 1]] }));
    localStorage.setItem(DAILY_INDEX, JSON.stringify(['CL.v.0', 'NQ.v.0', 'ES.v.0']));
    expect(await loadDailyBars('ES.v.0')).toEqual([{ time: 0, open: 1, high: 2, low: 0.5, close: 1.5, volume: 10 }]);
    expect(s.callsOf('load_daily')).toEqual([]);
    expect(await loadDailyBars('NQ.v.0')).toEqual(bars(1, 7));
    expect(await loadDailyBars('CL.v.0')).toEqual(bars(1, 7));
    expect(s.callsOf('load_daily').map((a) => a.symbol)).toEqual(['NQ.v.0', 'CL.v.0']);
    expect(stored('lodestone.daily.NQ.v.0').day).toBe(day);
    expect(stored(DAILY_INDEX)).toEqual(['CL.v.0', 'NQ.v.0', 'ES.v.0']);
  });

  it('a failure or empty answer caches nothing', async () => {
    const s = shell({ load_daily: [] });
    expect(await loadDailyBars('ES.v.0')).toEqual([]);
    s.answer('load_daily', () => Promise.reject('daily history timed out'));
    expect(await loadDailyBars('ES.v.0')).toEqual([]);
    expect(s.callsOf('load_daily')).toHaveLength(2);
    expect(localStorage.getItem('lodestone.daily.ES.v.0')).toBeNull();
  });

  it('keeps 8 stored symbols', async () => {
    shell({ load_daily: bars(1) });
    const syms = ['ES', 'NQ', 'YM', 'RTY', 'CL', 'NG', 'GC', 'SI', 'HG'].map((s) => `${s}.v.0`);
    for (const s of syms) await loadDailyBars(s);
    expect(stored(DAILY_INDEX)).toEqual([...syms].reverse().slice(0, 8));
    expect(localStorage.getItem('lodestone.daily.ES.v.0')).toBeNull();
  });
});

describe('order-flow bars', () => {
  it('caches for 6 hours and serves the stale entry when a reload fails', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const flow = [{ time: 60, delta: 5 }];
    const s = shell({ load_delta: flow });
    expect(await loadDeltaBars('ES.v.0')).toEqual(flow);
    vi.setSystemTime(1_700_000_000_000 + 21_599_999);
    expect(await loadDeltaBars('ES.v.0')).toEqual(flow);
    expect(s.callsOf('load_delta')).toHaveLength(1);
    vi.setSystemTime(1_700_000_000_000 + 21_600_000);
    s.answer('load_delta', () => Promise.reject('no data'));
    expect(await loadDeltaBars('ES.v.0')).toEqual(flow);
    expect(warn).toHaveBeenCalledWith('load_delta failed:', 'no data');
    expect(await loadDeltaBars('NQ.v.0')).toEqual([]);
    s.answer('load_delta', []);
    expect(await loadDeltaBars('ES.v.0')).toEqual([]);
    expect(s.callsOf('load_delta').map((a) => a.symbol)).toEqual(['ES.v.0', 'ES.v.0', 'NQ.v.0', 'ES.v.0']);
  });
});

describe('loadBook', () => {
  it('uses the Kraken book, then a fresh quote, then the last price, then the demo book', async () => {
    shell({ load_history: bars(2, 200) });
    const kraken = { last: 1, bids: [{ price: 0.9, size: 1 }], asks: [{ price: 1.1, size: 1 }] };
    setKrakenBookLookup((db) => (db === 'kraken:PF_XBTUSD' ? kraken : undefined));
    expect(await chartData(inst('PF_XBTUSD')).loadBook()).toBe(kraken);

    const es = chartData(ES);
    const demo = await es.loadBook();
    expect(demo.asks).toHaveLength(12);
    await es.loadHistory();
    const around = await es.loadBook();
    expect(around.last).toBe(200.25);
    expect(around.asks[0].price).toBe(200.5);

    setTastyQuoteLookup((db) => (db === 'ES.v.0' ? { bid: 5000.25, ask: 5000.75 } : undefined));
    const quoted = await es.loadBook();
    expect(quoted.last).toBe(5000.5);
    expect(quoted.bids[0].price).toBe(5000.25);
    expect(quoted.asks[0].price).toBe(5000.75);
    expect(quoted.asks[1].price).toBe(5001);
    expect(quoted.bids[1].price).toBe(5000);
  });
});

describe('live bars of a chart', () => {
  it('tests the first trade against the loaded history: a bad first print builds no bar', async () => {
    const s = shell({
      load_history: bars(3, 69.4),
      latest_bar: () => Promise.reject('no bar'),
      databento_recent_bars: [],
      databento_stream_start: null,
    });
    const d = chartData(ES);
    await d.loadHistory();
    vi.useFakeTimers();
    const got: Candle[] = [];
    const stop = d.subscribe((b) => got.push(b));
    await vi.advanceTimersByTimeAsync(0);
    const now = Math.floor(Date.now() / 1000);
    s.emit('databento-trade', { symbol: 'ES.v.0', price: 314.64, size: 1, time: now });
    await vi.advanceTimersByTimeAsync(120);
    expect(got).toEqual([]);
    // The next live frame comes at most 100 ms after the last.
    s.emit('databento-trade', { symbol: 'ES.v.0', price: 69.95, size: 1, time: now });
    await vi.advanceTimersByTimeAsync(120);
    expect(got.map((b) => [b.open, b.high, b.low, b.close])).toEqual([[69.95, 69.95, 69.95, 69.95]]);
    expect(d.lastPrice()).toBe(69.95);
    stop();
  });
});
