// Mirrors the settings-like local-storage keys into config.backup.json through the backend
// and puts them back when the web view's storage has been wiped. Main window only. The
// backup is read entry by entry, so damage costs only the entry it lands in; and the
// mirror never replaces a backup holding more with a near-empty state unless the trader
// asks (the backend keeps a copy of a backup it cannot read before replacing it).
import { insideShell, invoke } from '../bridge/bridge';
import { isCorruptCopy, parseStoredObject } from '../kit/persist';

const ESSENTIAL_KEYS = ['lodestone.settings', 'lodestone.accounts:v1'];
const SAVE_EVERY_MS = 30_000;

/** A key worth mirroring: ours, not a bar cache, not a ".bak" or ".corrupt" copy. */
export function isMirroredKey(key: string): boolean {
  return (
    key.startsWith('lodestone.') &&
    !key.endsWith('.bak') &&
    !isCorruptCopy(key) &&
    !key.startsWith('lodestone.hist.') &&
    !key.startsWith('lodestone.daily.')
  );
}

/** The mirrored keys present now, each with its stored text, in storage order. */
export function snapshotText(storage: Storage = localStorage): string {
  const out: Record<string, string> = {};
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k === null || !isMirroredKey(k)) continue;
    const v = storage.getItem(k);
    if (v !== null) out[k] = v;
  }
  return JSON.stringify(out);
}

// ---- what the trader is told ---------------------------------------------------------------

/**
 * The notice of the backup for the trader: what a restore at start brought back (and
 * whether part of the backup could not be read), or a backup the mirror is holding back
 * from being replaced because this window's state would drop most of it.
 */
export type BackupNotice =
  | { kind: 'restored'; restored: number; damaged: boolean }
  | { kind: 'held'; onDisk: number; missing: number; missingKeys: string[] }
  | null;

// The saved items a trader misses most, weightiest first, as the replace confirm names them.
const WEIGHTY: [string, string][] = [
  ['lodestone.accounts:v1', 'the paper accounts'],
  ['lodestone.journal.v1', 'the journal notes'],
  ['lodestone.alerts', 'the price alerts'],
  ['lodestone.layouts', 'the layouts'],
  ['lodestone.watchlist', 'the watchlist'],
  ['lodestone.settings', 'the settings'],
];

/** The weightiest of `keys` by name, at most `most` of them. */
export function weightiest(keys: readonly string[], most = 3): string[] {
  return WEIGHTY.filter(([k]) => keys.includes(k))
    .slice(0, most)
    .map(([, name]) => name);
}

let notice: BackupNotice = null;
const noticeListeners = new Set<() => void>();

function setNotice(n: BackupNotice): void {
  notice = n;
  for (const l of [...noticeListeners]) {
    try {
      l();
    } catch {
      // a failing view is skipped
    }
  }
}

export const backupNotice = (): BackupNotice => notice;

export function subscribeBackupNotice(listener: () => void): () => void {
  noticeListeners.add(listener);
  return () => {
    noticeListeners.delete(listener);
  };
}

/** The trader has read the notice of a restore. */
export function dismissBackupNotice(): void {
  if (notice?.kind === 'restored') setNotice(null);
}

// ---- reading the backup ---------------------------------------------------------------------

/**
 * The backup's entries, read one by one: a damaged text (a stray byte, a lost quote, a cut
 * end, or bytes that were not UTF-8 and read as replacement characters) still gives every
 * entry that is whole. Null when there is no backup.
 */
async function readBackup(): Promise<{ entries: [string, string][]; damaged: boolean } | null> {
  const text = await invoke<string | null>('read_config_backup');
  if (typeof text !== 'string' || text === '') return null;
  const { members, whole } = parseStoredObject(text);
  const entries = members.filter((m): m is [string, string] => isMirroredKey(m[0]) && typeof m[1] === 'string');
  return { entries, damaged: !whole || text.includes('\uFFFD') };
}

// The mirrored keys the backup on disk holds, as last read or saved; null while not known.
let onDisk: Set<string> | null = null;

/** Puts back every entry of the backup whose key is absent; answers how many. */
function putBack(entries: [string, string][], storage: Storage): number {
  let count = 0;
  for (const [k, v] of entries) {
    if (storage.getItem(k) !== null) continue;
    storage.setItem(k, v);
    count++;
  }
  return count;
}

