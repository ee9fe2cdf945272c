// Dated notes kept on this machine under lodestone.notes.v2, newest first. The old store
// held one plain text; it becomes the first note once and is left where it was.
import { keepCorrupt, parseStoredList, readText, writeText } from '../../kit/persist';

export const NOTES_KEY = 'lodestone.notes.v2';
export const OLD_NOTES_KEY = 'lodestone.notes';

export interface DatedNote {
  id: string;
  time: number;
  text: string;
  edited?: number;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A stored element as the panel can draw it, or undefined when it carries no text. */
function noteOf(v: unknown, i: number): DatedNote | undefined {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return undefined;
  const r = v as Record<string, unknown>;
  if (typeof r.text !== 'string') return undefined;
  const time = finite(r.time) ? r.time : 0;
  const n: DatedNote = { id: typeof r.id === 'string' ? r.id : `n${time}-${i}`, time, text: r.text };
  if (finite(r.edited)) n.edited = r.edited;
  return n;
}

/**
 * The stored notes. Damaged text is copied aside and gives every whole note; elements
 * without a text are dropped (the stored text is copied aside first, since the next change
 * writes the list back without them).
 */
export function readNotes(now: number): DatedNote[] {
  const text = readText(NOTES_KEY);
  if (text === null) {
    const old = readText(OLD_NOTES_KEY);
    if (old === null || old.trim() === '') return [];
    const notes = [{ id: 'migrated', time: now, text: old.trim() }];
    writeText(NOTES_KEY, JSON.stringify(notes));
    return notes;
  }
  const { items, whole } = parseStoredList(text);
  const out: DatedNote[] = [];
  items.forEach((e, i) => {
    const n = noteOf(e, i);
    if (n) out.push(n);
  });
  if (!whole || out.length !== items.length) keepCorrupt(NOTES_KEY);
  return out;
}

/** "n" + the time in decimal + four random base-36 characters. */
export function newNote(text: string, now: number, random: () => number = Math.random): DatedNote {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return { id: `n${now}${tail}`, time: now, text: text.trim() };
}

/** "Mar 5, 9:07 AM" in the user's locale, with " · edited" once edited. */
export function noteDate(n: DatedNote, locale?: string, zone?: string): string {
  const d = new Date(n.time).toLocaleString(locale, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
    timeZone: zone,
  });
  return n.edited === undefined ? d : `${d} · edited`;
}
