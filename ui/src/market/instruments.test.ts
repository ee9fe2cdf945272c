import { afterEach, describe, expect, it } from 'vitest';
import {
  type Candle,
  DEFAULT_INSTRUMENT,
  INSTRUMENTS,
  STREAM_SOURCES,
  acceptLiveBar,
  acceptTrade,
  appendNewerBars,
  assetClass,
  chooseStreamSource,
  findInstrument,
  isBadTick,
  mergeLiveBar,
  pointValue,
  quantityUnit,
  searchInstruments,
  setExtraInstruments,
} from './instruments';
import { setMarketSettingsReader } from './marketSettings';
import { FakeShell } from '../bridge/testShell';

afterEach(() => {
  setExtraInstruments([]);
  setMarketSettingsReader(null);
  delete window.__LODE__;
});

const BTC_USD = { symbol: 'BTC/USD', name: 'Bitcoin', dbSymbol: 'tt:BTC/USD', group: 'Crypto', tick: 0.01, pv: 1 };

describe('instrument catalogue', () => {
  it('holds the 50 catalogue entries with unique symbols and CL as the default', () => {
    expect(INSTRUMENTS).toHaveLength(50);
    expect(new Set(INSTRUMENTS.map((i) => i.symbol)).size).toBe(50);
    expect(DEFAULT_INSTRUMENT).toMatchObject({ symbol: 'CL', dbSymbol: 'CL.v.0', pv: 1000, tick: 0.01 });
  });

  it.each([
    ['es', { symbol: 'ES', dbSymbol: 'ES.v.0', pv: 50 }],
    [
      'pltr',
      { symbol: 'PLTR', name: 'PLTR', dbSymbol: 'stock:PLTR', group: 'Stock', tick: 0.01, pv: 1, unit: 'share' },
    ],
    ['eurusd', { dbSymbol: 'fx:EURUSD', unit: 'lot', step: 0.01 }],
    ['pf_xbtusd', { dbSymbol: 'kraken:PF_XBTUSD', unit: 'contract', step: 0.0001 }],
  ])('finds %s', (text, want) => {
    expect(findInstrument(text)).toMatchObject(want);
  });

  it.each(['PLTR1', 'TOOLONG', '', 'kraken:PF_FOO'])('finds nothing for %j', (text) => {
    expect(findInstrument(text)).toBeUndefined();
  });

  it('searches broker-added instruments after the catalogue, in any letter case', () => {
    setExtraInstruments([BTC_USD]);
    expect(findInstrument('btc/usd')?.dbSymbol).toBe('tt:BTC/USD');
    expect(quantityUnit('BTC/USD')).toBe('coin');
    expect(findInstrument('BTC')?.dbSymbol).toBe('BTC.v.0');
  });

  it.each([
    ['ES.v.0', 'futures'],
    ['stock:AAPL', 'equity'],
    ['kraken:PF_XBTUSD', 'crypto'],
    ['tt:ETH/USD', 'crypto'],
    ['crypto:BTC', 'crypto'],
    ['fx:EURUSD', 'fx'],
    ['other:THING', 'futures'],
  ])('asset class of %s is %s', (db, cls) => {
    expect(assetClass(db)).toBe(cls);
  });

  it.each([
    ['ES', 'contract', 50],
    ['PF_ETHUSD', 'coin', 1],
    ['AAPL', 'share', 1],
    ['GBPUSD', 'lot', 100000],
    ['BTC', 'contract', 5],
    ['???', 'contract', 1],
  ])('unit and point value of %s', (sym, unit, pv) => {
    expect(quantityUnit(sym)).toBe(unit);
    expect(pointValue(sym)).toBe(pv);
  });
});

describe('searchInstruments', () => {
  const syms = (q: string, limit?: number) => searchInstruments(q, limit).map((i) => i.dbSymbol);

  it.each([
    ['', []],
    ['   ', []],
    // name starts with "gold" beats name only containing it
    ['gold', ['GC.v.0', 'MGC.v.0', 'stock:GOLD']],
    ['xom', ['stock:XOM']],
    ['Crude', ['CL.v.0', 'BZ.v.0', 'MCL.v.0', 'stock:CRUDE']],
    ['pf_', ['kraken:PF_ETHUSD', 'kraken:PF_SOLUSD', 'kraken:PF_XBTUSD', 'kraken:PF_XRPUSD']],
  ])('%j', (q, want) => {
    expect(syms(q)).toEqual(want);
  });

  it('ranks es: exact symbol, symbol prefix, name prefix, containing; no stock entry', () => {
    const got = searchInstruments('es', 50);
    expect(got[0].symbol).toBe('ES');
    const score = (i: { symbol: string; name: string }) => {
      const s = i.symbol.toLowerCase();
      const n = i.name.toLowerCase();
      return s === 'es' ? 0 : s.startsWith('es') ? 1 : n.startsWith('es') ? 2 : 3;
    };
    const scores = got.map(score);
    expect([...scores].sort()).toEqual(scores);
    expect(got.some((i) => i.dbSymbol === 'stock:ES')).toBe(false);
    expect(got.map((i) => i.symbol)).toEqual(['ES', '6J', 'BTC', 'ETH', 'MES', 'TSLA']);
  });

  it('offers a stock beyond the limit, and none for an extra instrument symbol', () => {
    expect(syms('e', 2)).toHaveLength(3);
    expect(syms('e', 2)[2]).toBe('stock:E');
    setExtraInstruments([{ ...BTC_USD, symbol: 'DOGE', dbSymbol: 'tt:DOGE/USD' }]);
    expect(syms('doge')).toEqual(['tt:DOGE/USD']);
  });
});

