// The interface settings that the market-data modules read: the active broker (which picks
// a symbol's live source) and the data rate (how often live views repaint). They are read
// afresh at each use from the stored settings object; the settings store plugs in its own
// reader with setMarketSettingsReader so that unsaved edits count too.

import { type SettingsBag, SETTINGS_KEY, setSettingsSource, settingsBag } from '../settings/settingsSource';
import { inLiveFrame, type LiveLane } from '../settings/liveFrame';

export type { SettingsBag };
export { SETTINGS_KEY };

/** Replaces the settings reader; null puts back the reader of the stored settings object. */
export const setMarketSettingsReader = setSettingsSource;

const settings = settingsBag;

function textSetting(key: string, fallback: string): string {
  const v = settings()[key];
  return typeof v === 'string' && v !== '' ? v : fallback;
}

/** "paper" (the default), "rithmic", "alpaca" or "tastytrade". */
export function activeBroker(): string {
  return textSetting('activeBroker', 'paper');
}

/** "fast" (the default), "normal" or "slow". */
export function dataRate(): string {
  return textSetting('dataRate', 'fast');
}

/**
 * Wraps `fn` in a trigger that schedules one call unless one is already pending, in the
 * window's next live frame (see liveFrame): at most every 100 ms on an animation frame for
 * the rate "fast" (and any unknown value), after 200 ms for "normal", after 600 ms for
 * "slow". A burst of triggers thus costs one call.
 */
export function dataRateThrottle(fn: () => void, lane?: LiveLane): () => void {
  return () => inLiveFrame(fn, lane);
}
