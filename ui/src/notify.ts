// The window's notice bus: any module calls notify(title, text); whoever shows toasts and
// desktop notifications registers a listener. Kept tiny so the full notification service can
// take it over by registering itself.

export type NoticeListener = (title: string, text: string) => void;

const listeners = new Set<NoticeListener>();

/** Registers a listener; returns the function that removes it. */
export function onNotify(listener: NoticeListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Hands {title, text} to every listener registered at this moment; a failing listener is skipped. */
export function notify(title: string, text: string): void {
  for (const l of [...listeners]) {
    try {
      l(title, text);
    } catch {
      // one broken listener must not keep the notice from the others
    }
  }
}
