// @vitest-environment jsdom
// Storage: seeding, backup and quarantine, and the backup offer.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import { ACCOUNTS_KEY, BACKUP_KEY, CORRUPT_KEY } from './storage';
import { DAY1, setUpBrokerHarness } from './testkit';

let settings: SettingsBag = {};
let clock = 0;
beforeEach(() => {
  clock = DAY1;
  settings = { paperFees: false };
});
const { mk, stored } = setUpBrokerHarness(
  () => settings,
  () => clock,
);

describe('storage', () => {
  it('seeds one "Paper" account, stored only at the first change', () => {
    settings = { paperBalance: '75000' };
    const m = mk();
    expect(m.activeMeta()).toMatchObject({ name: 'Paper', rules: { startBalance: 75000 }, copy: true });
    expect(localStorage.getItem(ACCOUNTS_KEY)).toBeNull();
    m.setCopyMode(true);
    expect(stored()).toMatchObject({ copyMode: true, metas: [{ name: 'Paper' }] });
    expect(localStorage.getItem(BACKUP_KEY)).toBeNull();
    m.trade('ES', 'buy', 1, 100);
    expect(localStorage.getItem(BACKUP_KEY)).toBe(localStorage.getItem(ACCOUNTS_KEY));
  });

  it('recovers from a corrupt primary through the backup, quarantining the bad text', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const m = mk();
    m.trade('ES', 'buy', 2, 100);
    const id = m.getActiveId();
    localStorage.setItem(ACCOUNTS_KEY, '{"rev":9,"metas":[');
    const r = mk();
    expect(r.getActiveId()).toBe(id);
    expect(r.active().position('ES').qty).toBe(2);
    expect(warn).toHaveBeenCalledWith('accounts: primary store unreadable — recovered from backup');
    expect(localStorage.getItem(CORRUPT_KEY)).toBe('{"rev":9,"metas":[');
    expect(stored().metas[0].id).toBe(id);
    // A second damage keeps the first copy and adds its own.
    localStorage.setItem(ACCOUNTS_KEY, '{"rev":10,"me');
    expect(mk().active().position('ES').qty).toBe(2);
    expect(localStorage.getItem(CORRUPT_KEY)).toBe('{"rev":9,"metas":[');
    expect(localStorage.getItem(`${CORRUPT_KEY}-2`)).toBe('{"rev":10,"me');
  });

  it('seeds the default account when primary and backup are both unreadable', () => {
    localStorage.setItem(ACCOUNTS_KEY, JSON.stringify({ metas: [] }));
    localStorage.setItem(BACKUP_KEY, 'not json');
    const m = mk();
    expect(m.list().map((v) => v.meta.name)).toEqual(['Paper']);
    expect(localStorage.getItem(CORRUPT_KEY)).toBe(JSON.stringify({ metas: [] }));
  });

  it('drops pending orders whose account is gone at the next price, without failing', () => {
    const m = mk();
    m.pending.push({ id: 'z', accountId: 'ghost', symbol: 'ES', side: 'buy', qty: 1, price: 100, kind: 'limit' });
    expect(() => m.mark('ES', 99)).not.toThrow();
    expect(m.pending).toEqual([]);
  });

  it('offers a backup only when it holds more closed trades; restoring loads it', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'sell', 1, 101);
    m.add({ name: 'B', rules: { startBalance: 1 } });
    expect(m.backupInfo()).toBeUndefined();
    m.reset(m.getActiveId());
    expect(m.backupInfo()).toBeUndefined(); // reset writes the backup too
    const backup = localStorage.getItem(BACKUP_KEY);
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'sell', 1, 101);
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'sell', 1, 101);
    const rich = localStorage.getItem(BACKUP_KEY) as string;
    m.reset(m.getActiveId());
    localStorage.setItem(BACKUP_KEY, rich);
    expect(m.backupInfo()).toEqual({ accounts: 2, trades: 2 });
    expect(m.restoreBackup()).toBe(true);
    expect(m.active().getLedger()).toHaveLength(2);
    expect(backup).not.toBeNull();
  });
});
