// Keeping windows in step. Each stored text starts with a revision number; a window writes
// only after catching up with any newer revision another window stored, so no window
// overwrites another's newer state. Price-driven changes are stored throttled, and the
// throttled store is flushed when the page is hidden.

import type { AccountsState } from './state';
import { ACCOUNTS_KEY, type AccountsStore } from './storage';
import { loadStored, loadText, snapshot } from './transfer';

/** Price-driven changes (trailing peaks, trailed stops) are stored at most this often. */
export const SAVE_THROTTLE_MS = 1000;

/** Revision of a stored accounts text, written first so it can be read without parsing. */
export function revOf(text: string | null | undefined): number | undefined {
  if (!text) return undefined;
  const m = /^\{"rev":(\d+)[,}]/.exec(text);
  return m ? Number(m[1]) : undefined;
}

export class WindowSync {
  private seenRev = 0;
  private dirty = false;
  private saveTimer: ReturnType<typeof setTimeout> | undefined;
  private lastSaveAt = Number.NEGATIVE_INFINITY;
  private detach: () => void = () => {};

  constructor(
    private readonly store: AccountsStore,
    private readonly state: AccountsState,
  ) {}

  /** Start-up load from storage; a state recovered from the backup is stored again at once. */
  restore(): boolean {
    const from = this.store.recover((text) => loadText(this.state, text));
    if (from === 'primary') this.seenRev = revOf(this.store.primary()) ?? 0;
    if (from === 'backup') this.save();
    return from !== undefined;
  }

  /**
   * Writes the state, and the backup when it holds history. Another window may have written
   * since this one last read: then its state is adopted instead and false is answered, so no
   * window overwrites another's newer state.
   */
  save(): boolean {
    return this.persist() === 'written';
  }

  persist(): 'written' | 'adopted' | 'off' {
    this.dirty = false;
    this.lastSaveAt = this.state.now();
    if (!this.store.available) return 'off';
    const current = this.store.primary();
    const rev = revOf(current);
    if (rev !== undefined && rev > this.seenRev && current !== null && this.adopt(current)) return 'adopted';
    const next = Math.max(this.seenRev, rev ?? 0) + 1;
    const snap = snapshot(this.state);
    const text = JSON.stringify({ rev: next, ...snap });
    this.store.writeState(text, snap);
    this.seenRev = next;
    return 'written';
  }

  /** Writes the backup from the current state, history or not (after a reset, removal or import). */
  syncBackup(): void {
    if (!this.store.available) return;
    this.store.writeBackup(JSON.stringify({ rev: this.seenRev, ...snapshot(this.state) }));
  }

  /** Stores now unless a throttled store is due soon; page hide flushes it. */
  scheduleSave(): void {
    this.dirty = true;
    if (this.saveTimer !== undefined || !this.store.available) return;
    const wait = Math.max(0, this.lastSaveAt + SAVE_THROTTLE_MS - this.state.now());
    if (wait === 0) {
      this.save();
      return;
    }
    this.saveTimer = setTimeout(() => {
      this.saveTimer = undefined;
      if (this.dirty) this.save();
    }, wait);
  }

  /** Writes any change still waiting for its throttled store. */
  flush(): void {
    if (this.dirty) this.save();
  }

  /** Catches up with a newer state another window stored, before this one changes anything. */
  pull(): void {
    if (!this.store.available) return;
    const text = this.store.primary();
    const rev = revOf(text);
    if (rev !== undefined && rev > this.seenRev && text !== null) this.adopt(text);
  }

  /** Takes over another window's stored state, keeping this window's prices and replay account. */
  private adopt(text: string): boolean {
    let data: unknown;
    try {
      data = JSON.parse(text);
    } catch {
      return false;
    }
    const s = this.state;
    const marks = new Map([...s.brokers].map(([id, b]) => [id, new Map(b.markPrice)] as const));
    if (!loadStored(s, data)) return false;
    for (const [id, b] of s.brokers) {
      for (const [sym, p] of marks.get(id) ?? []) b.markPrice.set(sym, p);
    }
    this.seenRev = revOf(text) ?? this.seenRev;
    s.changes.emit();
    return true;
  }

  /** Flushes on page hide and follows other windows' writes. */
  attach(): void {
    const flush = () => this.flush();
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    const onStorage = (e: StorageEvent) => {
      if (e.key !== ACCOUNTS_KEY || !e.newValue) return;
      const rev = revOf(e.newValue);
      if (rev !== undefined && rev > this.seenRev) this.adopt(e.newValue);
    };
    window.addEventListener('pagehide', flush);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('storage', onStorage);
    this.detach = () => {
      window.removeEventListener('pagehide', flush);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('storage', onStorage);
    };
  }

  /** Stops listening to the window and drops a waiting throttled store (after flushing it). */
  dispose(): void {
    this.flush();
    if (this.saveTimer !== undefined) clearTimeout(this.saveTimer);
    this.saveTimer = undefined;
    this.detach();
    this.detach = () => {};
  }
}
