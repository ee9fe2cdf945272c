// @vitest-environment jsdom
// Two windows whose writes cross: each has its own copy of the shared storage, as separate
// web processes do, and sees the other's write only when it is delivered. Both write the
// same revision; whichever order the writes land in, both windows and the storage end on
// one state.
import { beforeEach, describe, expect, it } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import type { PaperAccounts } from './manager';
import { ACCOUNTS_KEY } from './storage';
import { DAY1, setUpBrokerHarness } from './testkit';

let settings: SettingsBag = {};
beforeEach(() => {
  settings = { paperFees: false };
});
const { mk } = setUpBrokerHarness(
  () => settings,
  () => DAY1,
);

/** One storage behind several windows; a write reaches the other windows when delivered. */
class SharedStorage {
  readonly master = new Map<string, string>();
  private readonly replicas: Map<string, string>[] = [];
  private queue: { from: Map<string, string>; key: string; value: string }[] = [];

  view(): Storage {
    const mine = new Map(this.master);
    this.replicas.push(mine);
    const queue = (key: string, value: string) => this.queue.push({ from: mine, key, value });
    return {
      get length() {
        return mine.size;
      },
      key: (i: number) => [...mine.keys()][i] ?? null,
      getItem: (k: string) => mine.get(k) ?? null,
      setItem: (k: string, v: string) => {
        mine.set(k, String(v));
        queue(k, String(v));
      },
      removeItem: (k: string) => {
        mine.delete(k);
      },
      clear: () => mine.clear(),
    };
  }

  /** Lands the queued writes in order (and any they cause), telling the windows of each. */
  deliver(order: 'in-order' | 'reversed' = 'in-order'): void {
    for (let round = 0; this.queue.length > 0; round++) {
      if (round > 20) throw new Error('windows keep overwriting each other');
      const batch = order === 'reversed' ? this.queue.reverse() : this.queue;
      this.queue = [];
      for (const w of batch) {
        this.master.set(w.key, w.value);
        for (const r of this.replicas) if (r !== w.from) r.set(w.key, w.value);
        window.dispatchEvent(new StorageEvent('storage', { key: w.key, newValue: w.value }));
      }
    }
  }
}

const stateOf = (m: PaperAccounts) => JSON.stringify(m.snapshot());
const storedState = (shared: SharedStorage) => {
  const { rev: _rev, by: _by, ...rest } = JSON.parse(shared.master.get(ACCOUNTS_KEY) ?? 'null');
  return JSON.stringify(rest);
};

describe('two windows writing the same revision', () => {
  it.each(['in-order', 'reversed'] as const)('converge on one state when the writes land %s', (order) => {
    const shared = new SharedStorage();
    const a = mk({ storage: shared.view(), attach: true });
    a.trade('ES', 'buy', 1, 100);
    shared.deliver();
    const b = mk({ storage: shared.view(), attach: true });
    expect(stateOf(b)).toBe(stateOf(a));

    // Both act before either hears of the other: two writes of one revision.
    a.trade('ES', 'buy', 2, 101);
    b.trade('NQ', 'sell', 3, 200);
    shared.deliver(order);

    expect(stateOf(a)).toBe(stateOf(b));
    expect(storedState(shared)).toBe(stateOf(a));
    const reloaded = mk({ storage: shared.view() });
    expect(stateOf(reloaded)).toBe(stateOf(a));
  });
});
