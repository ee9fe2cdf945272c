// Contract months of futures: which of several months of one root expires first. A root
// held in several months is shown as several positions; where one position must stand for
// the root (the root's chart), it is the nearest month's.

const MONTHS = 'FGHJKMNQUVXZ';
const DATED = /^\/?[A-Z0-9]{1,4}?([FGHJKMNQUVXZ])(\d{1,2})$/;

/**
 * Months from year 0 to a dated contract's expiry month (ESZ5, /ESH26); a one-digit year is
 * the year nearest `now` that ends in it. Infinity for a symbol that names no month.
 */
export function expiryOrder(contract: string, now: Date): number {
  const m = DATED.exec(contract);
  if (!m) return Infinity;
  const digits = m[2];
  let year = Number(digits);
  if (digits.length === 2) year += 2000;
  else {
    const from = now.getUTCFullYear() - 5;
    year += from - (from % 10);
    if (year < from) year += 10;
  }
  return year * 12 + MONTHS.indexOf(m[1]);
}

/** The contracts nearest expiry first. */
export const nearestFirst = (contracts: readonly string[], now: Date): string[] =>
  [...contracts].sort((x, y) => expiryOrder(x, now) - expiryOrder(y, now));
