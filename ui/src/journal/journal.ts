// The trade journal: a note and tags per closed trade. The working copy lives in local
// storage; inside the desktop shell every edit also goes to the store, and once per run
// the two are merged.
//
// A stored row that could not be read whole comes marked damaged, read as well as it could
// be; it is shown so, and never written back unless the trader edits it. An edit writes only
// what the trader changed over a damaged column: one left as shown is kept in the store as
// it is stored, since what is shown of it is not what is stored. What the store found
// damaged is told by storeFindings.
//
// The merge keeps the newer edit. The store's import only adds keys it lacks, so an entry
// edited here while the store was closed would lose to the store's older row; such entries
// are written again after the merge. Deletions made while the store was closed are
// remembered (with their time) until the store has dropped the row too, so a sync never
// brings a deleted entry back.
//
// A store write that fails while the store is open (another program holding it longer than
// the store waits, a full disk) is kept and sent again, and the journal's notice says so
// until it has gone through.
import { insideShell, invoke } from '../bridge/bridge';
import { keepCorrupt, readText, removeKey, writeText } from '../kit/persist';
import { readStoreFindings } from './storeFindings';

export const JOURNAL_KEY = 'lodestone.journal.v1';
export const JOURNAL_DELETED_KEY = 'lodestone.journal.deleted.v1';

export interface JournalEntry {
  note: string;
  tags: string[];
  edited: number;
  /** The store's copy could not be read whole: this is what could be read of it. */
  damaged?: true;
  /** Columns shown as read around, which the store keeps as stored until the trader changes them. */
  keepStored?: KeptColumn[];
}
/** The columns of a stored row an edit can leave as they are stored. */
export type KeptColumn = 'note' | 'tags';
const KEPT_COLUMNS: readonly string[] = ['note', 'tags'];
const keptColumns = (v: unknown): KeptColumn[] =>
  Array.isArray(v) ? v.filter((c): c is KeptColumn => KEPT_COLUMNS.includes(c)) : [];
