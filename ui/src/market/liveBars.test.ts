import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LATEST_POLL_MS, RECENT_BARS_MS, joinMinuteBar, subscribeLiveBars, tickRange } from './liveBars';
import { type Candle, type Instrument, findInstrument } from './instruments';
import { resetLiveFeedForTests } from './livefeed';
import { setMarketSettingsReader } from './marketSettings';
import { FakeShell } from '../bridge/testShell';
import { DEMO_BAR_COUNT, demoBars } from './demo';

const inst = (s: string) => findInstrument(s) as Instrument;
const ES = inst('ES');
const T0 = Date.UTC(2024, 2, 5, 10, 0, 0) / 1000; // 10:00:00
const c = (time: number, close: number, volume = 1): Candle => ({
  time,
  open: close,
  high: close,
  low: close,
  close,
  volume,
});

let settings: Record<string, unknown> = {};
beforeEach(() => {
  vi.useFakeTimers({ now: (T0 + 30) * 1000 });
  settings = { activeBroker: 'paper', dataRate: 'normal' };
  setMarketSettingsReader(() => settings);
  resetLiveFeedForTests();
});
afterEach(() => {
  delete window.__LODE__;
  setMarketSettingsReader(null);
  vi.useRealTimers();
});

const flush = () => vi.advanceTimersByTimeAsync(0);

function start(
  instrument: Instrument,
  answers: Record<string, unknown> = {},
): { shell: FakeShell; got: Candle[]; stop: () => void } {
  const shell = new FakeShell({
    oauth_connected: false,
    rithmic_connected: false,
    alpaca_connected: false,
    latest_bar: () => Promise.reject('no recent bar'),
    databento_recent_bars: [],
    databento_stream_start: null,
    tasty_watch: null,
    tasty_stream_start: null,
    tasty_stream_stop: null,
    rithmic_start: null,
    rithmic_stop: null,
    alpaca_stream_start: null,
    alpaca_stream_stop: null,
    ...answers,
  }).install();
  const got: Candle[] = [];
  const stop = subscribeLiveBars(instrument, (b) => got.push(b));
  return { shell, got, stop };
}

const trade = (symbol: string, price: number, size: number, time: number) => ({ symbol, price, size, time });

describe('folding trades into minute bars', () => {
  it('hands on the finished minute before the first bar of the next one', async () => {
    const { shell, got, stop } = start(ES);
    await flush();
    shell.emit('databento-trade', trade('ES.v.0', 10, 1, T0 + 5));
    shell.emit('databento-trade', trade('ES.v.0', 12, 2, T0 + 40));
    shell.emit('databento-trade', trade('ES.v.0', 11, 1, T0 + 61));
    expect(got).toEqual([{ time: T0, open: 10, high: 12, low: 10, close: 12, volume: 3 }]);
    await vi.advanceTimersByTimeAsync(200);
    expect(got).toEqual([
      { time: T0, open: 10, high: 12, low: 10, close: 12, volume: 3 },
      { time: T0 + 60, open: 11, high: 11, low: 11, close: 11, volume: 1 },
    ]);
    // a late trade of the previous minute changes nothing
    shell.emit('databento-trade', trade('ES.v.0', 9, 5, T0 + 59));
    await vi.advanceTimersByTimeAsync(1000);
    expect(got).toHaveLength(2);
    stop();
  });

  it('throttles a burst into one copy carrying every trade, at the data rate', async () => {
    const { shell, got, stop } = start(ES);
    await flush();
    settings.dataRate = 'slow';
    for (let i = 1; i <= 5; i++) shell.emit('databento-trade', trade('ES.v.0', 100 + i, 1, T0 + i));
    await vi.advanceTimersByTimeAsync(599);
    expect(got).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(got).toEqual([{ time: T0, open: 101, high: 105, low: 101, close: 105, volume: 5 }]);
    got[0].close = -1; // copies: the chart may keep what it receives
    shell.emit('databento-trade', trade('ES.v.0', 99, 1, T0 + 9));
    await vi.advanceTimersByTimeAsync(600);
    expect(got[1]).toEqual({ time: T0, open: 101, high: 105, low: 99, close: 99, volume: 6 });
    stop();
  });

  it.each([
    ['an Alpaca trade keyed by the bare ticker', 'alpaca', 'stock:AAPL', 'alpaca-trade', 'AAPL', true],
    ['an Alpaca trade carrying the prefixed form', 'alpaca', 'stock:AAPL', 'alpaca-trade', 'stock:AAPL', false],
    ['a Databento trade of another contract', 'paper', 'ES.v.0', 'databento-trade', 'NQ.v.0', false],
    ['a Rithmic trade', 'rithmic', 'ES.v.0', 'rithmic-trade', 'ES.v.0', true],
  ])('%s', async (_n, broker, db, event, paySym, taken) => {
    settings.activeBroker = broker;
    const i = db === 'ES.v.0' ? ES : inst('AAPL');
    const { shell, got, stop } = start(i, { alpaca_connected: true, rithmic_connected: true });
    await flush();
    shell.emit(event, trade(paySym, 150, 3, T0 + 1));
    shell.emit(event, trade(paySym, 0, 3, T0 + 2)); // never a non-positive price
    await vi.advanceTimersByTimeAsync(200);
    expect(got).toEqual(taken ? [c(T0, 150, 3)] : []);
    stop();
  });
});

