import { describe, expect, it } from 'vitest';
import { chartWindowTitle } from '../../chart/detach';
import { detachedInstrument } from './DetachedChart';

describe('detachedInstrument', () => {
  it.each([
    ['?view=chart&symbol=ES', 'ES', 'ES.v.0'],
    ['?view=chart&symbol=es', 'ES', 'ES.v.0'],
    ['?view=chart&symbol=NVDA', 'NVDA', 'stock:NVDA'],
    ['?view=chart&symbol=TOOLONG', 'CL', 'CL.v.0'],
    ['?view=chart&symbol=%3Cscript%3E', 'CL', 'CL.v.0'],
    ['?view=chart', 'CL', 'CL.v.0'],
  ])('%s → %s', (search, symbol, db) => {
    const i = detachedInstrument(search);
    expect(i.symbol).toBe(symbol);
    expect(i.dbSymbol).toBe(db);
  });

  it('titles the window with the symbol and name', () => {
    expect(chartWindowTitle({ symbol: 'CL', name: 'Crude Oil (WTI)' })).toBe('CL · Crude Oil (WTI)');
  });
});
