// Where non-React modules (paper broker, risk check, market data) read the interface
// settings: the stored settings object, read afresh at each use, until the settings store
// plugs in its own reader so that every module sees the same values.

export type SettingsBag = Record<string, unknown>;

export const SETTINGS_KEY = 'lodestone.settings';

function storedSettings(): SettingsBag {
  try {
    const text = globalThis.localStorage?.getItem(SETTINGS_KEY);
    if (!text) return {};
    const v: unknown = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as SettingsBag) : {};
  } catch {
    return {};
  }
}

let reader: () => SettingsBag = storedSettings;

/** Replaces the settings reader; null puts back the reader of the stored settings object. */
export function setSettingsSource(fn: (() => SettingsBag) | null): void {
  reader = fn ?? storedSettings;
}

/** The current settings; a failing reader counts as no settings. */
export function settingsBag(): SettingsBag {
  try {
    return reader() ?? {};
  } catch {
    return {};
  }
}
