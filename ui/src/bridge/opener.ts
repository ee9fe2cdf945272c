// Opens a web page in the user's browser: through the shell inside it, in a new tab without
// an opener in a plain browser page. With nothing set to open links, the shell answers with
// what the trader can do about it; that answer is handed back to be shown, never dropped.
import { useCallback, useRef, useState } from 'react';
import { insideShell, invoke } from './bridge';

// Null once the shell has opened it, or the text that says why it could not.
async function shellOpens(name: string, args: Record<string, unknown>): Promise<string | null> {
  try {
    await invoke(name, args);
    return null;
  } catch (e) {
    if (typeof e === 'string' && e) return e;
    if (e instanceof Error && e.message) return e.message;
    return 'It could not be opened.';
  }
}

/** Opens `url`; resolves with null once it is open, or with the text that says why it is not. */
export function openExternal(url: string): Promise<string | null> {
  if (!insideShell()) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return Promise.resolve(null);
  }
  return shellOpens('open_external', { url });
}

/** Opens the log folder in the file manager; null, or why it could not. */
export function openLogs(): Promise<string | null> {
  return shellOpens('open_logs', {});
}

export interface Opener {
  /** Opens a link; a failure becomes `problem`, success calls `opened`. */
  open: (url: string, opened?: () => void) => void;
  /** Opens the log folder, the same way. */
  logs: () => void;
  /** What the last attempt to open a link answered, until the next attempt or dismissal. */
  problem: string | null;
  dismiss: () => void;
}

/** Opens links for one view and keeps the answer of the last one that failed, for the view to show. */
export function useOpener(): Opener {
  const [problem, setProblem] = useState<string | null>(null);
  // Only the latest attempt speaks: a slow earlier answer must not replace a newer one.
  const attempt = useRef(0);
  const run = useCallback((opening: () => Promise<string | null>, opened?: () => void) => {
    const mine = ++attempt.current;
    setProblem(null);
    void opening().then((answer) => {
      if (mine !== attempt.current) return;
      setProblem(answer);
      if (answer === null) opened?.();
    });
  }, []);
  const open = useCallback((url: string, opened?: () => void) => run(() => openExternal(url), opened), [run]);
  const logs = useCallback(() => run(openLogs), [run]);
  const dismiss = useCallback(() => {
    attempt.current++;
    setProblem(null);
  }, []);
  return { open, logs, problem, dismiss };
}
