// Reports about stored keys for the user: stored text found damaged, and changes the
// storage would not take. The toast host listens; the stores of kit/persist report.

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

export const damage = noticeChannel<boolean>();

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
      ? `Part of "${key}" could not be read. What could be read is kept; the stored text was copied aside as "${key}.corrupt" (numbered after any earlier copy).`
      : `Part of "${key}" could not be read. What could be read is shown. The storage is full, so the stored text could not be copied aside: it is left as it was, and changes to it are not saved until there is room.`,
  };
}

/** Why a write was not stored: the storage is full, or damaged text there awaits its copy. */
export type NotSavedReason = 'full' | 'damaged';

export const notSaved = noticeChannel<NotSavedReason>();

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