describe('ticks that carry held-back trades', () => {
  it.each<[string, Record<string, unknown>, number | undefined, { high: number; low: number }]>([
    ['no extremes: the price alone', {}, 10, { high: 10.25, low: 10.25 }],
    ['both extremes taken', { high: 12, low: 9 }, 10, { high: 12, low: 9 }],
    ['equal to the price', { high: 10.25, low: 10.25 }, 10, { high: 10.25, low: 10.25 }],
    ['a high below the price and a low above it ignored', { high: 10, low: 11 }, 10, { high: 10.25, low: 10.25 }],
    ['non-numbers ignored', { high: '12', low: null }, 10, { high: 10.25, low: 10.25 }],
    ['a bad-print extreme ignored', { high: 50, low: 9 }, 10, { high: 10.25, low: 9 }],
  ])('%s', (_n, extra, ref, want) => expect(tickRange(extra, 10.25, ref)).toEqual(want));

  it("the minute bar takes a tick's high and low, and sums its size", async () => {
    settings.activeBroker = 'alpaca';
    const { shell, got, stop } = start(inst('AAPL'), { alpaca_connected: true });
    await flush();
    shell.emit('alpaca-trade', { ...trade('AAPL', 10, 1, T0 + 5), high: 10, low: 10 });
    shell.emit('alpaca-trade', { ...trade('AAPL', 10.25, 16, T0 + 5), high: 12, low: 9 });
    await vi.advanceTimersByTimeAsync(200);
    expect(got.at(-1)).toEqual({ time: T0, open: 10, high: 12, low: 9, close: 10.25, volume: 17 });
    // A new minute opens at the tick's price yet keeps the extremes it carried.
    shell.emit('alpaca-trade', { ...trade('AAPL', 10.5, 3, T0 + 61), high: 10.75, low: 10.1 });
    await vi.advanceTimersByTimeAsync(200);
    expect(got.at(-1)).toEqual({ time: T0 + 60, open: 10.5, high: 10.75, low: 10.1, close: 10.5, volume: 3 });
    stop();
  });
});

