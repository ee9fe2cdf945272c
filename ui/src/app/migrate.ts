// Moves local-storage keys from the product's former prefix once. A value already under
// the new name always wins; a storage failure leaves the marker unset so the next start
// tries again.

export const RENAMED_KEY = 'lodestone.renamed:v1';
const OLD_PREFIX = 'copperleaf.';
const NEW_PREFIX = 'lodestone.';

export function migrateOldPrefix(storage: Storage | undefined = globalThis.localStorage): void {
  if (!storage) return;
  try {
    if (storage.getItem(RENAMED_KEY) !== null) return;
    const old: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const k = storage.key(i);
      if (k !== null && k.startsWith(OLD_PREFIX)) old.push(k);
    }
    for (const k of old) {
      const value = storage.getItem(k);
      const nk = NEW_PREFIX + k.slice(OLD_PREFIX.length);
      if (value !== null && storage.getItem(nk) === null) storage.setItem(nk, value);
      storage.removeItem(k);
    }
    storage.setItem(RENAMED_KEY, '1');
  } catch {
    // retried at the next start
  }
}
