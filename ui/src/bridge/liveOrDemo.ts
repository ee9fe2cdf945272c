// Calls that must always show something: outside the desktop shell they answer demo output
// at once; inside it a failure (or an answer the caller refuses) answers the demo too, and
// the failure is kept by name for the shell's diagnostics. Demo output is labelled by its
// producer, so it never passes for a live answer.
import { insideShell } from './bridge';

const failures = new Map<string, string>();

/** The last failure of each live-or-demo call that has not since succeeded. */
export function fallbackRecord(): ReadonlyMap<string, string> {
  return failures;
}

const text = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export async function liveOrDemo<T>(
  name: string,
  live: () => Promise<T>,
  demo: () => T,
  accept?: (answer: T) => boolean,
): Promise<T> {
  if (!insideShell()) return demo();
  try {
    const answer = await live();
    if (accept && !accept(answer)) {
      failures.set(name, 'live call returned empty');
      return demo();
    }
    failures.delete(name);
    return answer;
  } catch (e) {
    failures.set(name, text(e));
    console.warn(`${name} fell back to synthetic:`, e);
    return demo();
  }
}

/** Answers `fallback` outside the shell and on any failure. */
export async function commandOr<T>(call: () => Promise<T>, fallback: T): Promise<T> {
  if (!insideShell()) return fallback;
  try {
    return await call();
  } catch {
    return fallback;
  }
}
