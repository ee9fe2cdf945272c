// The trade journal: a note and tags per closed trade. The working copy lives in local
// storage; inside the desktop shell every edit also goes to the store, and once per run
// the two are merged.
//
// The merge keeps the newer edit. The store's import only adds keys it lacks, so an entry
// edited here while the store was closed would lose to the store's older row; such entries
// are written again after the merge. Deletions made while the store was closed are
// remembered (with their time) until the store has dropped the row too, so a sync never
// brings a deleted entry back.
import { insideShell, invoke } from '../bridge/bridge';
import { keepCorrupt, readText, removeKey, writeText } from '../kit/persist';

export const JOURNAL_KEY = 'lodestone.journal.v1';
export const JOURNAL_DELETED_KEY = 'lodestone.journal.deleted.v1';

export interface JournalEntry {
  note: string;
  tags: string[];
  edited: number;
}
export interface JournalRow {
  trade_key: string;
  note: string;
  tags: string[];
  edited: number;
}
export interface ClosedTrade {
  t: number;
  symbol: string;
  pnl: number;
}
export interface TagStat {
  tag: string;
  trades: number;
  pnl: number;
  wins: number;
}

let entries: Map<string, JournalEntry> | null = null;
let deleted: Map<string, number> | null = null;
let synced = false;
// Keys edited here while a sync waits for the store: the store's answer may predate the
// edit (which sends itself to the store), so for these keys the working copy wins.
let editedDuringSync: Set<string> | null = null;
const listeners = new Set<() => void>();

export const journalKey = (t: number, symbol: string): string => `${t}:${symbol}`;

/** Trimmed, lower case, inner white space as one blank, no empties, first of each kept. */
export function normaliseTags(tags: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const t of tags) {
    if (typeof t !== 'string') continue;
    const n = t.trim().toLowerCase().replace(/\s+/g, ' ');
    if (n && !out.includes(n)) out.push(n);
  }
  return out;
}

export const parseTags = (text: string): string[] => normaliseTags(text.split(','));

function parseEntries(text: string | null): Map<string, JournalEntry> {
  const map = new Map<string, JournalEntry>();
  if (!text) return map;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    v = undefined;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) {
    keepCorrupt(JOURNAL_KEY);
    return map;
  }
  for (const [k, e] of Object.entries(v as Record<string, unknown>)) {
    if (!e || typeof e !== 'object') continue;
    const r = e as Record<string, unknown>;
    if (typeof r.note !== 'string' || !Array.isArray(r.tags)) continue;
    const edited = Number(r.edited);
    map.set(k, {
      note: r.note,
      tags: r.tags.filter((t): t is string => typeof t === 'string'),
      edited: Number.isFinite(edited) ? edited : 0,
    });
  }
  return map;
}

function working(): Map<string, JournalEntry> {
  if (entries === null) entries = parseEntries(readText(JOURNAL_KEY));
  return entries;
}

function deletions(): Map<string, number> {
  if (deleted === null) {
    deleted = new Map();
    try {
      const v: unknown = JSON.parse(readText(JOURNAL_DELETED_KEY) ?? '{}');
      if (v && typeof v === 'object' && !Array.isArray(v))
        for (const [k, t] of Object.entries(v as Record<string, unknown>)) if (typeof t === 'number') deleted.set(k, t);
    } catch {
      // an unreadable list forgets its deletions; the entries themselves are unaffected
    }
  }
  return deleted;
}

function saveDeletions(): void {
  const d = deletions();
  if (d.size === 0) removeKey(JOURNAL_DELETED_KEY);
  else writeText(JOURNAL_DELETED_KEY, JSON.stringify(Object.fromEntries(d)));
}

function notify(): void {
  for (const l of [...listeners]) {
    try {
      l();
    } catch (e) {
      console.error(e);
    }
  }
}

function save(): void {
  writeText(JOURNAL_KEY, JSON.stringify(Object.fromEntries(working())));
  notify();
}

export function getJournalEntry(key: string): JournalEntry | undefined {
  return working().get(key);
}

/** The one edit operation: a blank note with no tags removes the entry. */
export function setJournalEntry(key: string, note: string, tags: readonly string[]): void {
  const n = note.trim();
  const t = normaliseTags(tags);
  const edited = Date.now();
  const removing = n === '' && t.length === 0;
  editedDuringSync?.add(key);
  if (removing) {
    working().delete(key);
    deletions().set(key, edited);
  } else {
    working().set(key, { note: n, tags: t, edited });
    deletions().delete(key);
  }
  saveDeletions();
  save();
  if (!insideShell()) return;
  invoke('journal_set', { tradeKey: key, note: n, tags: t, edited }).then(
    () => {
      // The store has the deletion: nothing left to remember, unless a newer one came since.
      if (removing && deletions().get(key) === edited) {
        deletions().delete(key);
        saveDeletions();
      }
    },
    (e) => console.warn('journal: durable write failed', e),
  );
}

