// The stored paper state a page starts from, made by the real account manager.
import { PaperAccounts } from '../src/trading/paper/manager';
import { ACCOUNTS_KEY } from '../src/trading/paper/storage';

/** The stored paper state after `seed` ran on a fresh account manager. */
export function paperState(seed: (m: PaperAccounts) => void): string {
  const data = new Map<string, string>();
  const storage = {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
    clear: () => data.clear(),
    key: (i: number) => [...data.keys()][i] ?? null,
    get length() {
      return data.size;
    },
  } as Storage;
  const m = new PaperAccounts({ storage });
  seed(m);
  m.flush();
  return data.get(ACCOUNTS_KEY) as string;
}

/** A stored record of one paper account (named "Paper") as written before: its ledger of closed trades (oldest first) and realized results. */
export function storedLedger(
  id: string,
  ledger: Array<Record<string, unknown>>,
  realized: Array<[string, number]>,
): string {
  return JSON.stringify({
    rev: 1,
    metas: [{ id, name: 'Paper', rules: { startBalance: 100000 } }],
    activeId: id,
    copyMode: false,
    brokers: { [id]: { positions: [], realized, ledger, fees: 0 } },
    peak: [],
    day: [],
    locked: [],
    trades: [],
    pending: [],
  });
}