describe('bad prints', () => {
  // Each case: the chart's last close known before the first trade (if any), the trades as
  // [price, seconds after 10:00], and the bars handed on once the throttle has fired.
  it.each<[string, number | undefined, Array<[number, number]>, Candle[]]>([
    [
      'a 4.5x print inside the minute touches neither high nor close',
      undefined,
      [
        [69.92, 1],
        [314.64, 2],
        [69.9, 3],
      ],
      [{ time: T0, open: 69.92, high: 69.92, low: 69.9, close: 69.9, volume: 2 }],
    ],
    [
      'a print at a fifth of the price leaves the low alone',
      undefined,
      [
        [69.92, 1],
        [13.9, 2],
        [69.95, 3],
      ],
      [{ time: T0, open: 69.92, high: 69.95, low: 69.92, close: 69.95, volume: 2 }],
    ],
    [
      'a bad first print of a new minute opens no bar',
      undefined,
      [
        [70, 5],
        [320, 61],
        [70.1, 62],
      ],
      [
        { time: T0, open: 70, high: 70, low: 70, close: 70, volume: 1 },
        { time: T0 + 60, open: 70.1, high: 70.1, low: 70.1, close: 70.1, volume: 1 },
      ],
    ],
    [
      'the very first print is tested against the chart last close',
      69.9,
      [
        [314.64, 1],
        [69.95, 2],
      ],
      [{ time: T0, open: 69.95, high: 69.95, low: 69.95, close: 69.95, volume: 1 }],
    ],
    [
      'a move of exactly four times is no bad print',
      20,
      [[80, 1]],
      [{ time: T0, open: 80, high: 80, low: 80, close: 80, volume: 1 }],
    ],
  ])('%s', async (_name, chartClose, trades, want) => {
    const shell = new FakeShell({
      oauth_connected: false,
      rithmic_connected: false,
      alpaca_connected: false,
      latest_bar: () => Promise.reject('no recent bar'),
      databento_recent_bars: [],
      databento_stream_start: null,
    }).install();
    const got: Candle[] = [];
    const stop = subscribeLiveBars(
      ES,
      (b) => got.push(b),
      () => chartClose,
    );
    await flush();
    for (const [price, at] of trades) {
      shell.emit('databento-trade', trade('ES.v.0', price, 1, T0 + at));
      await vi.advanceTimersByTimeAsync(200);
    }
    // Only the newest copy of each minute matters to the chart.
    const newest = new Map<number, Candle>();
    for (const b of got) newest.set(b.time, b);
    expect([...newest.values()]).toEqual(want);
    expect(got.every((b) => b.high < 100 && b.low > 50)).toBe(true);
    stop();
  });

  it('a tastytrade candle carrying a bad high replaces nothing', async () => {
    settings.activeBroker = 'tastytrade';
    const { shell, got, stop } = start(ES, { oauth_connected: true });
    await flush();
    shell.emit('tasty-trade', trade('ES.v.0', 70, 1, T0 + 1));
    shell.emit('tasty-candle', { symbol: 'ES.v.0', time: T0, open: 70, high: 314.64, low: 70, close: 70.1, volume: 9 });
    await vi.advanceTimersByTimeAsync(200);
    expect(got).toEqual([{ time: T0, open: 70, high: 70, low: 70, close: 70, volume: 1 }]);
    stop();
  });
});

