// Local-storage helpers every panel uses. Storage can be full or switched off; none of
// these ever throw, and a failed write is simply dropped.
import { useEffect, useRef } from 'react';

/** The stored text of a key, or null when absent or when storage cannot be read. */
export function readText(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, text: string): void {
  try {
    globalThis.localStorage?.setItem(key, text);
  } catch {
    // full or unavailable: the value stays in memory only
  }
}

export function removeKey(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // nothing to do
  }
}

/** Copies an unreadable value aside under "{key}.corrupt" before its reader falls back to defaults. */
export function keepCorrupt(key: string): void {
  const text = readText(key);
  if (text) writeText(`${key}.corrupt`, text);
}

/**
 * Reads a stored JSON list entry by entry. `read` answers an entry as it is to be used, or
 * null to drop it, and calls `fault()` whenever it drops one or replaces a bad field by its
 * default. Unreadable text gives an empty list. Whenever anything was at fault the stored
 * text is copied aside under "{key}.corrupt" and the list as read is written back, so the
 * next start reads it clean and the copy is made once. Null when the key is absent.
 */
export function readStoredList<T>(key: string, read: (raw: unknown, fault: () => void) => T | null): T[] | null {
  const text = readText(key);
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  let faulty = !Array.isArray(parsed);
  const fault = () => {
    faulty = true;
  };
  const list: T[] = [];
  if (Array.isArray(parsed)) {
    for (const raw of parsed as unknown[]) {
      const v = read(raw, fault);
      if (v === null) faulty = true;
      else list.push(v);
    }
  }
  if (faulty) {
    keepCorrupt(key);
    writeText(key, JSON.stringify(list));
  }
  return list;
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
