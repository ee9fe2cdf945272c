// "Clear all drawings" removes every overlay of a chart, the program's own included. Each
// owner of program overlays (profiles, bid and ask lines, alert lines, script drawings,
// event marks) listens here for its chart and draws its overlays again at once.
import type { Chart } from 'klinecharts';
import { createNotifier, type ChangeNotifier } from '../../settings/store';

const notifiers = new WeakMap<Chart, ChangeNotifier<void>>();

function notifier(chart: Chart): ChangeNotifier<void> {
  let n = notifiers.get(chart);
  if (!n) {
    n = createNotifier<void>();
    notifiers.set(chart, n);
  }
  return n;
}

/** Runs `redraw` after each clear of `chart`; returns the unsubscribe. */
export const onDrawingsCleared = (chart: Chart, redraw: () => void): (() => void) => notifier(chart).subscribe(redraw);

/** Removes every overlay of the chart and tells the owners to draw theirs again. */
export function clearAllDrawings(chart: Chart): void {
  try {
    chart.removeOverlay();
  } catch {
    // nothing left to remove
  }
  notifier(chart).emit();
}
