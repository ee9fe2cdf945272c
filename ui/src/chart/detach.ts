// Opening a chart in a window of its own. The label names the symbol the window was opened
// with; when that window exists the shell brings it forward, and it is told which symbol to
// show, since its user may have switched it to another since.
import { chartLabel, emit, openWindow, shellOp } from '../bridge/bridge';
import type { Instrument } from '../market/instruments';

/** Sent to every window when an existing detached window is brought forward for a symbol. */
export const CHART_SHOW = 'chart:show';
/** Sent when a detached window is asked to close. */
export const CHART_CLOSING = 'chart:closing';

export interface ChartShow {
  label: string;
  symbol: string;
}

export function chartWindowTitle(inst: Pick<Instrument, 'symbol' | 'name'>): string {
  return `${inst.symbol} · ${inst.name}`;
}

export async function detachChart(inst: Instrument): Promise<void> {
  const label = chartLabel(inst.symbol);
  let answer: unknown;
  try {
    answer = await openWindow({
      label,
      query: `view=chart&symbol=${encodeURIComponent(inst.symbol)}`,
      title: chartWindowTitle(inst),
      width: 1100,
      height: 720,
      decorations: true,
    });
  } catch {
    // Not created: an existing window of that label is brought forward, if there is one.
    await shellOp('focusWindow', { label }).catch(() => undefined);
    answer = { created: false };
  }
  if ((answer as { created?: unknown } | null)?.created === false) {
    const show: ChartShow = { label, symbol: inst.symbol };
    await emit(CHART_SHOW, show).catch(() => undefined);
  }
}
