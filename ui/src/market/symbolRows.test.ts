import { describe, expect, it } from 'vitest';
import { findInstrument, searchInstruments, stockInstrument, type Instrument } from './instruments';
import { hitInstrument, searchRows } from './symbolRows';

const hit = (symbol: string, name = `${symbol} Inc.`, kind = 'Stock') => hitInstrument({ symbol, name, kind });
const syms = (rows: Instrument[]) => rows.map((r) => r.symbol);

describe('search rows', () => {
  it('maps a backend hit to a stock instrument', () => {
    expect(hit('SPY', 'SPDR S&P 500', 'ETF')).toEqual({
      symbol: 'SPY',
      name: 'SPDR S&P 500',
      dbSymbol: 'stock:SPY',
      group: 'ETF',
      tick: 0.01,
      pv: 1,
      unit: 'share',
    });
  });

  it.each<[string, Instrument[], Instrument[], string[]]>([
    ['catalogue only', [findInstrument('CL') as Instrument], [], ['CL']],
    [
      'a catalogue ticker also returned by the backend stays in its catalogue form and place',
      [findInstrument('AAPL') as Instrument],
      [hit('AAPL', 'Apple backend'), hit('AAPB')],
      ['AAPL', 'AAPB'],
    ],
    [
      'a backend row comes before the made-on-the-spot stock',
      [stockInstrument('ZZZQ')],
      [hit('ZZZQ', 'Zed Corp')],
      ['ZZZQ'],
    ],
  ])('%s', (_n, local, remote, want) => {
    const rows = searchRows(local, remote);
    expect(syms(rows)).toEqual(want);
  });

  it('keeps the backend name for a ticker outside the catalogue', () => {
    const rows = searchRows([stockInstrument('ZZZQ')], [hit('ZZZQ', 'Zed Corp', 'ETF')]);
    expect(rows[0]).toMatchObject({ name: 'Zed Corp', group: 'ETF' });
  });

  it('shows at most 12 rows, the descriptive catalogue matches first', () => {
    const local = searchInstruments('e').slice(0, 8);
    expect(local).toHaveLength(8);
    const remote = Array.from({ length: 12 }, (_, i) => hit(`R${String.fromCharCode(65 + i)}`));
    const rows = searchRows(local, remote);
    expect(rows).toHaveLength(12);
    const descriptive = local.filter((i) => i.name !== i.symbol);
    expect(syms(rows.slice(0, descriptive.length))).toEqual(syms(descriptive));
  });
});
