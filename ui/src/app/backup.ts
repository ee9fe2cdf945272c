// Mirrors the settings-like local-storage keys into config.backup.json through the backend
// and puts them back when the web view's storage has been wiped. Main window only.
import { insideShell, invoke } from '../bridge/bridge';
import { isCorruptCopy } from '../kit/persist';

const ESSENTIAL_KEYS = ['lodestone.settings', 'lodestone.accounts:v1'];
const SAVE_EVERY_MS = 30_000;

/** A key worth mirroring: ours, not a bar cache, not a ".bak" or ".corrupt" copy. */
export function isMirroredKey(key: string): boolean {
  return (
    key.startsWith('lodestone.') &&
    !key.endsWith('.bak') &&
    !isCorruptCopy(key) &&
    !key.startsWith('lodestone.hist.') &&
    !key.startsWith('lodestone.daily.')
  );
}

/** The mirrored keys present now, each with its stored text, in storage order. */
export function snapshotText(storage: Storage = localStorage): string {
  const out: Record<string, string> = {};
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k === null || !isMirroredKey(k)) continue;
    const v = storage.getItem(k);
    if (v !== null) out[k] = v;
  }
  return JSON.stringify(out);
}

/** Restores the backup's keys when local storage has lost both essential keys. */
export async function restoreFromBackup(storage: Storage = localStorage): Promise<boolean> {
  try {
    if (!insideShell()) return false;
    if (ESSENTIAL_KEYS.some((k) => storage.getItem(k) !== null)) return false;
    const text = await invoke<string | null>('read_config_backup');
    if (typeof text !== 'string' || text === '') return false;
    const obj: unknown = JSON.parse(text);
    if (!obj || typeof obj !== 'object' || Array.isArray(obj)) return false;
    let count = 0;
    for (const [k, v] of Object.entries(obj as Record<string, unknown>)) {
      if (!isMirroredKey(k) || typeof v !== 'string' || storage.getItem(k) !== null) continue;
      storage.setItem(k, v);
      count++;
    }
    if (count > 0) {
      console.warn(`config: store was wiped — restored ${count} keys from the on-disk backup`);
      return true;
    }
    return false;
  } catch {
    return false;
  }
}

let started = false;
let lastSaved = '';
let warned = false;
let timer: ReturnType<typeof setInterval> | undefined;

async function saveNow(storage: Storage): Promise<void> {
  let text: string;
  try {
    text = snapshotText(storage);
  } catch {
    return;
  }
  if (text === lastSaved) return;
  try {
    await invoke('save_config_backup', { json: text });
    lastSaved = text;
  } catch (e) {
    if (!warned) {
      warned = true;
      console.warn('config: on-disk backup write failed; protected in-session but not on disk', e);
    }
  }
}

/** Saves now, every 30 s, before unload and whenever the page is hidden; once per window. */
export function startBackupMirror(storage: Storage = localStorage): void {
  if (started || !insideShell()) return;
  started = true;
  const save = () => void saveNow(storage);
  save();
  timer = setInterval(save, SAVE_EVERY_MS);
  window.addEventListener('beforeunload', save);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') save();
  });
}

/** Whether this window runs the mirror; for tests. */
export const mirrorStarted = (): boolean => started;

export function resetMirrorForTests(): void {
  if (timer !== undefined) clearInterval(timer);
  timer = undefined;
  started = false;
  lastSaved = '';
  warned = false;
}

/** Runs one save as the timer would; for tests. */
export const saveMirrorForTests = (storage: Storage = localStorage) => saveNow(storage);
