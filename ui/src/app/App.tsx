// View routing: every window loads the same page, and its `view` query parameter picks
// what it shows.
import { StrictMode, type ReactElement } from 'react';
import { RootBoundary } from './ErrorBoundary';
import { mirrorStarted, restoreFromBackup, startBackupMirror } from './backup';
import { PANELS } from './panels';

export type View = 'main' | 'chart' | 'editor';

/** The `view` query parameter picks the view: "chart", "editor", anything else the main view. */
export function viewOf(search: string): View {
  const v = new URLSearchParams(search).get('view');
  return v === 'chart' || v === 'editor' ? v : 'main';
}

// The order router reaches the paper accounts, which load (and may store) their state on
// first use: that waits until a wiped store has been restored from the backup. Should it
// fail, orders stay with the paper broker (no brokerage is reachable) and the view still opens.
async function routeOrders(): Promise<void> {
  try {
    const { installOrderRouting } = await import('./orderRouting');
    installOrderRouting();
    const { installKrakenWiring } = await import('./krakenWiring');
    installKrakenWiring();
    const { installRithmicWiring } = await import('./rithmicWiring');
    installRithmicWiring();
    const { installTastyQuotes } = await import('./tastyWiring');
    installTastyQuotes();
    const { installChartTips } = await import('./chartTips');
    installChartTips();
  } catch (e) {
    console.error('order routing could not start; orders stay on paper', e);
  }
}

/**
 * Loads the chosen view's module (with its style sheets) and answers the element to
 * render. A module that cannot be loaded rejects, which ends in the boot-failure block.
 */
export async function loadView(view: View): Promise<ReactElement> {
  if (view === 'editor') {
    const { default: DetachedEditor } = await PANELS.DetachedEditor.load();
    return (
      <RootBoundary>
        <DetachedEditor />
      </RootBoundary>
    );
  }
  if (view === 'chart') {
    await routeOrders();
    const { default: DetachedChart } = await PANELS.DetachedChart.load();
    return (
      <RootBoundary>
        <DetachedChart />
      </RootBoundary>
    );
  }
  try {
    await restoreFromBackup();
    if (!mirrorStarted()) startBackupMirror();
  } catch (e) {
    console.error('config: recovery/mirror failed, starting anyway', e);
  }
  await routeOrders();
  try {
    const { installTastyShell } = await import('./tastyWiring');
    installTastyShell();
  } catch (e) {
    console.error('tastytrade wiring could not start', e);
  }
  const { default: AuthGate } = await import('./AuthGate');
  return (
    <StrictMode>
      <RootBoundary>
        <AuthGate />
      </RootBoundary>
    </StrictMode>
  );
}
