// The few interface settings that the paper broker and the risk check read. They read the
// stored settings object afresh at each use (whatever any window stored last); the settings
// store may plug in its own reader with setSettingsReader.

import { type SettingsBag, SETTINGS_KEY, setSettingsSource, settingsBag } from '../settings/settingsSource';

export type { SettingsBag };
export { SETTINGS_KEY };
export const DEFAULT_PAPER_BALANCE = 100_000;

/** Replaces the settings reader; null puts back the reader of the stored settings object. */
export const setSettingsReader = setSettingsSource;

export const readSettings = settingsBag;

/** A setting as a finite number, or undefined when absent, empty or not a number. */
export function numberSetting(s: SettingsBag, key: string): number | undefined {
  const v = s[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v === 'string' && v.trim() === '') return undefined;
  const n = typeof v === 'number' ? v : Number(String(v).replace(/[$,\s]/g, ''));
  return Number.isFinite(n) ? n : undefined;
}

/** Start balance of a new paper account: the setting when finite and positive, else 100,000. */
export function paperBalance(s: SettingsBag = readSettings()): number {
  const n = numberSetting(s, 'paperBalance');
  return n !== undefined && n > 0 ? n : DEFAULT_PAPER_BALANCE;
}

/** Simulated commissions, on unless the setting is explicitly off. */
export function paperFeesOn(s: SettingsBag = readSettings()): boolean {
  const v = s.paperFees;
  return !(v === false || v === 0 || v === 'false' || v === '0' || v === 'no');
}
