// Placeholder: the first-run data onboarding card. Until it is written nothing is asked on
// first run: the placeholder reports completion at once (without storing it), so the
// application shell shows. The real module replaces this file and keeps its default
// export and props.
import { useEffect } from 'react';

export interface DataOnboardingCardProps {
  onDone: () => void;
}

export default function DataOnboardingCard({ onDone }: DataOnboardingCardProps) {
  useEffect(() => onDone(), [onDone]);
  return null;
}
