// Simulated commissions: futures per contract, crypto in basis points of the notional
// (makers pay less), stocks nothing. Off entirely when the paper-fees setting is off.

import { findInstrument, symbolPrefix } from '../../market/instruments';
import { paperFeesOn } from '../paperSettings';
import { isNum } from './basics';
import type { Liquidity } from './types';

/** Simulated commission of one fill, in dollars. */
export function feeFor(symbol: string, qty: number, price: number, liquidity: Liquidity = 'taker'): number {
  if (!paperFeesOn()) return 0;
  const inst = findInstrument(symbol);
  const cls = symbolPrefix(inst ? inst.dbSymbol : symbol).toLowerCase();
  if (cls === 'stock') return 0;
  if (cls === 'crypto' || cls === 'kraken' || cls === 'tt') {
    const bps = liquidity === 'maker' ? 2 : 5;
    return (Math.abs(qty) * price * bps) / 10_000;
  }
  const pv = inst && isNum(inst.pv) ? inst.pv : 1;
  return Math.abs(qty) * (pv <= 5 ? 0.85 : 2.5);
}
