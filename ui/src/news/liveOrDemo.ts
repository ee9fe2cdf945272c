// The live-or-demo call: how the news, calendar, aircraft and AI loaders reach their
// commands. It never fails: a failed or refused live answer becomes the demo, and the
// reason is kept in the fallback record so the views can say they show made-up content.
import { insideShell } from '../bridge/bridge';

export const EMPTY_REASON = 'live call returned empty';

const fallbacks = new Map<string, string>();
const watchers = new Set<() => void>();

function changed(): void {
  for (const w of [...watchers]) w();
}

function setReason(name: string, reason: string | null): void {
  const before = fallbacks.get(name);
  if (reason === null) fallbacks.delete(name);
  else fallbacks.set(name, reason);
  if (before !== (reason ?? undefined)) changed();
}

/** The text of the command's last fallback, or undefined when its last live call held. */
export function fallbackReason(name: string): string | undefined {
  return fallbacks.get(name);
}

/** Calls `fn` whenever an entry of the fallback record changes; returns the unsubscribe. */
export function watchFallbacks(fn: () => void): () => void {
  watchers.add(fn);
  return () => {
    watchers.delete(fn);
  };
}

function errorText(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (e && typeof e === 'object' && 'message' in e && typeof e.message === 'string' && e.message) return e.message;
  return String(e);
}

export async function liveOrDemo<T>(
  name: string,
  live: () => Promise<T>,
  demo: () => T,
  accept?: (result: T) => boolean,
): Promise<T> {
  if (!insideShell()) return demo();
  try {
    const result = await live();
    if (accept && !accept(result)) {
      setReason(name, EMPTY_REASON);
      return demo();
    }
    setReason(name, null);
    return result;
  } catch (e) {
    setReason(name, errorText(e));
    console.warn(`${name} fell back to synthetic:`, e);
    return demo();
  }
}

export const nonEmpty = (list: unknown): boolean => Array.isArray(list) && list.length > 0;

/** Tests only: forget every entry. */
export function resetFallbacks(): void {
  fallbacks.clear();
  changed();
}
