import { beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS, resetSettingsForTests, SETTINGS_KEY, updateSettings } from '../settings/store';
import { DEFAULT_PAPER_BALANCE, paperBalance, paperFeesOn, readSettings } from './paperSettings';

beforeEach(() => {
  localStorage.clear();
  resetSettingsForTests();
});

describe('paper settings', () => {
  it('reads through the settings store once it is loaded', () => {
    updateSettings({ paperBalance: '25000' });
    expect(readSettings().paperBalance).toBe('25000');
    expect(paperBalance()).toBe(25_000);
  });

  it('sees what another window stored, patched by this one', () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ ...DEFAULT_SETTINGS, activeBroker: 'rithmic' }));
    updateSettings({ paperFees: false });
    expect(readSettings().activeBroker).toBe('rithmic');
    expect(paperFeesOn()).toBe(false);
  });

  it('falls back to the default balance and fees on', () => {
    expect(paperBalance({})).toBe(DEFAULT_PAPER_BALANCE);
    expect(paperBalance({ paperBalance: '-5' })).toBe(DEFAULT_PAPER_BALANCE);
    expect(paperBalance({ paperBalance: '$50,000' })).toBe(50_000);
    expect(paperFeesOn({})).toBe(true);
    expect(paperFeesOn({ paperFees: 'no' })).toBe(false);
  });
});
