// The main view's root: the first-run data onboarding until it is done, then the shell.
import { useCallback, useState } from 'react';
import { Slot } from '../kit/Slot';
import { views } from './panels';
import { isDataOnboarded } from '../settings/onboarding';
import { Shell } from './Shell';

const { DataOnboardingCard } = views;
export { ONBOARDED_KEY, isDataOnboarded } from '../settings/onboarding';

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