/** Restores the backup's keys when local storage has lost both essential keys. */
export async function restoreFromBackup(storage: Storage = localStorage): Promise<boolean> {
  try {
    if (!insideShell()) return false;
    if (ESSENTIAL_KEYS.some((k) => storage.getItem(k) !== null)) return false;
    const backup = await readBackup();
    if (!backup) return false;
    onDisk = new Set(backup.entries.map(([k]) => k));
    const count = putBack(backup.entries, storage);
    if (count > 0) {
      console.warn(`config: store was wiped — restored ${count} keys from the on-disk backup`);
      if (backup.damaged)
        console.warn('config: part of the on-disk backup could not be read; it is kept aside before it is replaced');
      setNotice({ kind: 'restored', restored: count, damaged: backup.damaged });
      return true;
    }
    return false;
  } catch {
    return false;
  }
}

/**
 * Puts back the backup's entries that this window's storage lacks (a key present is never
 * written over), as the trader asked; answers how many. The mirror may save again.
 */
export async function restoreMissing(storage: Storage = localStorage): Promise<number> {
  const backup = await readBackup();
  const count = backup ? putBack(backup.entries, storage) : 0;
  if (notice?.kind === 'held') setNotice(null);
  return count;
}

/**
 * Replaces the backup with this window's state, as the trader asked. The backend keeps the
 * backup it replaces beside it as a numbered copy and logs its name.
 */
export async function replaceBackup(storage: Storage = localStorage): Promise<void> {
  await saveNow(storage, true);
}

// ---- the mirror ------------------------------------------------------------------------------

let started = false;
let lastSaved = '';
let warned = false;
let timer: ReturnType<typeof setInterval> | undefined;

/**
 * Whether saving `keys` would replace a backup holding more: one whose entries it would
 * mostly drop. A wiped storage, or one a restore could not fill, is such a state; a few keys
 * removed in use are not.
 */
function dropsMost(keys: Set<string>): { onDisk: number; missing: number; missingKeys: string[] } | null {
  if (!onDisk || onDisk.size === 0) return null;
  const missingKeys = [...onDisk].filter((k) => !keys.has(k));
  const missing = missingKeys.length;
  return missing * 2 > onDisk.size ? { onDisk: onDisk.size, missing, missingKeys } : null;
}

async function saveNow(storage: Storage, asked = false): Promise<void> {
  let text: string;
  try {
    text = snapshotText(storage);
  } catch {
    return;
  }
  const keys = new Set(Object.keys(JSON.parse(text) as Record<string, string>));
  const held = asked ? null : dropsMost(keys);
  if (held) {
    if (notice?.kind !== 'held' || notice.missing !== held.missing) {
      if (notice?.kind !== 'held')
        console.warn(
          `config: the on-disk backup holds ${held.missing} of its ${held.onDisk} keys that this window lacks; it is not replaced`,
        );
      setNotice({ kind: 'held', ...held });
    }
    return;
  }
  if (text === lastSaved) return;
  try {
    await invoke('save_config_backup', asked ? { json: text, keepReplaced: true } : { json: text });
    lastSaved = text;
    onDisk = keys;
    if (notice?.kind === 'held') setNotice(null);
  } catch (e) {
    if (!warned) {
      warned = true;
      console.warn('config: on-disk backup write failed; protected in-session but not on disk', e);
    }
  }
}

/** What the backup on disk holds, read once when the restore did not read it. */
async function learnOnDisk(): Promise<void> {
  if (onDisk) return;
  try {
    const backup = await readBackup();
    onDisk = new Set(backup?.entries.map(([k]) => k) ?? []);
  } catch {
    // not known: the mirror saves as it always did
  }
}

/** Saves now, every 30 s, before unload and whenever the page is hidden; once per window. */
export function startBackupMirror(storage: Storage = localStorage): void {
  if (started || !insideShell()) return;
  started = true;
  const save = () => void saveNow(storage);
  void learnOnDisk().then(save);
  timer = setInterval(save, SAVE_EVERY_MS);
  window.addEventListener('beforeunload', save);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') save();
  });
}

/** Whether this window runs the mirror; for tests. */
export const mirrorStarted = (): boolean => started;

export function resetMirrorForTests(): void {
  if (timer !== undefined) clearInterval(timer);
  timer = undefined;
  started = false;
  lastSaved = '';
  warned = false;
  onDisk = null;
  notice = null;
}

/** Runs one save as the timer would; for tests. */
export const saveMirrorForTests = (storage: Storage = localStorage) => saveNow(storage);
