// The symbol search box's rows: the catalogue's descriptive matches first, then the
// backend's stock and fund hits, then the rest of the catalogue matches, each symbol once.
import type { Instrument } from './instruments';

export const MAX_ROWS = 12;
/** The backend refuses longer queries; the box never sends one. */
export const MAX_QUERY_BYTES = 64;

export interface SymHit {
  symbol: string;
  name: string;
  kind: string;
}

export function hitInstrument(h: SymHit): Instrument {
  return {
    symbol: h.symbol,
    name: h.name,
    dbSymbol: `stock:${h.symbol}`,
    group: h.kind,
    tick: 0.01,
    pv: 1,
    unit: 'share',
  };
}

export function searchRows(local: readonly Instrument[], remote: readonly Instrument[]): Instrument[] {
  const out: Instrument[] = [];
  const seen = new Set<string>();
  const add = (i: Instrument) => {
    if (seen.has(i.symbol)) return;
    seen.add(i.symbol);
    out.push(i);
  };
  for (const i of local) if (i.name !== i.symbol) add(i);
  for (const i of remote) add(i);
  for (const i of local) add(i);
  return out.slice(0, MAX_ROWS);
}

export function queryBytes(q: string): number {
  return new TextEncoder().encode(q).length;
}
