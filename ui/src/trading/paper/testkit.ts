// The harness the paper broker's tests share: a clean local storage, the settings and clock
// each test file controls, the notices posted meanwhile, and account managers that are
// disposed after each test.

import { afterEach, beforeEach, vi } from 'vitest';
import { onNotify } from '../../alerts/notify';
import { setSettingsReader, type SettingsBag } from '../paperSettings';
import { PaperAccounts, type PaperAccountsOptions } from './manager';
import { ACCOUNTS_KEY } from './storage';

/**
 * A CL session that lost $25 on $35 of fees (with fees on): seven round turns of one
 * contract, +$20 and −$10 gross on the first two, flat on the other five.
 */
export function lostOnFees(m: Pick<PaperAccounts, 'trade'>): void {
  const roundTurn = (entry: number, exit: number) => {
    m.trade('CL', 'buy', 1, entry);
    m.trade('CL', 'sell', 1, exit);
  };
  roundTurn(100, 100.02);
  roundTurn(100, 99.99);
  for (let i = 0; i < 5; i++) roundTurn(100, 100);
}

export const DAY1 = new Date(2026, 11, 5, 10, 0).getTime();
export const DAY2 = new Date(2026, 11, 6, 0, 0, 1).getTime();

/** Registers the per-test set-up; settings and clock are read through on every use. */
export function setUpBrokerHarness(settings: () => SettingsBag, clock: () => number) {
  const notices: [string, string][] = [];
  const made: PaperAccounts[] = [];
  let stopNotices: () => void = () => {};

  beforeEach(() => {
    localStorage.clear();
    setSettingsReader(() => settings());
    notices.length = 0;
    stopNotices = onNotify((t, x) => notices.push([t, x]));
  });

  afterEach(() => {
    for (const m of made.splice(0)) m.dispose();
    stopNotices();
    setSettingsReader(null);
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  function mk(opts: PaperAccountsOptions = {}): PaperAccounts {
    const m = new PaperAccounts({ now: () => clock(), ...opts });
    made.push(m);
    return m;
  }

  const stored = () => JSON.parse(localStorage.getItem(ACCOUNTS_KEY) ?? 'null');

  return { notices, mk, stored };
}
