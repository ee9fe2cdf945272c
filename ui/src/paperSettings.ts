// The few interface settings that the paper broker and the risk check read. They read the
// stored settings object afresh at each use (whatever any window stored last); the settings
// store may plug in its own reader with setSettingsReader.

export type SettingsBag = Record<string, unknown>;

export const SETTINGS_KEY = 'lodestone.settings';
export const DEFAULT_PAPER_BALANCE = 100_000;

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

export function setSettingsReader(fn: (() => SettingsBag) | null): void {
  reader = fn ?? storedSettings;
}

export function readSettings(): SettingsBag {
  try {
    return reader() ?? {};
  } catch {
    return {};
  }
}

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
