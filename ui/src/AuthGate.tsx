// The main view's root: the first-run data onboarding until it is done, then the shell.
import { lazy, useCallback, useState } from 'react';
import { Slot } from './modules';
import { isDataOnboarded } from './onboarding';
import { Shell } from './Shell';

const DataOnboardingCard = lazy(() => import('./DataOnboardingCard'));
export { ONBOARDED_KEY, isDataOnboarded } from './onboarding';

export default function AuthGate() {
  const [onboarded, setOnboarded] = useState(isDataOnboarded);
  const done = useCallback(() => setOnboarded(true), []);
  if (!onboarded)
    return (
      <Slot fallback={null}>
        <DataOnboardingCard onDone={done} />
      </Slot>
    );
  return <Shell />;
}
