// Local-storage helpers every panel uses. Storage can be full or switched off; none of
// these ever throw. What the trader made comes before the program's own caches: a write
// the storage refuses as full makes room by dropping cache entries, oldest first, and a
// write that still does not fit is told. Damaged stored text is never written over before
// its copy under "{key}.corrupt" is known to be stored.
import { useEffect, useRef } from 'react';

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

// ---- notices ------------------------------------------------------------------------------

/**
 * Reports about stored keys for the user. Stores are read and written as the window loads,
 * before the toast host is up, and the host may be set up more than once while the window
 * starts: each new listener hears the reports not yet seen until they are marked seen.
 */
function noticeChannel<D>() {
  const listeners = new Set<(key: string, detail: D) => void>();
  const unseen = new Map<string, D>();
  return {
    listen(listener: (key: string, detail: D) => void): () => void {
      listeners.add(listener);
      for (const [key, d] of [...unseen]) listener(key, d);
      return () => {
        listeners.delete(listener);
      };
    },
    seen(key: string): void {
      unseen.delete(key);
    },
    report(key: string, detail: D): void {
      unseen.delete(key);
      unseen.set(key, detail);
      for (const l of [...listeners]) {
        try {
          l(key, detail);
        } catch {
          // one broken listener must not keep the report from the others
        }
      }
    },
  };
}

/** Whether the damaged text was copied aside (true) or, for want of room, left in place. */
export type DamageListener = (key: string, copied: boolean) => void;

const damage = noticeChannel<boolean>();

/**
 * Calls `listener` with the key of each stored value found damaged, those reported earlier
 * and not yet seen through included; answers the unsubscribe.
 */
export const onDamagedStore = (listener: DamageListener): (() => void) => damage.listen(listener);

/** The user has had the notice of a damaged key: later listeners are not told again. */
export const damageSeen = (key: string): void => damage.seen(key);

/** The notice shown for a damaged stored value. */
export function damageNotice(key: string, copied = true): { title: string; text: string } {
  return {
    title: 'Stored data damaged',
    text: copied
      ? `Part of "${key}" could not be read. What could be read is kept; the stored text was copied to "${key}.corrupt".`
      : `Part of "${key}" could not be read. What could be read is shown. The storage is full, so the stored text could not be copied to "${key}.corrupt": it is left as it was, and changes to it are not saved until there is room.`,
  };
}

/** Why a write was not stored: the storage is full, or damaged text there awaits its copy. */
export type NotSavedReason = 'full' | 'damaged';

const notSaved = noticeChannel<NotSavedReason>();
// Keys whose last write was refused: told once until a write of them is stored again.
const refused = new Set<string>();

/** Calls `listener` with each key a write of which could not be stored; answers the unsubscribe. */
export const onNotSaved = (listener: (key: string, why: NotSavedReason) => void): (() => void) =>
  notSaved.listen(listener);

export const notSavedSeen = (key: string): void => notSaved.seen(key);

/** The notice shown when a change could not be stored. */
export function notSavedNotice(key: string, why: NotSavedReason): { title: string; text: string } {
  return {
    title: 'Not saved',
    text:
      why === 'damaged'
        ? `The change to "${key}" was not saved: its damaged stored text could not be copied aside for want of room, so it is left as it was. The change holds in this window until it closes.`
        : `The change to "${key}" was not saved: the storage is full. The change holds in this window until it closes.`,
  };
}

// ---- damaged text ---------------------------------------------------------------------------

// Keys whose damaged text is left in place because its copy could not be stored.
const heldDamaged = new Set<string>();

/** Copies the damaged text of `key` aside; true once the copy is stored. */
function copyAside(key: string, text: string): boolean {
  if (putMakingRoom(`${key}.corrupt`, text) !== 'stored') return false;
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

const local: TextStore = { read: readText, write: writeText };

/**
 * Copies an unreadable value aside under "{key}.corrupt" before its reader falls back to
 * defaults, and tells the user. True when the copy is stored (or there was nothing to
 * copy): only then may the reader write over the damaged text. When the copy does not fit,
 * the damaged text stays in place and later writes of the key are refused until it does.
 */
export function keepCorrupt(key: string, store: TextStore = local): boolean {
  const text = store.read(key);
  if (!text) return true;
  let copied: boolean;
  if (store === local) {
    const told = heldDamaged.has(key);
    copied = copyAside(key, text);
    if (!copied) heldDamaged.add(key);
    // Still no room: the user has been told already.
    if (!copied && told) return false;
  } else {
    copied = store.write(`${key}.corrupt`, text) !== false;
  }
  damage.report(key, copied);
  return copied;
}

// ---- stored lists ------------------------------------------------------------------------

/**
 * The elements of a stored JSON list, and whether the text was whole. A text that is not
 * JSON (cut short, a stray byte) still gives every element that is whole, before and after
 * the damage; a text that is no list gives none.
 */
export function parseStoredList(text: string): { items: unknown[]; whole: boolean } {
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? { items: v as unknown[], whole: true } : { items: [], whole: false };
  } catch {
    return { items: salvageList(text), whole: false };
  }
}

