// The "Getting started" boxes of the chart's order-flow views, and the one that tells,
// where the trader draws, that drawings are not kept. The boxes belong to the application
// frame, which registers how to draw one; until it does, none shows.
import type { ReactNode } from 'react';

export type ChartTipName = 'footprint' | 'heat' | 'absorb' | 'drawings';

let render: ((name: ChartTipName) => ReactNode) | null = null;

export function setChartTipRenderer(fn: ((name: ChartTipName) => ReactNode) | null): void {
  render = fn;
}

export function chartTip(name: ChartTipName): ReactNode {
  return render ? render(name) : null;
}
