import { afterEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_INSTRUMENT,
  INSTRUMENTS,
  assetClass,
  findInstrument,
  pointValue,
  quantityUnit,
  setExtraInstruments,
} from './instruments';

afterEach(() => setExtraInstruments([]));

describe('instrument catalogue', () => {
  it('holds the 50 catalogue entries with unique symbols and CL as the default', () => {
    expect(INSTRUMENTS).toHaveLength(50);
    expect(new Set(INSTRUMENTS.map((i) => i.symbol)).size).toBe(50);
    expect(DEFAULT_INSTRUMENT).toMatchObject({ symbol: 'CL', dbSymbol: 'CL.v.0', pv: 1000, tick: 0.01 });
  });

  it.each([
    ['es', { symbol: 'ES', dbSymbol: 'ES.v.0', pv: 50 }],
    ['pltr', { symbol: 'PLTR', name: 'PLTR', dbSymbol: 'stock:PLTR', group: 'Stock', tick: 0.01, pv: 1, unit: 'share' }],
    ['eurusd', { dbSymbol: 'fx:EURUSD', unit: 'lot', step: 0.01 }],
    ['pf_xbtusd', { dbSymbol: 'kraken:PF_XBTUSD', unit: 'contract', step: 0.0001 }],
  ])('finds %s', (text, want) => {
    expect(findInstrument(text)).toMatchObject(want);
  });

  it.each(['PLTR1', 'TOOLONG', '', 'kraken:PF_FOO'])('finds nothing for %j', (text) => {
    expect(findInstrument(text)).toBeUndefined();
  });

  it('searches broker-added instruments after the catalogue, in any letter case', () => {
    setExtraInstruments([{ symbol: 'BTC/USD', name: 'Bitcoin', dbSymbol: 'tt:BTC/USD', group: 'Crypto', tick: 0.01, pv: 1 }]);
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
