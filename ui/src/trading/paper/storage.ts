// Where the accounts live in local storage: the primary text, a backup copy written while
// the state holds history, and quarantine copies of a primary that could not be read
// (".corrupt", then ".corrupt-2", …). Every storage access of the paper broker goes
// through here; a failing storage never throws.

import { keepAside, writeText } from '../../kit/persist';
import { parseAccountsFile } from './schema';
import type { StoredAccounts } from './types';

export const ACCOUNTS_KEY = 'lodestone.accounts:v1';
export const BACKUP_KEY = `${ACCOUNTS_KEY}.bak`;
export const CORRUPT_KEY = `${ACCOUNTS_KEY}.corrupt`;

export function defaultStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** More than the seeded account, or any trade: worth a backup. */
function hasHistory(s: StoredAccounts): boolean {
  if (s.metas.length > 1) return true;
  return Object.values(s.brokers).some((b) => b.ledger.length > 0 || b.positions.length > 0);
}

function closedTrades(s: { brokers?: Record<string, { ledger?: unknown }> }): number {
  let n = 0;
  for (const b of Object.values(s.brokers ?? {})) if (b && Array.isArray(b.ledger)) n += b.ledger.length;
  return n;
}

export class AccountsStore {
  /** storage null keeps everything in memory. */
  constructor(private readonly storage: Storage | null) {}

  get available(): boolean {
    return this.storage !== null;
  }

  read(key: string): string | null {
    try {
      return this.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private write(key: string, text: string): void {
    // The window's own storage: a full one makes room from the program's caches first, and
    // says what it could not keep.
    if (this.storage !== null && this.storage === defaultStorage()) {
      writeText(key, text);
      return;
    }
    try {
      this.storage?.setItem(key, text);
    } catch {
      // storage full or unavailable: memory stays authoritative until reload
    }
  }

  primary(): string | null {
    return this.read(ACCOUNTS_KEY);
  }

  /** Writes the state's text, and the same text as the backup when the state holds history. */
  writeState(text: string, snap: StoredAccounts): void {
    this.write(ACCOUNTS_KEY, text);
    if (hasHistory(snap)) this.write(BACKUP_KEY, text);
  }

  writeBackup(text: string): void {
    this.write(BACKUP_KEY, text);
  }

  /**
   * Start-up load: the primary, else (quarantining the primary's text) the backup. `load`
   * answers whether a text was usable; the answer says which one was.
   */
  recover(load: (text: string | null) => boolean): 'primary' | 'backup' | undefined {
    const primary = this.primary();
    if (load(primary)) return 'primary';
    // A copy of its own for each damage: an earlier copy is never written over.
    if (primary) keepAside(ACCOUNTS_KEY, primary, { read: (k) => this.read(k), write: (k, t) => this.write(k, t) });
    if (load(this.read(BACKUP_KEY))) {
      console.warn('accounts: primary store unreadable — recovered from backup');
      return 'backup';
    }
    return undefined;
  }

  /** A backup worth offering: more closed trades than the current state holds. */
  backupOffer(current: () => StoredAccounts): { accounts: number; trades: number } | undefined {
    const text = this.read(BACKUP_KEY);
    if (!text) return undefined;
    // Only a backup that passes the file check whole is ever offered.
    const data = parseAccountsFile(text) as StoredAccounts | undefined;
    if (!data || !data.brokers) return undefined;
    const shaped: StoredAccounts = {
      ...data,
      brokers: Object.fromEntries(
        Object.entries(data.brokers).map(([k, b]) => [
          k,
          {
            positions: Array.isArray(b?.positions) ? b.positions : [],
            realized: [],
            ledger: Array.isArray(b?.ledger) ? b.ledger : [],
            fees: 0,
          },
        ]),
      ),
    };
    if (!hasHistory(shaped)) return undefined;
    const trades = closedTrades(shaped);
    if (trades <= closedTrades(current())) return undefined;
    return { accounts: data.metas.length, trades };
  }
}
