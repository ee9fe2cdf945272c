// Keeping windows in step. Each stored text starts with a revision number and the id of the
// window that wrote it; a window writes only after catching up with any newer text another
// window stored, so no window overwrites another's newer state. Two windows can still write
// the same revision at once (each before hearing of the other): the writer id breaks that
// tie the same way in every window, the loser adopts the winner's state, and a winner that
// finds the loser's text in storage writes its own again. Price-driven changes are stored throttled, and the
// throttled store is flushed when the page is hidden.

import type { AccountsState } from './state';
import { ACCOUNTS_KEY, type AccountsStore } from './storage';
import { loadStored, loadText, snapshot } from './transfer';

/** Price-driven changes (trailing peaks, trailed stops) are stored at most this often. */
export const SAVE_THROTTLE_MS = 1000;

/** Revision of a stored accounts text, written first so it can be read without parsing. */
export function revOf(text: string | null | undefined): number | undefined {
  return stampOf(text)?.rev;
}

/** Which write a stored text is: its revision, then its writer (empty for older texts). */
export interface Stamp {
  rev: number;
  by: string;
}

export function stampOf(text: string | null | undefined): Stamp | undefined {
  if (!text) return undefined;
  const m = /^\{"rev":(\d+)(?:,"by":"([0-9a-z-]*)")?[,}]/.exec(text);
  return m ? { rev: Number(m[1]), by: m[2] ?? '' } : undefined;
}

/** Whether write a comes after write b: the higher revision, on equal revisions the higher writer id. */
export function isAfter(a: Stamp, b: Stamp): boolean {
  return a.rev > b.rev || (a.rev === b.rev && a.by > b.by);
}

function newWriterId(): string {
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

export class WindowSync {
  /** The last text this window wrote or adopted. */
  private seen: Stamp = { rev: 0, by: '' };
  private dirty = false;
  private saveTimer: ReturnType<typeof setTimeout> | undefined;
  private lastSaveAt = Number.NEGATIVE_INFINITY;
  private detach: () => void = () => {};

  constructor(
    private readonly store: AccountsStore,
    private readonly state: AccountsState,
    private readonly writer: string = newWriterId(),
  ) {}

  /** Start-up load from storage; a state recovered from the backup is stored again at once. */
  restore(): boolean {
    const from = this.store.recover((text) => loadText(this.state, text));
    if (from === 'primary') this.seen = stampOf(this.store.primary()) ?? { rev: 0, by: '' };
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
    const stamp = stampOf(current);
    if (stamp && isAfter(stamp, this.seen) && current !== null && this.adopt(current)) return 'adopted';
    const snap = snapshot(this.state);
    // Nothing stored would change (a replay begun or ended, a price that moved only the
    // replay account): the stored text stays as it is, byte for byte.
    if (stamp && !isAfter(this.seen, stamp) && current === JSON.stringify({ ...stamp, ...snap })) return 'written';
    const next: Stamp = { rev: Math.max(this.seen.rev, stamp?.rev ?? 0) + 1, by: this.writer };
    const text = JSON.stringify({ ...next, ...snap });
    this.store.writeState(text, snap);
    this.seen = next;
    return 'written';
  }

  /** Writes the backup from the current state, history or not (after a reset, removal or import). */
  syncBackup(): void {
    if (!this.store.available) return;
    this.store.writeBackup(JSON.stringify({ rev: this.seen.rev, ...snapshot(this.state) }));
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
    const stamp = stampOf(text);
    if (stamp && isAfter(stamp, this.seen) && text !== null) this.adopt(text);
  }

  /**
   * After another window wrote: adopts a later text; when storage holds an earlier one (a
   * window that lost a tie, or wrote before hearing of this one), writes this state again so
   * storage and every window end on it.
   */
  private follow(): void {
    const text = this.store.primary();
    const stamp = stampOf(text);
    if (!stamp || text === null) return;
    if (isAfter(stamp, this.seen)) this.adopt(text);
    else if (isAfter(this.seen, stamp)) this.save();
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
    this.seen = stampOf(text) ?? this.seen;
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
      this.follow();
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
