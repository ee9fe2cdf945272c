// The chart library reports its visible range after every data update, whether the range
// moved or not; a view that lays itself out around the plot acts only when it really moved.

/** Wraps `fn` into a visible-range listener that calls it only for a range other than the last. */
export function whenRangeMoves(fn: () => void): (range?: unknown) => void {
  let last: string | null = null;
  return (range) => {
    const r = range as { from?: number; to?: number; realFrom?: number; realTo?: number } | undefined;
    const key = r ? `${r.from}|${r.to}|${r.realFrom}|${r.realTo}` : null;
    if (key !== null && key === last) return;
    last = key;
    fn();
  };
}
