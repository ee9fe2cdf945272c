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
