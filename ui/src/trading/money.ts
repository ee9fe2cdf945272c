// Money texts shared by the order panels.

/** "+$1,234" / "-$56": signed whole dollars with the locale's grouping. */
export function signedWhole(v: number): string {
  const n = Math.round(Math.abs(v));
  return `${v < 0 && n !== 0 ? '-' : '+'}$${n.toLocaleString()}`;
}

const usd2 = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});
const usd0 = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  minimumFractionDigits: 0,
  maximumFractionDigits: 0,
});

/** "$1,234.50" / "-$56.00": US dollars with cents, the minus before the dollar sign. */
export const dollars = (v: number): string => usd2.format(v);
/** "$1,235": whole US dollars. */
export const wholeDollars = (v: number): string => usd0.format(v);
/** "+$12.50" when not negative, "-$3.00" below zero. */
export const plusDollars = (v: number): string => (v >= 0 ? '+' : '') + usd2.format(v);
/** " up" above zero, " down" below, nothing at zero: the suffix of a signed figure's class. */
export const toneClass = (v: number): string => (v > 0 ? ' up' : v < 0 ? ' down' : '');
