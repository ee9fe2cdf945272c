// Whether the first-run data onboarding is done ("1" once completed or skipped). Kept
// apart from the card so the main view can check it without loading the card.
import { readText, writeText } from '../kit/persist';

export const ONBOARDED_KEY = 'lodestone.dataOnboarded';

export const isDataOnboarded = (): boolean => readText(ONBOARDED_KEY) === '1';
export const markDataOnboarded = (): void => {
  writeText(ONBOARDED_KEY, '1');
};
