import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  addStreamSymbol,
  changePercent,
  dropLastPrice,
  lastPrice,
  lastPricesVersion,
  onLastPricesChanged,
  resetLiveFeedForTests,
  resubscribeAll,
  setPriceAlertCheck,
  setTrackedSymbols,
  setWatchlist,
  streamedSymbols,
  trackedSymbols,
} from './livefeed';
import { type Instrument, findInstrument } from './instruments';
import { setMarketSettingsReader } from './marketSettings';
import { FakeShell } from '../bridge/testShell';

const inst = (s: string) => findInstrument(s) as Instrument;
const ES = inst('ES');
const AAPL = inst('AAPL');
const EURUSD = inst('EURUSD');

let settings: Record<string, unknown>;
beforeEach(() => {
  vi.useFakeTimers({
    now: 1_700_000_000_000,
    toFake: [
      'setTimeout',
      'clearTimeout',
      'setInterval',
      'clearInterval',
      'Date',
      'requestAnimationFrame',
      'cancelAnimationFrame',
    ],
  });
  settings = { dataRate: 'normal' };
  setMarketSettingsReader(() => settings);
  resetLiveFeedForTests();
});
afterEach(() => {
  resetLiveFeedForTests();
  delete window.__LODE__;
  setMarketSettingsReader(null);
  vi.useRealTimers();
});

const shell = (answers: Record<string, unknown> = {}) =>
  new FakeShell({
    oauth_connected: true,
    databento_stream_start: null,
    tasty_watch: null,
    latest_bar: { time: 0, open: 1, high: 1, low: 1, close: 1, volume: 1 },
    ...answers,
  }).install();
const flush = () => vi.advanceTimersByTimeAsync(0);

