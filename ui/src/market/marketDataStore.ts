// The bar caches in local storage: one-minute histories and daily bars, each entry under its
// own key with an index of the newest first, bounded, and written compactly (see marketData).
// When the storage is full they give way to what the trader made, oldest first.
import type { Candle } from './instruments';
import { registerStorageCache, type StorageCache } from '../kit/persist';

export const HIST_PREFIX = 'lodestone.hist.';
export const HIST_INDEX = 'lodestone.hist.index';
export const DAILY_PREFIX = 'lodestone.daily.';
export const DAILY_INDEX = 'lodestone.daily.index';
export const HIST_STORED_LIMIT = 6;
export const HIST_STORED_BARS = 2880;
export const DAILY_STORED_LIMIT = 8;

// ---- small helpers --------------------------------------------------------------------

export function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

export function getItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

let lastWriteOverQuota = false;

function setItem(key: string, value: string): boolean {
  lastWriteOverQuota = false;
  const s = storage();
  if (!s) return false;
  try {
    s.setItem(key, value);
    return true;
  } catch (e) {
    const name = (e as { name?: unknown } | null)?.name;
    lastWriteOverQuota = name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED';
    return false;
  }
}

export function removeItem(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing to do without storage
  }
}

/** Writes a bounded memory cache: the key becomes the newest entry, the oldest goes past the bound. */
export function boundedSet<V>(map: Map<string, V>, key: string, value: V, bound: number): void {
  map.delete(key);
  map.set(key, value);
  while (map.size > bound) {
    const oldest = map.keys().next().value as string;
    map.delete(oldest);
  }
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/** One stored bar in either form (object or [t, o, h, l, c, v]) as a Candle, or null when unusable. */
function decodeBar(x: unknown): Candle | null {
  if (Array.isArray(x)) {
    if (x.length < 6) return null;
    const [time, open, high, low, close, volume] = x as unknown[];
    if (!finite(time) || !finite(open) || !finite(high) || !finite(low) || !finite(close) || !finite(volume))
      return null;
    return { time, open, high, low, close, volume };
  }
  if (!x || typeof x !== 'object') return null;
  const b = x as Record<string, unknown>;
  if (
    !finite(b.time) ||
    !finite(b.open) ||
    !finite(b.high) ||
    !finite(b.low) ||
    !finite(b.close) ||
    !finite(b.volume)
  ) {
    return null;
  }
  return { time: b.time, open: b.open, high: b.high, low: b.low, close: b.close, volume: b.volume };
}

/** A stored bar list: usable when non-empty and every bar is; else null. */
export function decodeBars(x: unknown): Candle[] | null {
  if (!Array.isArray(x) || x.length === 0) return null;
  const out: Candle[] = [];
  for (const e of x) {
    const b = decodeBar(e);
    if (!b) return null;
    out.push(b);
  }
  return out;
}

export const encodeBars = (bars: readonly Candle[]): number[][] =>
  bars.map((b) => [b.time, b.open, b.high, b.low, b.close, b.volume]);

export function readIndex(indexKey: string): string[] {
  const text = getItem(indexKey);
  if (!text) return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

export interface StoredCache {
  prefix: string;
  index: string;
  bound: number;
}

export const HIST_STORE: StoredCache = { prefix: HIST_PREFIX, index: HIST_INDEX, bound: HIST_STORED_LIMIT };
export const DAILY_STORE: StoredCache = { prefix: DAILY_PREFIX, index: DAILY_INDEX, bound: DAILY_STORED_LIMIT };

/** Removes the least recent stored entry of a cache other than `keep`; false when there is none. */
function evictOldest(cache: StoredCache, keep: string): boolean {
  const index = readIndex(cache.index);
  for (let i = index.length - 1; i >= 0; i--) {
    if (index[i] === keep) continue;
    const victim = index[i];
    removeItem(cache.prefix + victim);
    index.splice(i, 1);
    setItem(cache.index, JSON.stringify(index));
    console.warn('bar cache over the storage quota; dropped', cache.prefix + victim);
    return true;
  }
  return false;
}

/**
 * Writes a stored cache entry and its index (newest first, bounded). When the storage
 * refuses the value (quota), the least recent entries of this cache and then of the other
 * bar cache make room, so the newest bars are kept rather than lost silently.
 */
export function writeStored(cache: StoredCache, key: string, text: string): void {
  if (!storage()) return;
  let ok = setItem(cache.prefix + key, text);
  if (!ok) {
    const other = cache === HIST_STORE ? DAILY_STORE : HIST_STORE;
    while (!ok && lastWriteOverQuota && (evictOldest(cache, key) || evictOldest(other, ''))) {
      ok = setItem(cache.prefix + key, text);
    }
    if (!ok) {
      removeItem(cache.prefix + key);
      if (lastWriteOverQuota) console.warn('bar cache not stored: too large for local storage', cache.prefix + key);
    }
  }
  const index = readIndex(cache.index).filter((k) => k !== key);
  const next = ok ? [key, ...index] : index;
  for (const k of next.slice(cache.bound)) removeItem(cache.prefix + k);
  setItem(cache.index, JSON.stringify(next.slice(0, cache.bound)));
}

export function dropStored(cache: StoredCache, key: string): void {
  removeItem(cache.prefix + key);
  const index = readIndex(cache.index);
  if (index.includes(key)) setItem(cache.index, JSON.stringify(index.filter((k) => k !== key)));
}

// Each stored entry begins with when it was written, so the caches can give way oldest first.
const writtenAt = (text: string | null): number => Number(/^\{"at":(\d+)/.exec(text ?? '')?.[1] ?? 0);

/** A bar cache as the storage layer sees it: its entries give way to what the trader made. */
function storageCache(cache: StoredCache): StorageCache {
  return {
    entries() {
      const s = storage();
      if (!s) return [];
      const out: { key: string; at: number }[] = [];
      for (let i = 0; i < s.length; i++) {
        const key = s.key(i);
        if (key === null || !key.startsWith(cache.prefix) || key === cache.index) continue;
        out.push({ key, at: writtenAt(getItem(key)) });
      }
      return out;
    },
    drop(key) {
      dropStored(cache, key.slice(cache.prefix.length));
    },
  };
}

registerStorageCache(storageCache(HIST_STORE));
registerStorageCache(storageCache(DAILY_STORE));
