// What lies over a chart's price pane on the page (the header, the quick-trade box, the
// legend: elements marked data-keepout), in the pane's own pixels. A mark's words drawn on the
// canvas under one of them cannot be read, so its figure rule asks here and writes them
// elsewhere. Each chart view names the areas of its own chart.
import type { Chart } from 'klinecharts';

export interface Area {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const providers = new WeakMap<Chart, () => Area[]>();

/** Names what covers `chart`'s price pane; answers the undo. */
export function setCovered(chart: Chart, areas: () => Area[]): () => void {
  providers.set(chart, areas);
  return () => {
    if (providers.get(chart) === areas) providers.delete(chart);
  };
}

/** What covers `chart`'s price pane now; nothing where no view named it. */
export function coveredAreas(chart: Chart | null | undefined): Area[] {
  const f = chart ? providers.get(chart) : undefined;
  if (!f) return [];
  try {
    return f();
  } catch {
    return [];
  }
}

/**
 * The page's keep-out elements over `surface` (the chart's element), moved into the pixels of
 * a pane whose top left lies at `origin` within it.
 */
export function keepoutsOn(surface: HTMLElement, origin: { left: number; top: number }): Area[] {
  const s = surface.getBoundingClientRect();
  return [...document.querySelectorAll('[data-keepout]')].flatMap((k) => {
    const r = k.getBoundingClientRect();
    if (r.width === 0 || r.right <= s.left || r.left >= s.right || r.bottom <= s.top || r.top >= s.bottom) return [];
    const left = s.left + origin.left;
    const top = s.top + origin.top;
    return [{ left: r.left - left, top: r.top - top, right: r.right - left, bottom: r.bottom - top }];
  });
}