describe('chooseStreamSource', () => {
  type Case = [string, string, { rithmic?: boolean; alpaca?: boolean; tasty?: boolean | 'fail' }, string];
  it.each<Case>([
    ['paper', 'ES.v.0', { alpaca: true }, 'databento'],
    ['paper', 'stock:AAPL', { alpaca: true }, 'alpaca'],
    ['paper', 'kraken:PF_XBTUSD', { alpaca: true }, 'poll'],
    ['paper', 'fx:EURUSD', { alpaca: true }, 'poll'],
    ['rithmic', 'ES.v.0', { rithmic: false, tasty: true }, 'tasty'],
    ['rithmic', 'ES.v.0', { rithmic: true, tasty: true }, 'rithmic'],
    ['rithmic', 'stock:AAPL', { rithmic: true }, 'poll'],
    ['alpaca', 'stock:AAPL', { alpaca: true, tasty: true }, 'alpaca'],
    ['tastytrade', 'stock:AAPL', { alpaca: true, tasty: true }, 'tasty'],
    ['tastytrade', 'tt:BTC/USD', { tasty: true }, 'tasty'],
    ['paper', 'tt:BTC/USD', { tasty: false }, 'poll'],
    ['paper', 'tt:BTC/USD', { tasty: true }, 'tasty'],
    ['paper', 'stock:AAPL', { tasty: true }, 'tasty'],
    ['paper', 'stock:AAPL', {}, 'poll'],
    ['paper', 'ES.v.0', { tasty: true }, 'tasty'],
    ['paper', 'ES.v.0', { tasty: 'fail' }, 'databento'],
  ])('broker %s, %s, %j → %s', async (broker, db, conn, want) => {
    setMarketSettingsReader(() => ({ activeBroker: broker }));
    const fail = () => {
      throw 'down';
    };
    new FakeShell({
      rithmic_connected: conn.rithmic ?? false,
      alpaca_connected: conn.alpaca ?? false,
      oauth_connected: conn.tasty === 'fail' ? fail : (conn.tasty ?? false),
    }).install();
    expect((await chooseStreamSource(db)).source).toBe(want);
  });

  it('reads the active broker from stored settings at each call, and calls nothing outside the shell', async () => {
    const shell = new FakeShell({ rithmic_connected: true, oauth_connected: false }).install();
    localStorage.setItem('lodestone.settings', JSON.stringify({ activeBroker: 'rithmic' }));
    expect((await chooseStreamSource('ES.v.0')).source).toBe('rithmic');
    localStorage.setItem('lodestone.settings', JSON.stringify({ activeBroker: 'paper' }));
    expect((await chooseStreamSource('ES.v.0')).source).toBe('databento');
    localStorage.removeItem('lodestone.settings');
    shell.uninstall();
    shell.clear();
    expect((await chooseStreamSource('ES.v.0')).source).toBe('databento');
    expect(shell.calls).toEqual([]);
  });

  it('has the five fixed sources', () => {
    expect(STREAM_SOURCES.map((s) => [s.source, s.event, s.start, s.stop, s.keyPrefix])).toEqual([
      ['alpaca', 'alpaca-trade', 'alpaca_stream_start', 'alpaca_stream_stop', 'stock:'],
      ['tasty', 'tasty-trade', 'tasty_stream_start', 'tasty_stream_stop', ''],
      ['rithmic', 'rithmic-trade', 'rithmic_start', 'rithmic_stop', ''],
      ['databento', 'databento-trade', null, null, ''],
      ['poll', '', null, null, ''],
    ]);
  });
});

describe('isBadTick', () => {
  it.each([
    [100, 401, true],
    [100, 24.9, true],
    [100, 400, false],
    [100, 25, false],
    [0, 5, false],
    [100, 0, false],
    [-1, 100, false],
    [NaN, 1000, false],
    [100, Infinity, false],
  ])('(%s, %s) → %s', (ref, price, bad) => {
    expect(isBadTick(ref, price)).toBe(bad);
  });
});

