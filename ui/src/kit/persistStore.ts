// Local storage as every panel reaches it. Storage can be full or switched off; none of
// these ever throw. What the trader made comes before the program's own caches: a write
// the storage refuses as full makes room by dropping cache entries, oldest first, and a
// write that still does not fit is told. Damaged stored text is never written over before
// its copy under "{key}.corrupt" is known to be stored.
import { damage, notSaved, type NotSavedReason } from './persistNotices';

/** The stored text of a key, or null when absent or when storage cannot be read. */
export function readText(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function removeKey(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // nothing to do
  }
}

type PutResult = 'stored' | 'full' | 'failed';

function put(key: string, text: string): PutResult {
  const s = (() => {
    try {
      return globalThis.localStorage;
    } catch {
      return undefined;
    }
  })();
  if (!s) return 'failed';
  try {
    s.setItem(key, text);
    return 'stored';
  } catch (e) {
    const err = e as { name?: unknown; code?: unknown } | null;
    const full =
      err?.name === 'QuotaExceededError' ||
      err?.name === 'NS_ERROR_DOM_QUOTA_REACHED' ||
      err?.code === 22 ||
      err?.code === 1014;
    return full ? 'full' : 'failed';
  }
}

// ---- the program's own caches -------------------------------------------------------------

/** A cache of the program's own in local storage: its entries give way to what the trader made. */
export interface StorageCache {
  /** Its stored entries, each with when it was written (ms; 0 when not known, counted oldest). */
  entries(): { key: string; at: number }[];
  /** Drops one entry and whatever of the cache names it. */
  drop(key: string): void;
}

const caches = new Set<StorageCache>();

/** Lets the trader's writes drop entries of `cache` when the storage is full; answers the removal. */
export function registerStorageCache(cache: StorageCache): () => void {
  caches.add(cache);
  return () => {
    caches.delete(cache);
  };
}

/** Drops the oldest entry of all caches; false when they hold none. */
function dropOldestCacheEntry(): boolean {
  let oldest: { cache: StorageCache; key: string; at: number } | null = null;
  for (const cache of caches) {
    let entries: { key: string; at: number }[];
    try {
      entries = cache.entries();
    } catch {
      continue;
    }
    for (const e of entries) if (!oldest || e.at < oldest.at) oldest = { cache, ...e };
  }
  if (!oldest) return false;
  try {
    oldest.cache.drop(oldest.key);
  } catch {
    removeKey(oldest.key);
  }
  if (readText(oldest.key) !== null) removeKey(oldest.key);
  console.warn('storage full: dropped the cache entry', oldest.key);
  return true;
}

/** Stores the text, dropping cache entries oldest first while the storage is full. */
function putMakingRoom(key: string, text: string): PutResult {
  let r = put(key, text);
  while (r === 'full' && dropOldestCacheEntry()) r = put(key, text);
  return r;
}

// ---- damaged text ---------------------------------------------------------------------------

// Keys whose damaged text is left in place because its copy could not be stored.
const heldDamaged = new Set<string>();
// Keys whose last write was refused: told once until a write of them is stored again.
const refused = new Set<string>();

/**
 * How many copies of a key's damaged text are kept: "{key}.corrupt", then
 * "{key}.corrupt-2", … A later damage never writes over an earlier copy; once every name
 * is taken only the last is written over.
 */
export const CORRUPT_COPIES = 10;

/** The name of the n-th copy of `key`'s damaged text (n from 1). */
export const corruptKey = (key: string, n = 1): string => (n === 1 ? `${key}.corrupt` : `${key}.corrupt-${n}`);

/** A copy of some key's damaged text, by its name. */
export const isCorruptCopy = (key: string): boolean => /\.corrupt(-\d+)?$/.test(key);

/**
 * Where a copy of `text` goes: the first free name, or none when a copy of this very text
 * is kept already (a text met again must not pile up copies).
 */
function asideName(key: string, text: string, read: (key: string) => string | null): string | null {
  for (let n = 1; n <= CORRUPT_COPIES; n++) {
    const held = read(corruptKey(key, n));
    if (held === text) return null;
    if (!held) return corruptKey(key, n);
  }
  return corruptKey(key, CORRUPT_COPIES);
}

/** Keeps `text`, damaged text found under `key`, under a copy name of its own; true once kept. */
export function keepAside(key: string, text: string, store: TextStore = localStore): boolean {
  const name = asideName(key, text, store.read);
  if (name === null) return true;
  if (store === localStore) return putMakingRoom(name, text) === 'stored';
  return store.write(name, text) !== false;
}

/** Copies the damaged text of `key` aside; true once the copy is stored. */
function copyAside(key: string, text: string): boolean {
  if (!keepAside(key, text)) return false;
  heldDamaged.delete(key);
  return true;
}

/**
 * Stores the text under the key; true when it was stored. A storage refusing it as full
 * first drops cache entries, oldest first; when it still does not fit, or when the key
 * holds damaged text whose copy could not yet be stored, the user is told and the stored
 * text stays as it was.
 */
export function writeText(key: string, text: string): boolean {
  if (heldDamaged.has(key)) {
    const held = readText(key);
    if (held) {
      if (!copyAside(key, held)) {
        tellRefused(key, 'damaged');
        return false;
      }
      damage.report(key, true); // the copy is made now
    }
    heldDamaged.delete(key);
  }
  const r = putMakingRoom(key, text);
  if (r === 'stored') {
    refused.delete(key);
    notSaved.seen(key);
    return true;
  }
  if (r === 'full') tellRefused(key, 'full');
  return false;
}

function tellRefused(key: string, why: NotSavedReason): void {
  if (refused.has(key)) return;
  refused.add(key);
  notSaved.report(key, why);
}

/** Where stored text is read and written; local storage unless a caller brings its own. */
export interface TextStore {
  read(key: string): string | null;
  /** False when the text was not stored. */
  write(key: string, text: string): boolean | void;
}

export const localStore: TextStore = { read: readText, write: writeText };

/**
 * Copies an unreadable value aside under "{key}.corrupt" (or the next free copy name) before its reader falls back to
 * defaults, and tells the user. True when the copy is stored (or there was nothing to
 * copy): only then may the reader write over the damaged text. When the copy does not fit,
 * the damaged text stays in place and later writes of the key are refused until it does.
 */
export function keepCorrupt(key: string, store: TextStore = localStore): boolean {
  const text = store.read(key);
  if (!text) return true;
  let copied: boolean;
  if (store === localStore) {
    const told = heldDamaged.has(key);
    copied = copyAside(key, text);
    if (!copied) heldDamaged.add(key);
    // Still no room: the user has been told already.
    if (!copied && told) return false;
  } else {
    copied = keepAside(key, text, store);
  }
  damage.report(key, copied);
  return copied;
}
