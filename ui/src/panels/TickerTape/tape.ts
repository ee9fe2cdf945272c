// The tape's timing: one cycle moves the doubled track by half its width.

/** Seconds per cycle of the scrolling tape. */
export function tapeCycleSeconds(items: number): number {
  return Math.max(20, 4 * items);
}
