// Local-storage helpers every panel uses, by concern: plain text and the program's caches
// (persistStore), stored JSON read entry by entry (persistParse), values every window
// shares (persistShared) and the notices for the user (persistNotices). Storage can be
// full or switched off; none of these ever throw. Damaged stored text is never written
// over before its copy under "{key}.corrupt" is known to be stored.
import { useEffect, useRef } from 'react';
import { readList } from './persistParse';
import { keepCorrupt, localStore, writeText, type TextStore } from './persistStore';

export * from './persistNotices';
export * from './persistParse';
export * from './persistShared';
export * from './persistStore';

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
  store: TextStore = localStore,
): T[] | null {
  const text = store.read(key);
  if (text === null) return null;
  const { list, faulty } = readList(text, read);
  if (faulty && keepCorrupt(key, store)) store.write(key, JSON.stringify(list));
  return list;
}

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