describe('tastytrade candles', () => {
  it('replace the current bar, drop the minute just closed and batch older ones in time order', async () => {
    settings.activeBroker = 'tastytrade';
    const { shell, got, stop } = start(ES, { oauth_connected: true });
    await flush();
    expect(shell.callsOf('tasty_stream_start')).toEqual([{ symbol: 'ES.v.0' }]);
    const candle = (time: number, close: number) => ({ symbol: 'ES.v.0', ...c(time, close, 7) });
    // clock minute is T0: a candle at T0 becomes the bar being built
    shell.emit('tasty-candle', candle(T0, 50));
    shell.emit('tasty-trade', trade('ES.v.0', 51, 1, T0 + 40));
    await vi.advanceTimersByTimeAsync(200);
    expect(got).toEqual([{ time: T0, open: 50, high: 51, low: 50, close: 51, volume: 8 }]);
    got.length = 0;
    shell.emit('tasty-candle', candle(T0 - 60, 49)); // the minute before: dropped
    shell.emit('tasty-candle', candle(T0 - 180, 47));
    shell.emit('tasty-candle', candle(T0 - 300, 45));
    await vi.advanceTimersByTimeAsync(250);
    shell.emit('tasty-candle', candle(T0 - 240, 46));
    shell.emit('tasty-candle', { symbol: 'NQ.v.0', ...c(T0 - 600, 1) });
    shell.emit('tasty-candle', candle(T0 - 900, 0));
    await vi.advanceTimersByTimeAsync(299);
    expect(got).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(got.map((b) => b.time)).toEqual([T0 - 300, T0 - 240, T0 - 180]);
    stop();
    expect(shell.callsOf('tasty_stream_stop')).toEqual([{ symbol: 'ES.v.0' }]);
  });
});