export function subscribeJournal(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function allJournalTags(): string[] {
  const set = new Set<string>();
  for (const e of working().values()) for (const t of e.tags) set.add(t);
  return [...set].sort();
}

export function journalTagStats(trades: readonly ClosedTrade[]): TagStat[] {
  const stats = new Map<string, TagStat>();
  for (const tr of trades) {
    const e = working().get(journalKey(tr.t, tr.symbol));
    if (!e) continue;
    for (const tag of e.tags) {
      let s = stats.get(tag);
      if (!s) stats.set(tag, (s = { tag, trades: 0, pnl: 0, wins: 0 }));
      s.trades += 1;
      s.pnl += tr.pnl;
      if (tr.pnl > 0) s.wins += 1;
    }
  }
  // Array.prototype.sort is stable: ties keep first-appearance order.
  return [...stats.values()].sort((a, b) => b.trades - a.trades || b.pnl - a.pnl);
}

/**
 * Merges the working copy with the store once per run (see the file comment). The store's
 * answer is merged into the working copy as it is when the answer arrives, never laid over
 * it: an edit made while the store was being asked is kept.
 */
export async function syncJournal(): Promise<void> {
  if (!insideShell() || synced || editedDuringSync !== null) return;
  const touched = new Set<string>();
  editedDuringSync = touched;
  try {
    const sent = new Map(working());
    const rows: JournalRow[] = [...sent].map(([k, e]) => ({
      trade_key: k,
      note: e.note,
      tags: e.tags,
      edited: e.edited,
    }));
    if (rows.length > 0) await invoke('journal_import', { rows });
    const all = await invoke<JournalRow[]>('journal_all');
    const storeRows = Array.isArray(all) ? all : [];
    // From here to the first await nothing else runs: the working copy and the deletions
    // read now are the ones the merge replaces.
    const local = working();
    const gone = deletions();
    const merged = new Map<string, JournalEntry>();
    const resend: JournalRow[] = [];
    for (const r of storeRows) {
      const k = String(r.trade_key);
      if (touched.has(k)) {
        // Edited or deleted while the store answered: that edit is the newest word.
        const mine = local.get(k);
        if (mine) merged.set(k, mine);
        continue;
      }
      const stored: JournalEntry = {
        note: String(r.note ?? ''),
        tags: Array.isArray(r.tags) ? r.tags.filter((t): t is string => typeof t === 'string') : [],
        edited: Number(r.edited) || 0,
      };
      const del = gone.get(k);
      if (del !== undefined && del >= stored.edited) {
        resend.push({ trade_key: k, note: '', tags: [], edited: del });
        continue;
      }
      const mine = local.get(k);
      if (mine && mine.edited > stored.edited) {
        merged.set(k, mine);
        resend.push({ trade_key: k, note: mine.note, tags: mine.tags, edited: mine.edited });
      } else {
        merged.set(k, stored);
      }
      // A row edited after the deletion wins; the old deletion is void.
      if (del !== undefined) gone.delete(k);
    }
    // Keys the store lacks (a refused row, an entry made while it answered) stay as they are here.
    for (const [k, e] of local) if (!merged.has(k) && !gone.has(k)) merged.set(k, e);
    entries = merged;
    saveDeletions();
    save();
    for (const r of resend) {
      const deletion = r.note === '' && r.tags.length === 0;
      // Edited again while earlier rows were being sent: that edit went to the store itself.
      const still = deletion
        ? deletions().get(r.trade_key) === r.edited
        : working().get(r.trade_key)?.edited === r.edited;
      if (!still) continue;
      await invoke('journal_set', { tradeKey: r.trade_key, note: r.note, tags: r.tags, edited: r.edited });
      if (deletion && deletions().get(r.trade_key) === r.edited) deletions().delete(r.trade_key);
    }
    // Remembered deletions of keys the store does not hold have nothing left to undo.
    const storeKeys = new Set(storeRows.map((r) => String(r.trade_key)));
    for (const k of [...deletions().keys()]) if (!storeKeys.has(k)) deletions().delete(k);
    saveDeletions();
    synced = true;
    notify();
  } catch (e) {
    console.warn('journal: durable store unavailable, staying on local storage', e);
  } finally {
    editedDuringSync = null;
  }
}

/** Forgets the in-memory journal; for tests. */
export function resetJournalForTests(): void {
  entries = null;
  deleted = null;
  synced = false;
  editedDuringSync = null;
  listeners.clear();
}