const isSpace = (c: string | undefined): boolean => c === ' ' || c === '\n' || c === '\r' || c === '\t';

function skipSpace(text: string, i: number): number {
  while (i < text.length && isSpace(text[i])) i++;
  return i;
}

/**
 * Where the JSON value starting at `i` ends (bracket depth and strings followed, nothing
 * checked), or -1 when the text ends first.
 */
function valueEnd(text: string, i: number): number {
  const c = text[i];
  if (c === '"') {
    for (let k = i + 1; k < text.length; k++) {
      if (text[k] === '\\') k++;
      else if (text[k] === '"') return k + 1;
    }
    return -1;
  }
  if (c !== '{' && c !== '[') {
    let k = i;
    while (k < text.length && !',]}:'.includes(text[k]) && text[k] > ' ' && text[k] <= '~') k++;
    return k;
  }
  let depth = 0;
  let inString = false;
  for (let k = i; k < text.length; k++) {
    const d = text[k];
    if (inString) {
      if (d === '\\') k++;
      else if (d === '"') inString = false;
    } else if (d === '"') inString = true;
    else if (d === '{' || d === '[') depth++;
    else if (d === '}' || d === ']') {
      depth--;
      if (depth === 0) return k + 1;
    }
  }
  return -1;
}

/**
 * What follows a value at `i`: the position after its separator and whether the list ends
 * there, or null when something other than a separator comes first (the value was no
 * element of the list, or stray bytes sit between). Stray bytes that are no part of JSON
 * are skipped up to a separator.
 */
function afterValue(text: string, i: number, close = ']'): { next: number; end: boolean } | { junk: number } {
  let k = i;
  while (k < text.length) {
    const c = text[k];
    if (c === ',') return { next: k + 1, end: false };
    if (c === close) return { next: k + 1, end: skipSpace(text, k + 1) >= text.length };
    if (isSpace(c) || c < ' ' || c > '~') k++;
    else return { junk: k };
  }
  return { next: k, end: true };
}

/** The JSON value of `text` from `from` to `to`, or null when it is none. */
function parseSlice(text: string, from: number, to: number): { value: unknown } | null {
  try {
    return { value: JSON.parse(text.slice(from, to)) as unknown };
  } catch {
    return null;
  }
}

/**
 * The whole elements of a damaged JSON list text, in order. An element that cannot be
 * read, and stray bytes between elements, are skipped; reading goes on at the next
 * element, so one stray byte costs at most the element it lands in. An element cut off by
 * the end of the text is lost.
 */
function salvageList(text: string): unknown[] {
  const out: unknown[] = [];
  let i = skipSpace(text, 0);
  if (text[i] !== '[') return out;
  i++;
  const parse = (from: number, to: number) => parseSlice(text, from, to);
  while (i < text.length) {
    i = skipSpace(text, i);
    if (i >= text.length) break;
    const c = text[i];
    if (c === ']' && skipSpace(text, i + 1) >= text.length) break;
    if (c === ',' || c === ']' || c === '}' || c < ' ' || c > '~') {
      i++; // a stray byte, or an element lost to one
      continue;
    }
    const end = valueEnd(text, i);
    if (end <= i) {
      // Unclosed: cut short, or lost its place at a stray quote or bracket; the next
      // element may still be whole.
      const comma = text.indexOf(',', i + 1);
      if (comma < 0) break;
      i = comma + 1;
      continue;
    }
    const after = afterValue(text, end);
    if ('junk' in after) {
      // A whole element with stray bytes after it is kept; a name inside an object (the
      // reading lost its place in a damaged element) is not.
      if (text[after.junk] !== ':') {
        const v = parse(i, end);
        if (v) out.push(v.value);
      }
      const comma = text.indexOf(',', Math.max(after.junk, i + 1));
      if (comma < 0) break;
      i = comma + 1;
      continue;
    }
    // A damaged element that still closes where an element ends is skipped whole.
    const v = parse(i, end);
    if (v) out.push(v.value);
    if (after.end) break;
    i = after.next;
  }
  return out;
}

/**
 * The members of a stored JSON object, and whether the text was whole. As with a list, a
 * damaged text still gives every member whose name and value are whole; a text that is no
 * object gives none.
 */
export function parseStoredObject(text: string): { members: [string, unknown][]; whole: boolean } {
  try {
    const v: unknown = JSON.parse(text);
    return isRecord(v) ? { members: Object.entries(v), whole: true } : { members: [], whole: false };
  } catch {
    return { members: salvageObject(text), whole: false };
  }
}