describe('Databento source', () => {
  it('polls latest_bar every 5 s until the stream is up; recent bars at once, every 6 s and on every "up"', async () => {
    const latest = c(T0, 4000);
    const { shell, got, stop } = start(ES, { latest_bar: latest, databento_recent_bars: [c(T0 - 60, 3999)] });
    await flush();
    const count = (n: string) => shell.callsOf(n).length;
    expect(shell.callsOf('databento_stream_start')).toEqual([{ symbols: ['ES.v.0'] }]);
    expect(count('databento_recent_bars')).toBe(1);
    expect(shell.callsOf('databento_recent_bars')[0]).toEqual({ symbol: 'ES.v.0' });
    expect(count('latest_bar')).toBe(1);
    expect(shell.listeners('databento-stream')).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(count('latest_bar')).toBe(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(count('databento_recent_bars')).toBe(2);
    shell.emit('databento-stream', 'up');
    await flush();
    expect(count('databento_recent_bars')).toBe(3);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(count('latest_bar')).toBe(2);
    expect(count('databento_recent_bars')).toBe(6);
    shell.emit('databento-stream', 'down');
    await flush();
    expect(count('latest_bar')).toBe(3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(count('latest_bar')).toBe(4);
    expect(got.filter((b) => b.time === T0 && b.close === 4000)).toHaveLength(4);
    expect(got.filter((b) => b.time === T0 - 60)).toHaveLength(7);

    stop();
    const calls = shell.calls.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.calls.length).toBe(calls);
    // no stop command for Databento; its symbol stays streamed
    expect(shell.names().filter((n) => n.endsWith('_stop'))).toEqual([]);
    expect(shell.listeners('databento-trade')).toBe(1); // the live feed's own listener only
    expect(shell.listeners('databento-stream')).toBe(0);
  });
});

describe('the current minute from two sources', () => {
  const full = (close: number, volume: number, extra: Partial<Candle> = {}): Candle => ({
    time: T0,
    open: 70,
    high: 70.2,
    low: 69.8,
    close,
    volume,
    ...extra,
  });

  it.each<[string, Candle, Candle, Candle]>([
    [
      'the backend counted more',
      c(T0, 70.15, 2),
      full(70.1, 5000),
      { time: T0, open: 70.15, high: 70.2, low: 69.8, close: 70.1, volume: 5000 },
    ],
    ['the trades counted more', full(70.1, 5004), full(70.12, 5003), { ...full(70.12, 5004) }],
    [
      'a new high from the trades stays',
      full(70.3, 5004, { high: 70.3 }),
      full(70.12, 5003),
      { ...full(70.12, 5004, { high: 70.3 }) },
    ],
    [
      'a missing low is no low',
      c(T0, 70.15, 2),
      full(70.1, 5000, { low: 0 }),
      { time: T0, open: 70.15, high: 70.2, low: 70.15, close: 70.1, volume: 5000 },
    ],
  ])('joinMinuteBar: %s', (_name, shown, newer, want) => {
    expect(joinMinuteBar(shown, newer)).toEqual(want);
  });

  /** The bars of minute T0 as handed on never go backwards. */
  const neverBackwards = (bars: Candle[]) => {
    const mine = bars.filter((b) => b.time === T0);
    for (let i = 1; i < mine.length; i++) {
      expect(mine[i].volume).toBeGreaterThanOrEqual(mine[i - 1].volume);
      expect(mine[i].high).toBeGreaterThanOrEqual(mine[i - 1].high);
      expect(mine[i].low).toBeLessThanOrEqual(mine[i - 1].low);
      expect(mine[i].open).toBe(mine[0].open);
    }
    return mine;
  };

  it('Databento: the recent bar every 6 s and the trade-built bar merge instead of taking turns', async () => {
    let recent: Candle[] = [full(70.1, 5000)];
    const { shell, got, stop } = start(ES, { databento_recent_bars: () => recent });
    await flush();
    shell.emit('databento-trade', trade('ES.v.0', 70.15, 2, T0 + 31));
    await vi.advanceTimersByTimeAsync(200);
    recent = [full(70.12, 5003)];
    await vi.advanceTimersByTimeAsync(5800);
    shell.emit('databento-trade', trade('ES.v.0', 70.3, 4, T0 + 37));
    await vi.advanceTimersByTimeAsync(200);
    recent = [full(70.25, 5010, { high: 70.3 })];
    await vi.advanceTimersByTimeAsync(5800);
    const mine = neverBackwards(got);
    expect(mine.map((b) => b.volume)).toEqual([5000, 5002, 5003, 5007, 5010]);
    expect(mine.map((b) => b.close)).toEqual([70.1, 70.15, 70.12, 70.3, 70.25]);
    expect(mine.at(-1)).toEqual({ time: T0, open: 70, high: 70.3, low: 69.8, close: 70.25, volume: 5010 });
    stop();
  });

  it('Databento: trades first, then the recent bar: the trades keep their open, the volume grows', async () => {
    let recent: Candle[] = [];
    const { shell, got, stop } = start(ES, { databento_recent_bars: () => recent });
    await flush();
    shell.emit('databento-trade', trade('ES.v.0', 70.15, 2, T0 + 31));
    await vi.advanceTimersByTimeAsync(200);
    recent = [c(T0 - 60, 69.9, 4000), full(70.1, 5000)];
    await vi.advanceTimersByTimeAsync(5800);
    shell.emit('databento-trade', trade('ES.v.0', 70.05, 1, T0 + 38));
    await vi.advanceTimersByTimeAsync(200);
    const mine = neverBackwards(got);
    expect(mine.map((b) => b.volume)).toEqual([2, 5000, 5001]);
    expect(got.filter((b) => b.time === T0 - 60)).toEqual([c(T0 - 60, 69.9, 4000)]);
    stop();
  });

  it('Rithmic: the polled latest bar and the trades merge while the stream is not up', async () => {
    settings.activeBroker = 'rithmic';
    let latest = full(70.1, 800);
    const { shell, got, stop } = start(ES, { rithmic_connected: true, latest_bar: () => latest });
    await flush();
    for (let i = 0; i < 3; i++) {
      shell.emit('rithmic-trade', trade('ES.v.0', 70.1 + i * 0.01, 1, T0 + 31 + i));
      await vi.advanceTimersByTimeAsync(200);
    }
    latest = full(70.11, 802);
    await vi.advanceTimersByTimeAsync(5000);
    const mine = neverBackwards(got);
    expect(mine.map((b) => b.volume)).toEqual([800, 801, 802, 803, 803]);
    stop();
  });

  it('a bad backend bar joins nothing', async () => {
    let recent: Candle[] = [full(70.1, 5000)];
    const { got, stop } = start(ES, { databento_recent_bars: () => recent });
    await flush();
    recent = [full(70.1, 5001, { high: 320 })];
    await vi.advanceTimersByTimeAsync(6000);
    expect(neverBackwards(got).map((b) => b.high)).toEqual([70.2]);
    stop();
  });
});

describe('broker streams', () => {
  it('Rithmic: start after listening, stop with the symbol; events after unsubscribe are ignored', async () => {
    settings.activeBroker = 'rithmic';
    const { shell, got, stop } = start(ES, { rithmic_connected: true });
    await flush();
    expect(shell.callsOf('rithmic_start')).toEqual([{ symbol: 'ES.v.0' }]);
    expect(shell.callsOf('databento_stream_start')).toEqual([]);
    expect(shell.callsOf('latest_bar')).toHaveLength(1);
    shell.emit('rithmic-stream', 'up');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shell.callsOf('latest_bar')).toHaveLength(1);
    stop();
    stop();
    expect(shell.callsOf('rithmic_stop')).toEqual([{ symbol: 'ES.v.0' }]);
    shell.emit('rithmic-trade', trade('ES.v.0', 10, 1, T0));
    await vi.advanceTimersByTimeAsync(1000);
    expect(got).toEqual([]);
    expect(shell.listeners('rithmic-trade')).toBe(0);
  });

  it('unsubscribing while the source is being chosen starts nothing', async () => {
    settings.activeBroker = 'rithmic';
    const { shell, stop } = start(ES, { rithmic_connected: true });
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shell.names()).toEqual(['rithmic_connected']);
  });

  it('a polled symbol only polls latest_bar, handing on each answer', async () => {
    const { shell, got, stop } = start(inst('EURUSD'), { latest_bar: c(T0, 1.08) });
    await flush();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shell.callsOf('latest_bar')).toEqual([
      { symbol: 'fx:EURUSD' },
      { symbol: 'fx:EURUSD' },
      { symbol: 'fx:EURUSD' },
    ]);
    expect(got).toHaveLength(3);
    expect(shell.listeners('databento-trade')).toBe(0);
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shell.callsOf('latest_bar')).toHaveLength(3);
  });
});

