// The main view's root: the first-run data onboarding until it is done, then the shell.
import { useCallback, useState } from 'react';
import { Slot } from '../kit/Slot';
import { views } from './panels';
import { readText, writeText } from '../kit/persist';
import { isDataOnboarded } from '../settings/onboarding';
import { ACTIVE_KEY, GRID_KEY } from '../panels/ChartGrid/grid';
import { Shell } from './Shell';

/** The stock a newcomer who just connected a Polygon key lands on: its bars are real. */
export const FIRST_STOCK = 'SPY';

/**
 * A newcomer who connected a Polygon key starts on a stock rather than on the default
 * futures chart, which that key cannot serve (demo bars, no price to trade). A workspace
 * that already holds a chart (a restored backup) is left as it is.
 */
export function startOnStock(store: { read(k: string): string | null; write(k: string, v: string): unknown }): void {
  if (store.read(GRID_KEY) !== null || store.read(ACTIVE_KEY) !== null) return;
  store.write(ACTIVE_KEY, FIRST_STOCK);
}

const { DataOnboardingCard } = views;
export { ONBOARDED_KEY, isDataOnboarded } from '../settings/onboarding';

export default function AuthGate() {
  const [onboarded, setOnboarded] = useState(isDataOnboarded);
  const done = useCallback((how: { polygon: boolean }) => {
    if (how.polygon) startOnStock({ read: readText, write: writeText });
    setOnboarded(true);
  }, []);
  if (!onboarded)
    return (
      <Slot fallback={null}>
        <DataOnboardingCard onDone={done} />
      </Slot>
    );
  return <Shell />;
}
