// A stored value every view of every window shares: changes made to it in several views
// and windows all stay.
import { readText } from './persistStore';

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
 * The merged write carries more than this window's changes: it restores what this window's
 * earlier write hid of the other's. A third window that built on that earlier write never
 * saw it either, so when one lands on a text of this window's, the restoring is laid over
 * it too; when one lands on a text that was not this window's, its writer saw the other's
 * text, and only this window's own changes are laid over it.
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
  // was made to; `repair` marks a merged write, made to this window's own text before it.
  let sent: { text: string | null; base?: string | null; repair?: boolean }[] = [];
  const save = (value: T, base?: string | null, repair = false) => {
    const before = read(key);
    if (opts.save(value) === false) return;
    const text = read(key);
    if (text === before) return;
    sent.push(base === undefined ? { text } : repair ? { text, base, repair } : { text, base });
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
      else sent = sent.map((s) => (s.repair ? { text: s.text } : s));
      let merged = opts.parse(ev.newValue);
      for (const s of sent)
        if (s.base !== undefined) merged = opts.merge(opts.parse(s.base), opts.parse(s.text), merged);
      save(merged, read(key), true);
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