/** The whole members of a damaged JSON object text, in order (see salvageList). */
function salvageObject(text: string): [string, unknown][] {
  const out: [string, unknown][] = [];
  let i = skipSpace(text, 0);
  if (text[i] !== '{') return out;
  i++;
  const parse = (from: number, to: number) => parseSlice(text, from, to);
  const nextComma = (from: number): number => {
    const comma = text.indexOf(',', from);
    return comma < 0 ? text.length : comma + 1;
  };
  // A value left unclosed (cut short, or its place lost at a stray quote) may hold members of
  // its own: reading goes on after the next object closed by a separator, never inside it.
  const pastValue = (from: number): number => {
    const close = /\}\s*,/g;
    close.lastIndex = from;
    return close.exec(text) ? close.lastIndex : text.length;
  };
  while (i < text.length) {
    i = skipSpace(text, i);
    if (text[i] !== '"') {
      i++; // a stray byte, or a member lost to one
      continue;
    }
    const nameEnd = valueEnd(text, i);
    if (nameEnd < 0) break;
    const name = parse(i, nameEnd);
    const colon = skipSpace(text, nameEnd);
    if (typeof name?.value !== 'string' || text[colon] !== ':') {
      i = nameEnd;
      continue;
    }
    const from = skipSpace(text, colon + 1);
    const end = valueEnd(text, from);
    if (end <= from) {
      i = pastValue(from + 1);
      continue;
    }
    const v = parse(from, end);
    const after = afterValue(text, end, '}');
    // A value followed by a name's colon was itself a name: the reading lost its place.
    if (v && !('junk' in after && text[after.junk] === ':')) out.push([name.value, v.value]);
    if ('junk' in after) i = nextComma(Math.max(after.junk, from + 1));
    else if (after.end) break;
    else i = after.next;
  }
  return out;
}

/**
 * Reads a stored JSON list entry by entry. `read` answers an entry as it is to be used, or
 * null to drop it, and calls `fault()` whenever it drops one or replaces a bad field by its
 * default. Damaged text gives every whole entry. Whenever anything was at fault the stored
 * text is copied aside under "{key}.corrupt" (and the user told) and, once the copy is
 * stored, the list as read is written back, so the next start reads it clean and the copy
 * is made once. Null when the key is absent.
 */
export function readStoredList<T>(
  key: string,
  read: (raw: unknown, fault: () => void) => T | null,
  store: TextStore = local,
): T[] | null {
  const text = store.read(key);
  if (text === null) return null;
  const { list, faulty } = readList(text, read);
  if (faulty && keepCorrupt(key, store)) store.write(key, JSON.stringify(list));
  return list;
}

/** A stored list text read entry by entry (see readStoredList), touching no storage. */
export function readList<T>(
  text: string,
  read: (raw: unknown, fault: () => void) => T | null,
): { list: T[]; faulty: boolean } {
  const { items, whole } = parseStoredList(text);
  let faulty = !whole;
  const fault = () => {
    faulty = true;
  };
  const list: T[] = [];
  for (const raw of items) {
    const v = read(raw, fault);
    if (v === null) faulty = true;
    else list.push(v);
  }
  return { list, faulty };
}

// ---- values every window shares ------------------------------------------------------------

/**
 * The changes `mine` made to `base`, laid over `theirs`: what mine removed goes, what mine
 * changed takes its changed form, what mine added is put in at its place in mine, and the
 * rest is as theirs has it. Entries are known by `id`; an entry mine added under an id
 * theirs gave to another entry is given a new one by `renew`, or dropped without it.
 */
export function mergeLists<T>(
  base: readonly T[],
  mine: readonly T[],
  theirs: readonly T[],
  id: (item: T) => string,
  renew?: (item: T, taken: ReadonlySet<string>) => T,
): T[] {
  const before = new Map(base.map((t) => [id(t), JSON.stringify(t)]));
  const now = new Map(mine.map((t) => [id(t), t]));
  const out: T[] = [];
  for (const t of theirs) {
    const k = id(t);
    const m = now.get(k);
    const was = before.get(k);
    if (was !== undefined && m === undefined) continue;
    out.push(m !== undefined && was !== undefined && JSON.stringify(m) !== was ? m : t);
  }
  const taken = new Set(out.map(id));
  mine.forEach((t, i) => {
    const k = id(t);
    if (before.has(k)) return;
    let item = t;
    if (taken.has(k)) {
      const theirsItem = out.find((o) => id(o) === k);
      if (JSON.stringify(theirsItem) === JSON.stringify(t) || !renew) return;
      item = renew(t, taken);
    }
    taken.add(id(item));
    out.splice(Math.min(i, out.length), 0, item);
  });
  return out;
}

