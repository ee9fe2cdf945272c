// Money texts shared by the order panels.

/** "+$1,234" / "-$56": signed whole dollars with the locale's grouping. */
export function signedWhole(v: number): string {
  const n = Math.round(Math.abs(v));
  return `${v < 0 && n !== 0 ? '-' : '+'}$${n.toLocaleString()}`;
}