const bar = (time: number, close: number, extra: Partial<Candle> = {}): Candle => ({
  time,
  open: close,
  high: close,
  low: close,
  close,
  volume: 1,
  ...extra,
});

describe('mergeLiveBar', () => {
  const hist = [bar(60, 10), bar(180, 11), bar(240, 12)];

  it.each<[string, Candle, Candle[] | 'same', boolean]>([
    ['a bad tick (5x) at a new time', bar(300, 60), 'same', false],
    ['a bad tick (5x) at the last time', bar(240, 60), 'same', false],
    ['a good close with a bad high (4.5x)', bar(240, 12.1, { high: 54 }), 'same', false],
    ['a good close with a bad low (a fifth)', bar(300, 12.1, { low: 2.4 }), 'same', false],
    ['a good close with a bad open', bar(300, 12.1, { open: 60 }), 'same', false],
    ['an older bar with a bad high', bar(120, 10.5, { high: 50 }), 'same', false],
    ['a non-positive close', bar(300, 0), 'same', false],
    ['a negative close', bar(240, -3), 'same', false],
    ['a bar equal to the last', bar(240, 12), 'same', false],
    ['a bar equal to an inner one', bar(180, 11), 'same', false],
    ['a bar before the first', bar(0, 10), 'same', false],
    ['a newer bar', bar(300, 13), [...hist, bar(300, 13)], false],
    ['the last minute changed', bar(240, 12.5), [hist[0], hist[1], bar(240, 12.5)], false],
    ['a bar between two history bars', bar(120, 10.5), [hist[0], bar(120, 10.5), hist[1], hist[2]], true],
    ['an inner bar changed', bar(180, 11, { volume: 9 }), [hist[0], bar(180, 11, { volume: 9 }), hist[2]], true],
    ['a bar at the first time changed', bar(60, 9), [bar(60, 9), hist[1], hist[2]], true],
  ])('%s', (_name, b, want, backfilled) => {
    const frozen = Object.freeze([...hist]) as Candle[];
    const r = mergeLiveBar(frozen, b);
    if (want === 'same') expect(r.bars).toBe(frozen);
    else expect(r.bars).toEqual(want);
    expect(r.backfilled).toBe(backfilled);
  });

  it.each<[string, number | undefined, number, boolean]>([
    ['a price within four times', 100, 400, true],
    ['a price above four times', 100, 450, false],
    ['a price below a quarter', 100, 24.9, false],
    ['no reference', undefined, 450, true],
    ['a zero price', 100, 0, false],
    ['a negative price', undefined, -1, false],
    ['a price that is no number', 100, NaN, false],
  ])('acceptTrade: %s', (_name, ref, price, ok) => {
    expect(acceptTrade(ref, price)).toBe(ok);
  });

  it.each<[string, Candle[], Candle, boolean]>([
    ['a bar like the last', hist, bar(300, 12.5), true],
    ['a bad high', hist, bar(300, 12, { high: 48.1 }), false],
    ['a bad low', hist, bar(300, 12, { low: 2.9 }), false],
    ['a bad close', hist, bar(300, 60), false],
    ['no bars yet: nothing to test against', [], bar(300, 60), true],
    ['a non-positive close', [], bar(300, 0), false],
  ])('acceptLiveBar: %s', (_name, bars, b, ok) => {
    expect(acceptLiveBar(bars, b)).toBe(ok);
    // The gate and the merge agree: what the gate refuses the merge leaves out.
    if (!ok && bars.length > 0) expect(mergeLiveBar(bars, b).bars).toBe(bars);
  });

  it('leaves an empty list alone', () => {
    const empty: Candle[] = [];
    expect(mergeLiveBar(empty, bar(60, 1))).toEqual({ bars: empty, backfilled: false });
    expect(mergeLiveBar(empty, bar(60, 1)).bars).toBe(empty);
  });
});

describe('appendNewerBars', () => {
  const h = [bar(60, 10), bar(120, 11)];
  it.each<[string, Candle[], Candle[], Candle[]]>([
    ['empty history takes the other', [], h, h],
    ['empty other keeps the history', h, [], h],
    ['newer bars follow in order', h, [bar(120, 99), bar(180, 12), bar(240, 13)], [...h, bar(180, 12), bar(240, 13)]],
    ['nothing newer', h, [bar(60, 10)], h],
    ['a bad first newer bar drops them all', h, [bar(180, 100), bar(240, 11)], h],
  ])('%s', (_n, history, other, want) => {
    expect(appendNewerBars(history, other)).toEqual(want);
  });
});