describe('outside the shell', () => {
  it('ticks the demo bar', async () => {
    const got: Candle[] = [];
    const stop = subscribeLiveBars(ES, (b) => got.push(b));
    await vi.advanceTimersByTimeAsync(3000);
    expect(got).toHaveLength(3);
    expect(got[0].time).toBe(demoBars('ES')[DEMO_BAR_COUNT - 1].time);
    stop();
  });
});

describe('polls shared per instrument', () => {
  // Eight charts of one symbol used to poll on their own: eight latest_bar calls every 5 s
  // and eight recent-bar calls every 6 s. One poll per instrument now serves every chart.
  it('eight charts of ES make one latest_bar and one recent-bars call per round, and each gets the bar', async () => {
    const bar = { time: T0, open: 10, high: 11, low: 9, close: 10.5, volume: 3 };
    const { shell, got, stop } = start(ES, { latest_bar: bar, databento_recent_bars: [bar] });
    const others = Array.from({ length: 7 }, () => {
      const mine: Candle[] = [];
      return { mine, stop: subscribeLiveBars(ES, (b) => mine.push(b)) };
    });
    await flush();
    shell.clear();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(shell.callsOf('latest_bar')).toHaveLength(30_000 / LATEST_POLL_MS);
    expect(shell.callsOf('databento_recent_bars')).toHaveLength(30_000 / RECENT_BARS_MS);
    expect(got.length).toBeGreaterThan(0);
    for (const o of others) expect(o.mine.at(-1)?.close).toBe(10.5);
    // The last chart gone, the polls stop.
    stop();
    for (const o of others) o.stop();
    shell.clear();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(shell.callsOf('latest_bar')).toHaveLength(0);
    expect(shell.callsOf('databento_recent_bars')).toHaveLength(0);
  });
});