describe('send rules', () => {
  it('a watchlist of ES, stock:AAPL and fx:EURUSD: streams ES, watches ES and AAPL, polls the others every 6 s', async () => {
    const s = shell();
    setWatchlist([ES, AAPL, EURUSD]);
    await flush();
    expect(s.callsOf('databento_stream_start')).toEqual([{ symbols: ['ES.v.0'] }]);
    expect(s.callsOf('tasty_watch')).toEqual([{ symbols: ['ES.v.0', 'stock:AAPL'] }]);
    expect(s.callsOf('latest_bar').map((a) => a.symbol)).toEqual(['stock:AAPL', 'fx:EURUSD']);
    await vi.advanceTimersByTimeAsync(5999);
    expect(s.callsOf('latest_bar')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.callsOf('latest_bar')).toHaveLength(4);
    expect(
      s.listeners('alpaca-trade') +
        s.listeners('tasty-trade') +
        s.listeners('rithmic-trade') +
        s.listeners('databento-trade'),
    ).toBe(4);
  });

  it('sends no tastytrade watch list without sign-in', async () => {
    const s = shell({ oauth_connected: false });
    setWatchlist([ES, AAPL]);
    await flush();
    expect(s.callsOf('oauth_connected')).toHaveLength(1);
    expect(s.callsOf('tasty_watch')).toEqual([]);
  });

  it('removing ES from the watchlist neither shrinks the Databento set nor sends it again', async () => {
    const s = shell();
    setWatchlist([ES, AAPL]);
    await flush();
    setWatchlist([AAPL]);
    await flush();
    expect(s.callsOf('databento_stream_start')).toHaveLength(1);
    expect(streamedSymbols()).toEqual(['ES.v.0']);
    // ES stays in the tastytrade list through the Databento set
    expect(s.callsOf('tasty_watch')).toHaveLength(1);
  });

  it('charts and tracked symbols widen the stream; the same tracked list in another order does nothing', async () => {
    const s = shell();
    setWatchlist([AAPL]);
    addStreamSymbol('NQ.v.0');
    addStreamSymbol('kraken:PF_XBTUSD');
    addStreamSymbol('NQ.v.0');
    await flush();
    expect(s.callsOf('databento_stream_start')).toEqual([{ symbols: ['NQ.v.0'] }]);
    setTrackedSymbols('tracker', ['stock:TSLA', 'CL.v.0', 'stock:TSLA']);
    await flush();
    expect(s.callsOf('databento_stream_start')[1]).toEqual({ symbols: ['CL.v.0', 'NQ.v.0'] });
    const polls = s.callsOf('latest_bar').length;
    const before = s.calls.length;
    setTrackedSymbols('tracker', ['CL.v.0', 'stock:TSLA']);
    await flush();
    expect(s.calls.length).toBe(before);
    await vi.advanceTimersByTimeAsync(6000);
    expect(s.callsOf('latest_bar').length - polls).toBe(2); // stock:AAPL and stock:TSLA
  });

  it.each([
    { name: "the paper owner's clear keeps the tracker's keys", clear: 'paper', left: ['stock:TSLA'] },
    { name: "the tracker's clear keeps the paper keys", clear: 'tracker', left: ['ES.v.0', 'stock:MSFT'] },
  ])('$name', ({ clear, left }) => {
    shell();
    setTrackedSymbols('tracker', ['stock:TSLA']);
    setTrackedSymbols('paper', ['ES.v.0', 'stock:MSFT']);
    expect(trackedSymbols()).toEqual(['ES.v.0', 'stock:MSFT', 'stock:TSLA']);
    setTrackedSymbols(clear, []);
    expect(trackedSymbols()).toEqual(left);
    expect(streamedSymbols()).toContain('ES.v.0');
  });

  it('resubscribeAll sends the unchanged sets again; a failed send waits for a change or a resubscribe', async () => {
    const s = shell({ databento_stream_start: () => Promise.reject('down') });
    setWatchlist([ES]);
    await flush();
    setWatchlist([ES]);
    await flush();
    expect(s.callsOf('databento_stream_start')).toHaveLength(1);
    expect(s.callsOf('tasty_watch')).toHaveLength(1);
    resubscribeAll();
    await flush();
    expect(s.callsOf('databento_stream_start')).toEqual([{ symbols: ['ES.v.0'] }, { symbols: ['ES.v.0'] }]);
    expect(s.callsOf('tasty_watch')).toHaveLength(2);
  });

  it('outside the shell nothing is called, but the lists are kept', async () => {
    setWatchlist([ES, AAPL]);
    addStreamSymbol('NQ.v.0');
    const s = shell();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(s.calls).toEqual([]);
    expect(streamedSymbols()).toEqual(['ES.v.0', 'NQ.v.0']);
    resubscribeAll();
    await flush();
    expect(s.callsOf('databento_stream_start')).toEqual([{ symbols: ['ES.v.0', 'NQ.v.0'] }]);
  });
});

