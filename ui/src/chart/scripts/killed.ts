// Scripts killed for stalling, stored beside the charts' indicator list so that after a
// reload they still run after every other script instead of holding the workers for their
// kill again. A record names the entry and the source that stalled: it counts only while
// the entry still holds that source, and editing the script clears it. Kept apart from the
// entries so that a kill changes no entry and restarts no chart's scripts.
import { isRecord, readStoredList, writeText } from '../../kit/persist';
import type { IndicatorEntry } from '../indicators/entries';

export const KILLED_KEY = 'lodestone.indicators.killed';
/** Records kept (the oldest dropped first): a chart list holds 30 entries. */
const MAX_RECORDS = 60;

export interface KilledRecord {
  id: string;
  /** Digest of the source that stalled. */
  source: string;
}

/** A short digest of a source: the records need not hold the scripts' text a second time. */
export function sourceDigest(source: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < source.length; i++) {
    const c = source.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return `${source.length.toString(36)}.${(h2 >>> 0).toString(36)}${(h1 >>> 0).toString(36)}`;
}

const readRecord = (raw: unknown): KilledRecord | null =>
  isRecord(raw) && typeof raw.id === 'string' && typeof raw.source === 'string'
    ? { id: raw.id, source: raw.source }
    : null;

export const loadKilled = (): KilledRecord[] => readStoredList(KILLED_KEY, readRecord) ?? [];

/** Applies `change` to the records as stored now, and stores the result when it differs. */
function updateKilled(change: (list: KilledRecord[]) => KilledRecord[]): void {
  const before = loadKilled();
  const after = change(before);
  if (JSON.stringify(after) !== JSON.stringify(before)) writeText(KILLED_KEY, JSON.stringify(after));
}

/** Remembers that the entry's script, as `source`, was killed. */
export function noteKilled(id: string, source: string): void {
  const digest = sourceDigest(source);
  updateKilled((list) =>
    list.some((r) => r.id === id && r.source === digest)
      ? list
      : [...list.filter((r) => r.id !== id), { id, source: digest }].slice(-MAX_RECORDS),
  );
}

/** Forgets the entry's kill: its script was edited. */
export function clearKilled(id: string): void {
  updateKilled((list) => list.filter((r) => r.id !== id));
}

/** Whether an entry's script, as it stands, was killed before (the stored records as they are now). */
export function killedNow(): (e: IndicatorEntry) => boolean {
  const records = loadKilled();
  if (records.length === 0) return () => false;
  return (e) => records.some((r) => r.id === e.id && r.source === sourceDigest(e.source));
}