export interface JournalRow {
  trade_key: string;
  note: string;
  tags: string[];
  edited: number;
  /** The columns the store could not read whole; only on a damaged row. */
  damaged?: string[];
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

/** What the journal tells the trader of its own writes: edits not yet in the store. */
export type JournalNotice = { kind: 'unsent'; count: number; error: string } | null;

const CLOSED = 'store is not open';
const RETRY_FIRST_MS = 2_000;
const RETRY_MAX_MS = 60_000;

// Keys whose latest store write failed, with that failure's text; sent again on a timer.
const unsent = new Map<string, string>();
let retryTimer: ReturnType<typeof setTimeout> | undefined;
let retryDelay = RETRY_FIRST_MS;
let syncRetry: ReturnType<typeof setTimeout> | undefined;
let syncDelay = RETRY_FIRST_MS;
let notice: JournalNotice = null;
const noticeListeners = new Set<() => void>();

function refreshNotice(): void {
  const next: JournalNotice =
    unsent.size > 0 ? { kind: 'unsent', count: unsent.size, error: [...unsent.values()].at(-1) ?? '' } : null;
  if (JSON.stringify(next) === JSON.stringify(notice)) return;
  notice = next;
  for (const l of [...noticeListeners]) {
    try {
      l();
    } catch {
      // a failing view is skipped
    }
  }
}

export const journalNotice = (): JournalNotice => notice;

export function subscribeJournalNotice(listener: () => void): () => void {
  noticeListeners.add(listener);
  return () => {
    noticeListeners.delete(listener);
  };
}

/** One `journal_set` call's arguments; `keep` only when a damaged column is left as stored. */
type SetArgs = {
  tradeKey: string;
  note: string;
  tags: string[];
  edited: number;
  keep?: KeptColumn[];
};

function setArgs(key: string, e: JournalEntry): SetArgs {
  const keep = e.keepStored ?? [];
  return { tradeKey: key, note: e.note, tags: e.tags, edited: e.edited, ...(keep.length > 0 ? { keep } : {}) };
}

/** What the store should hold for `key` now: its entry, or its deletion. */
function rowNow(key: string): SetArgs | null {
  const e = working().get(key);
  if (e) return setArgs(key, e);
  const del = deletions().get(key);
  return del === undefined ? null : { tradeKey: key, note: '', tags: [], edited: del };
}

function scheduleRetry(): void {
  if (retryTimer !== undefined || unsent.size === 0) return;
  retryTimer = setTimeout(() => {
    retryTimer = undefined;
    void resendUnsent();
  }, retryDelay);
  retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
}

async function resendUnsent(): Promise<void> {
  for (const key of [...unsent.keys()]) {
    const row = rowNow(key);
    if (!row) {
      unsent.delete(key);
      continue;
    }
    try {
      await invoke('journal_set', row);
      if (rowNow(key)?.edited === row.edited) unsent.delete(key);
      if (row.note === '' && row.tags.length === 0 && deletions().get(key) === row.edited) {
        deletions().delete(key);
        saveDeletions();
      }
    } catch (e) {
      unsent.set(key, String(e));
      if (String(e) === CLOSED) unsent.delete(key); // the store's notice covers a closed store
      break;
    }
  }
  if (unsent.size === 0) retryDelay = RETRY_FIRST_MS;
  refreshNotice();
  scheduleRetry();
}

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
    const keep = r.damaged === true ? keptColumns(r.keepStored) : [];
    map.set(k, {
      note: r.note,
      tags: r.tags.filter((t): t is string => typeof t === 'string'),
      edited: Number.isFinite(edited) ? edited : 0,
      ...(r.damaged === true ? { damaged: true as const } : {}),
      ...(keep.length > 0 ? { keepStored: keep } : {}),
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

const sameList = (a: readonly string[], b: readonly string[]): boolean =>
  a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * The one edit operation: a blank note with no tags removes the entry. A damaged column the
 * edit leaves as it was shown stays in the store as stored (and the entry stays marked).
 */
export function setJournalEntry(key: string, note: string, tags: readonly string[]): void {
  const n = note.trim();
  const t = normaliseTags(tags);
  const edited = Date.now();
  const was = working().get(key);
  const keep = (was?.keepStored ?? []).filter((c) =>
    c === 'note' ? n === was?.note.trim() : sameList(t, normaliseTags(was?.tags ?? [])),
  );
  const removing = n === '' && t.length === 0 && keep.length === 0;
  editedDuringSync?.add(key);
  if (removing) {
    working().delete(key);
    deletions().set(key, edited);
  } else {
    working().set(key, { note: n, tags: t, edited, ...(keep.length > 0 ? { damaged: true, keepStored: keep } : {}) });
    deletions().delete(key);
  }
  saveDeletions();
  save();
  if (!insideShell()) return;
  invoke('journal_set', { tradeKey: key, note: n, tags: t, edited, ...(keep.length > 0 ? { keep } : {}) }).then(
    () => {
      // The store has the deletion: nothing left to remember, unless a newer one came since.
      if (removing && deletions().get(key) === edited) {
        deletions().delete(key);
        saveDeletions();
      }
      if (unsent.has(key) && rowNow(key)?.edited === edited) {
        unsent.delete(key);
        refreshNotice();
      }
    },
    (e) => {
      console.warn('journal: durable write failed', e);
      // A closed store is told once at the sync; any other refusal is kept and sent again.
      if (String(e) === CLOSED) return;
      unsent.set(key, String(e));
      refreshNotice();
      scheduleRetry();
    },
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
    const resend: SetArgs[] = [];
    for (const r of storeRows) {
      const k = String(r.trade_key);
      if (touched.has(k)) {
        // Edited or deleted while the store answered: that edit is the newest word.
        const mine = local.get(k);
        if (mine) merged.set(k, mine);
        continue;
      }
      const damaged = Array.isArray(r.damaged) && r.damaged.length > 0;
      const keep = damaged ? keptColumns(r.damaged) : [];
      const stored: JournalEntry = {
        note: String(r.note ?? ''),
        tags: Array.isArray(r.tags) ? r.tags.filter((t): t is string => typeof t === 'string') : [],
        edited: Number(r.edited) || 0,
        ...(damaged ? { damaged: true as const } : {}),
        ...(keep.length > 0 ? { keepStored: keep } : {}),
      };
      const del = gone.get(k);
      if (del !== undefined && del >= stored.edited) {
        resend.push({ tradeKey: k, note: '', tags: [], edited: del });
        continue;
      }
      const mine = local.get(k);
      if (damaged && mine && mine.edited === stored.edited) {
        // The same edit as the damaged row, whole here: shown, and the store's copy is left
        // as it is until the trader edits the note.
        merged.set(k, { ...mine, damaged: true });
      } else if (mine && mine.edited > stored.edited) {
        merged.set(k, mine);
        resend.push(setArgs(k, mine));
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
      const deletion = r.note === '' && r.tags.length === 0 && !r.keep;
      // Edited again while earlier rows were being sent: that edit went to the store itself.
      const still = deletion
        ? deletions().get(r.tradeKey) === r.edited
        : working().get(r.tradeKey)?.edited === r.edited;
      if (!still) continue;
      await invoke('journal_set', r);
      if (deletion && deletions().get(r.tradeKey) === r.edited) deletions().delete(r.tradeKey);
    }
    // Remembered deletions of keys the store does not hold have nothing left to undo.
    const storeKeys = new Set(storeRows.map((r) => String(r.trade_key)));
    for (const k of [...deletions().keys()]) if (!storeKeys.has(k)) deletions().delete(k);
    saveDeletions();
    synced = true;
    notify();
    await readStoreFindings();
  } catch (e) {
    console.warn('journal: durable store unavailable, staying on local storage', e);
    void readStoreFindings();
    // A store that is open but refused for the moment (another program holding it) is asked
    // again, so the notes known only here reach it in this run.
    if (String(e) !== CLOSED && syncRetry === undefined) {
      syncRetry = setTimeout(() => {
        syncRetry = undefined;
        void syncJournal();
      }, syncDelay);
      syncDelay = Math.min(syncDelay * 2, RETRY_MAX_MS);
    }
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
  if (retryTimer !== undefined) clearTimeout(retryTimer);
  retryTimer = undefined;
  retryDelay = RETRY_FIRST_MS;
  if (syncRetry !== undefined) clearTimeout(syncRetry);
  syncRetry = undefined;
  syncDelay = RETRY_FIRST_MS;
  unsent.clear();
  notice = null;
  noticeListeners.clear();
}
