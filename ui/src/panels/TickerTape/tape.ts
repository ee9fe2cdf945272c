// The tape's timing: one cycle moves the doubled track by half its width, one item at a time.

/** Seconds per cycle of the scrolling tape. */
export function tapeCycleSeconds(items: number): number {
  return Math.max(20, 4 * items);
}

/**
 * Milliseconds the scrolling tape rests on each item before it steps to the next: a cycle
 * passes every item once. It steps rather than glides: a track repainted on every frame kept
 * the window's processes busy while the trader did nothing.
 */
export function tapeDwellMs(items: number): number {
  return items > 0 ? (tapeCycleSeconds(items) * 1000) / items : 0;
}
