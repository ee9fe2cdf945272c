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

/** Where stored text is read and written; local storage unless a caller brings its own. */
export interface TextStore {
  read(key: string): string | null;
  write(key: string, text: string): void;
}

const local: TextStore = { read: readText, write: writeText };

// ---- damaged stored data ------------------------------------------------------------------

export type DamageListener = (key: string) => void;

const damageListeners = new Set<DamageListener>();
// Reported and not yet seen through by the user. Stores are read as the window loads,
// before the toast host is up, and the host may be set up more than once while the window
// starts: each new listener hears these again until damageSeen.
const unseen: string[] = [];

/**
 * Calls `listener` with the key of each stored value found damaged and copied aside, those
 * reported earlier and not yet seen included; answers the unsubscribe.
 */
export function onDamagedStore(listener: DamageListener): () => void {
  damageListeners.add(listener);
  for (const key of [...unseen]) listener(key);
  return () => {
    damageListeners.delete(listener);
  };
}

/** The user has had the notice of a damaged key: later listeners are not told again. */
export function damageSeen(key: string): void {
  const i = unseen.indexOf(key);
  if (i >= 0) unseen.splice(i, 1);
}

function reportDamage(key: string): void {
  if (!unseen.includes(key)) unseen.push(key);
  for (const l of [...damageListeners]) {
    try {
      l(key);
    } catch {
      // one broken listener must not keep the report from the others
    }
  }
}

/** The notice shown for a damaged stored value. */
export function damageNotice(key: string): { title: string; text: string } {
  return {
    title: 'Stored data damaged',
    text: `Part of "${key}" could not be read. What could be read is kept; the stored text was copied to "${key}.corrupt".`,
  };
}

/**
 * Copies an unreadable value aside under "{key}.corrupt" before its reader falls back to
 * defaults, and tells the user.
 */
export function keepCorrupt(key: string, store: TextStore = local): void {
  const text = store.read(key);
  if (!text) return;
  store.write(`${key}.corrupt`, text);
  reportDamage(key);
}

/**
 * The elements of a stored JSON list, and whether the text was whole. A text that is not
 * JSON (cut short, a stray byte) still gives every element that is complete before the
 * damage; a text that is no list gives none.
 */
export function parseStoredList(text: string): { items: unknown[]; whole: boolean } {
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? { items: v as unknown[], whole: true } : { items: [], whole: false };
  } catch {
    return { items: salvageList(text), whole: false };
  }
}

/** The complete leading elements of a damaged JSON list text. */
function salvageList(text: string): unknown[] {
  const out: unknown[] = [];
  let i = 0;
  while (i < text.length && /\s/.test(text[i])) i++;
  if (text[i] !== '[') return out;
  let start = i + 1;
  let depth = 0;
  let inString = false;
  for (let k = start; k < text.length; k++) {
    const c = text[k];
    if (inString) {
      if (c === '\\') k++;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === '{' || c === '[') depth++;
    else if (c === '}' || c === ']') {
      if (depth === 0) {
        // The list's own end, with something after it that is not JSON.
        const last = text.slice(start, k);
        if (last.trim() !== '') {
          try {
            out.push(JSON.parse(last));
          } catch {
            // a damaged last element is lost
          }
        }
        return out;
      }
      depth--;
    } else if (c === ',' && depth === 0) {
      try {
        out.push(JSON.parse(text.slice(start, k)));
      } catch {
        return out;
      }
      start = k + 1;
    }
  }
  // Cut short: the element it was cut in is lost.
  return out;
}

/**
 * Reads a stored JSON list entry by entry. `read` answers an entry as it is to be used, or
 * null to drop it, and calls `fault()` whenever it drops one or replaces a bad field by its
 * default. Damaged text gives the entries complete before the damage. Whenever anything was
 * at fault the stored text is copied aside under "{key}.corrupt" (and the user told) and
 * the list as read is written back, so the next start reads it clean and the copy is made
 * once. Null when the key is absent.
 */
export function readStoredList<T>(
  key: string,
  read: (raw: unknown, fault: () => void) => T | null,
  store: TextStore = local,
): T[] | null {
  const text = store.read(key);
  if (text === null) return null;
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
  if (faulty) {
    keepCorrupt(key, store);
    store.write(key, JSON.stringify(list));
  }
  return list;
}

/**
 * A stored value that every view of every window shares. `update` makes each change to the
 * value as stored at that moment, never to a view's copy, so changes made in several views
 * and windows all stay; `follow` calls back whenever it changes, in this window or another
 * (a storage event), and answers the unsubscribe.
 */
export function sharedStored<T>(
  key: string,
  load: () => T,
  save: (value: T) => void,
): { update(change: (value: T) => T): T; follow(onChange: () => void): () => void } {
  const listeners = new Set<() => void>();
  return {
    update(change) {
      const next = change(load());
      save(next);
      for (const l of [...listeners]) {
        try {
          l();
        } catch {
          // a failing view is skipped
        }
      }
      return next;
    },
    follow(onChange) {
      const own = () => onChange();
      listeners.add(own);
      const onStorage = (ev: StorageEvent) => {
        if (ev.key === key || ev.key === null) onChange();
      };
      globalThis.addEventListener?.('storage', onStorage);
      return () => {
        listeners.delete(own);
        globalThis.removeEventListener?.('storage', onStorage);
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