export interface SharedOptions<T> {
  /** The value as stored now, as this window uses it (damage handled). */
  load: () => T;
  /** Stores the value; false when it was not stored. */
  save: (value: T) => boolean | void;
  /** The value a stored text holds, touching nothing (null: the key was empty). */
  parse: (text: string | null) => T;
  /** The changes `mine` made to `base` laid over `theirs` (see mergeLists). */
  merge: (base: T, mine: T, theirs: T) => T;
  /** Where the stored text is read and storage events heard: this window's local storage unless given. */
  window?: {
    read: (key: string) => string | null;
    addEventListener: (type: 'storage', listener: (ev: StorageEvent) => void) => void;
  };
}

// Writes of one window on their way to the store at once: a few at most.
const ON_THEIR_WAY = 8;

/**
 * A stored value that every view of every window shares. `update` makes each change to the
 * value as stored at that moment, never to a view's copy, so changes made in several views
 * and windows all stay; `follow` calls back whenever it changes, in this window or another
 * (a storage event), and answers the unsubscribe.
 *
 * Each window reads its own copy of the storage; its writes reach the stored value later,
 * in order, and it hears of another window's write later still, by a storage event. While
 * a write of its own is still on its way, the storage keeps this window's own text in its
 * copy over the other's: that write will land after the other's and hide it. So the window
 * lays each change it made that may still be on its way over the other's text, and stores
 * the result, which lands after both.
 *
 * Not covered: changes that cross both ways. When the other's text was itself written
 * before that window had heard a write landed earlier, it may lack an entry it never saw;
 * the text alone does not tell such an entry from one it removed, and this window takes
 * it as removed.
 */
export function sharedStored<T>(
  key: string,
  opts: SharedOptions<T>,
): { update(change: (value: T) => T): T; follow(onChange: () => void): () => void } {
  const read = opts.window?.read ?? readText;
  const listeners = new Set<() => void>();
  const tell = () => {
    for (const l of [...listeners]) {
      try {
        l();
      } catch {
        // a failing view is skipped
      }
    }
  };
  // This window's writes that may not have reached the store yet, oldest first: the text of
  // each and, for a change made here still to be laid over another window's, the text it
  // was made to.
  let sent: { text: string | null; base?: string | null }[] = [];
  const save = (value: T, base?: string | null) => {
    const before = read(key);
    if (opts.save(value) === false) return;
    const text = read(key);
    if (text === before) return;
    sent.push(base === undefined ? { text } : { text, base });
    if (sent.length > ON_THEIR_WAY) sent = sent.slice(-ON_THEIR_WAY);
  };
  const onStorage = (ev: StorageEvent) => {
    if (ev.key !== key && ev.key !== null) return;
    // An event without texts only says that the value changed.
    const texts = ev.key === key && (ev.oldValue !== null || ev.newValue !== null);
    if (texts && read(key) === ev.newValue) {
      // This window reads the other's text: what it wrote landed before, or ends the same.
      sent = sent.map((s) => ({ text: s.text }));
    } else if (texts && sent.length > 0) {
      // This window's own text stands: a write of its own is still on its way. Its writes
      // up to the one the other's landed on had landed before it; the changes made here
      // since are laid over the other's text.
      const landed = sent.findIndex((s) => s.text === ev.oldValue);
      if (landed >= 0) sent = [{ text: sent[landed].text }, ...sent.slice(landed + 1)];
      let merged = opts.parse(ev.newValue);
      for (const s of sent)
        if (s.base !== undefined) merged = opts.merge(opts.parse(s.base), opts.parse(s.text), merged);
      save(merged);
    }
    tell();
  };
  if (opts.window) opts.window.addEventListener('storage', onStorage);
  else globalThis.addEventListener?.('storage', onStorage);
  return {
    update(change) {
      const base = read(key);
      const next = change(opts.load());
      save(next, base);
      tell();
      return next;
    },
    follow(onChange) {
      const own = () => onChange();
      listeners.add(own);
      return () => {
        listeners.delete(own);
      };
    },
  };
}

/** A plain object (not null, not an array), as stored JSON objects are. */
export const isRecord = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v);

/** Writes `text` under `key` when the panel appears and whenever either changes. */
export function useBindText(key: string, text: string): void {
  useEffect(() => {
    writeText(key, text);
  }, [key, text]);
}

/**
 * Writes `value` as JSON whenever its serialised text changes. The first value is only
 * remembered, so showing a panel never rewrites what it has just loaded.
 */
export function useBindJson(key: string, value: unknown): void {
  const last = useRef<string | undefined>(undefined);
  useEffect(() => {
    let text: string;
    try {
      text = JSON.stringify(value) ?? 'null';
    } catch {
      return;
    }
    if (last.current === undefined) {
      last.current = text;
      return;
    }
    if (text === last.current) return;
    last.current = text;
    writeText(key, text);
  }, [key, value]);
}
