// The inside market as the venues quote it, through lookups the brokers' wiring sets: the
// tastytrade quote cache, the Rithmic session's quote or book, and the tracked Kraken book.
import type { BookSnapshot } from './instruments';

type QuoteLookup = (dbSymbol: string) => { bid: number; ask: number } | undefined;
type KrakenBookLookup = (dbSymbol: string) => BookSnapshot | undefined;
let quoteLookup: QuoteLookup = () => undefined;
let krakenBookLookup: KrakenBookLookup = () => undefined;

/** The tastytrade quote cache's lookup: a bid and ask seen in the last 15 s, else nothing. */
export function setTastyQuoteLookup(fn: QuoteLookup | null): void {
  quoteLookup = fn ?? (() => undefined);
}

/** The tastytrade quote of a symbol when one arrived within the last 15 s. */
export function tastyQuote(dbSymbol: string): { bid: number; ask: number } | undefined {
  try {
    return quoteLookup(dbSymbol);
  } catch {
    return undefined;
  }
}

let rithmicQuoteLookup: QuoteLookup = () => undefined;

/** The Rithmic inside market of a symbol whose chart runs on Rithmic: its fresh quote, else its fresh book. */
export function setRithmicQuoteLookup(fn: QuoteLookup | null): void {
  rithmicQuoteLookup = fn ?? (() => undefined);
}

/**
 * The inside market as the symbol's own venue quotes it now: Rithmic's quote or book while
 * a Rithmic session streams the symbol, else the tastytrade quote; nothing when neither is fresh.
 */
export function venueQuote(dbSymbol: string): { bid: number; ask: number } | undefined {
  return safe(() => rithmicQuoteLookup(dbSymbol)) ?? tastyQuote(dbSymbol);
}

/** The latest Kraken book of the product the interface tracks, if one arrived and matches. */
export function setKrakenBookLookup(fn: KrakenBookLookup | null): void {
  krakenBookLookup = fn ?? (() => undefined);
}

/** The tracked Kraken book of `dbSymbol`, when one arrived and matches. */
export const krakenBook = (dbSymbol: string): BookSnapshot | undefined => safe(() => krakenBookLookup(dbSymbol));

export function safe<T>(fn: () => T): T | undefined {
  try {
    return fn();
  } catch {
    return undefined;
  }
}

/** Forgets every lookup; for tests. */
export function resetQuoteLookupsForTests(): void {
  quoteLookup = () => undefined;
  rithmicQuoteLookup = () => undefined;
  krakenBookLookup = () => undefined;
}