describe('trades and the last-price table', () => {
  it('keys trades by source prefix, keeps fresh keys out of polling, and checks alerts under the display symbol', async () => {
    const alerts: [string, number][] = [];
    setPriceAlertCheck((sym, p) => alerts.push([sym, p]));
    const s = shell({
      latest_bar: (a: Record<string, unknown>) =>
        a.symbol === 'fx:EURUSD'
          ? { time: 0, open: 1, high: 1, low: 1, close: 1.085, volume: 1 }
          : Promise.reject('no recent bar'),
    });
    setWatchlist([ES, AAPL, EURUSD]);
    await flush();
    s.emit('alpaca-trade', { symbol: 'AAPL', price: 190, size: 1, time: 1 });
    s.emit('databento-trade', { symbol: 'NQ.v.0', price: 18000, size: 1, time: 1 });
    expect(lastPrice('stock:AAPL')?.last).toBe(190);
    expect(lastPrice('NQ.v.0')?.last).toBe(18000);
    expect(alerts).toEqual([
      ['EURUSD', 1.085],
      ['AAPL', 190],
    ]); // NQ is not on the watchlist
    s.clear();
    await vi.advanceTimersByTimeAsync(6000);
    expect(s.callsOf('latest_bar').map((a) => a.symbol)).toEqual(['fx:EURUSD']);
    vi.setSystemTime(1_700_000_000_000 + 60_000);
    await vi.advanceTimersByTimeAsync(6000);
    expect(s.callsOf('latest_bar').map((a) => a.symbol)).toEqual(['fx:EURUSD', 'stock:AAPL', 'fx:EURUSD']);
  });

  it('prices 100, 100, 101 give last 101, prev 100, ref 100, change 1 %; a repeat calls no listener', async () => {
    const s = shell();
    setWatchlist([ES]);
    await flush();
    const heard = vi.fn();
    onLastPricesChanged(heard);
    const v0 = lastPricesVersion();
    s.emit('databento-trade', { symbol: 'ES.v.0', price: 100, size: 1, time: 1 });
    await vi.advanceTimersByTimeAsync(200);
    expect(heard).toHaveBeenCalledTimes(1);
    s.emit('databento-trade', { symbol: 'ES.v.0', price: 100, size: 1, time: 2 });
    s.emit('databento-trade', { symbol: 'ES.v.0', price: -5, size: 1, time: 2 });
    await vi.advanceTimersByTimeAsync(200);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(lastPricesVersion()).toBe(v0 + 1);
    s.emit('databento-trade', { symbol: 'ES.v.0', price: 101, size: 1, time: 3 });
    s.emit('databento-trade', { symbol: 'ES.v.0', price: 101.5, size: 1, time: 3 });
    s.emit('databento-trade', { symbol: 'ES.v.0', price: 101, size: 1, time: 3 });
    await vi.advanceTimersByTimeAsync(200);
    expect(heard).toHaveBeenCalledTimes(2); // a burst is one call
    expect(lastPrice('ES.v.0')).toEqual({ last: 101, prev: 101.5, ref: 100 });
    expect(changePercent('ES.v.0')).toBeCloseTo(1, 10);
    expect(changePercent('NQ.v.0')).toBeUndefined();
    dropLastPrice('ES.v.0');
    dropLastPrice('ES.v.0');
    await vi.advanceTimersByTimeAsync(200);
    expect(heard).toHaveBeenCalledTimes(3);
    expect(lastPrice('ES.v.0')).toBeUndefined();
  });
});

describe('bad prints', () => {
  // Each case: the event and payload symbol, the prices in order, the prices the alert
  // check receives and the last price left in the table.
  it.each<[string, string, string, number[], number[], number]>([
    ['a Databento print at 4.5 times', 'databento-trade', 'ES.v.0', [69.9, 314.64, 70], [69.9, 70], 70],
    ['a Databento print at a fifth', 'databento-trade', 'ES.v.0', [69.9, 13.9, 69.8], [69.9, 69.8], 69.8],
    ['an Alpaca print at 5 times', 'alpaca-trade', 'AAPL', [190, 950, 191], [190, 191], 191],
    ['a move of exactly four times stays', 'databento-trade', 'ES.v.0', [20, 80], [20, 80], 80],
  ])('%s reaches neither the alerts nor the table', async (_name, event, symbol, prices, checked, last) => {
    const alerts: number[] = [];
    setPriceAlertCheck((_sym, p) => alerts.push(p));
    const s = shell({ latest_bar: () => Promise.reject('no recent bar') });
    setWatchlist([ES, AAPL]);
    await flush();
    for (const price of prices) s.emit(event, { symbol, price, size: 1, time: 1 });
    expect(alerts).toEqual(checked);
    expect(lastPrice(event === 'alpaca-trade' ? 'stock:AAPL' : 'ES.v.0')?.last).toBe(last);
  });

  it('a polled bar whose close is a bad print is dropped too', async () => {
    const alerts: number[] = [];
    setPriceAlertCheck((_sym, p) => alerts.push(p));
    let close = 1.085;
    shell({ latest_bar: () => ({ time: 0, open: close, high: close, low: close, close, volume: 1 }) });
    setWatchlist([EURUSD]);
    await flush();
    close = 10.85;
    await vi.advanceTimersByTimeAsync(6000);
    close = 1.086;
    await vi.advanceTimersByTimeAsync(6000);
    expect(alerts).toEqual([1.085, 1.086]);
  });
});
