// A tastytrade quote as the chart's inside-market lines read it: only usable quotes, bid
// above 0 and ask above bid. (Kraken products take theirs from the book: chart/marks.)

export interface Quote {
  bid: number;
  ask: number;
}

const usable = (bid: number, ask: number) => bid > 0 && ask > bid && Number.isFinite(ask);

/** A "tasty-quote" payload for the symbol as a usable quote, else null. */
export function quoteFor(payload: unknown, dbSymbol: string): Quote | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as { symbol?: unknown; bid?: unknown; ask?: unknown };
  if (p.symbol !== dbSymbol || typeof p.bid !== 'number' || typeof p.ask !== 'number') return null;
  return usable(p.bid, p.ask) ? { bid: p.bid, ask: p.ask } : null;
}
