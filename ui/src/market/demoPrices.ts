// Symbols whose chart shows generated demo bars although the symbol has a real source (the
// source refused or stalled). Demo bars are a picture: their prices are made up, so no order
// may be priced or filled from them. A symbol leaves this list when its source's bars or a
// live trade arrive, or when no chart shows its demo bars any more.

type Listener = () => void;

// symbol -> the charts (their data objects) showing its demo bars, with why.
const holders = new Map<string, Map<object, string>>();
const listeners = new Set<Listener>();

function changed(): void {
  for (const l of [...listeners]) {
    try {
      l();
    } catch {
      // a listener's failure is its own
    }
  }
}

/** The chart `owner` shows demo bars of `symbol` in place of its real source's; `why` says so. */
export function holdDemoPrice(symbol: string, owner: object, why: string): void {
  let m = holders.get(symbol);
  if (!m) holders.set(symbol, (m = new Map()));
  const before = m.get(owner);
  m.set(owner, why);
  if (before !== why) changed();
}

/** The chart `owner` no longer shows demo bars of `symbol` (its source answered, or it went). */
export function releaseDemoPrice(symbol: string, owner: object): void {
  const m = holders.get(symbol);
  if (!m?.delete(owner)) return;
  if (m.size === 0) holders.delete(symbol);
  changed();
}

/** A real price of the symbol arrived (its source's bars or a live trade): no chart's demo bars stand for it now. */
export function realPriceCame(symbol: string): void {
  if (holders.delete(symbol)) changed();
}

/**
 * Why the symbol has no price to trade at: its chart shows demo bars while its real source
 * does not serve. Undefined when its prices are real (or no chart shows it).
 */
export function demoPriceReason(symbol: string): string | undefined {
  const m = holders.get(symbol);
  if (!m) return undefined;
  for (const why of m.values()) return why;
  return undefined;
}

/** Told whenever a symbol starts or stops being priced from demo bars. */
export function subscribeDemoPrices(l: Listener): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

/** The text for a chart of `symbol` drawing demo bars while `source` does not serve it. */
export function demoPriceText(symbol: string, sourceLabel: string): string {
  return `the chart shows demo bars until ${sourceLabel} serves ${symbol}; demo prices are never traded`;
}

/** What an order panel shows in place of its prices: "No price to trade at: …". */
export function noPriceLine(why: string): string {
  return `No price to trade at: ${why}.`;
}

/** The notice of an order refused for want of a real price: "No price to trade CL at: …". */
export function noRealPriceText(symbol: string, why: string): string {
  return `No price to trade ${symbol} at: ${why}.`;
}

/** Forgets every symbol; for tests. */
export function resetDemoPricesForTests(): void {
  holders.clear();
}
