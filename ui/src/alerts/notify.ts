// The window's notification bus: any module calls notify(title, text) to tell the user an
// outcome (order blocked, alert fired ...). The toast host shows each as a toast and a
// desktop notification; fired price alerts add a chime. Titles and texts are plain strings
// and are rendered as text only: they often carry outside data (symbols, broker messages).

export interface Notice {
  title: string;
  text: string;
}

export type NoticeListener = (title: string, text: string) => void;

const listeners = new Set<NoticeListener>();

const asText = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

/** Registers a listener; returns the function that removes it. */
export function onNotify(listener: NoticeListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The same subscription, handing each notice as one {title, text} record. */
export function subscribeNotices(listener: (notice: Notice) => void): () => void {
  return onNotify((title, text) => listener({ title, text }));
}

/** Hands {title, text} to every listener registered at this moment; a failing listener is skipped. */
export function notify(title: string, text: string): void {
  const t = asText(title);
  const x = asText(text);
  for (const l of [...listeners]) {
    try {
      l(t, x);
    } catch {
      // one broken listener must not keep the notice from the others
    }
  }
}

// ---- toasts ----------------------------------------------------------------------------

/** How long a toast stays unless dismissed. */
export const TOAST_MS = 9_000;

export interface Toast {
  /** Increasing for the window's lifetime; a stable list key. */
  key: number;
  title: string;
  text: string;
}

export interface ToastTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: ToastTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

let toastCounter = 0;

/**
 * The toasts a host shows, oldest first (newest at the bottom). Each leaves TOAST_MS after
 * it appeared or when dismissed; close() cancels every pending timer when the host goes.
 */
export class ToastQueue {
  private items: readonly Toast[] = Object.freeze([]);
  private readonly timers = new Map<number, unknown>();
  private readonly listeners = new Set<() => void>();
  private closed = false;

  constructor(private readonly clock: ToastTimers = realTimers) {}

  /** Current toasts; the same array until the next change. */
  list(): readonly Toast[] {
    return this.items;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  push(title: string, text: string): Toast | null {
    if (this.closed) return null;
    const toast: Toast = { key: ++toastCounter, title: asText(title), text: asText(text) };
    this.timers.set(
      toast.key,
      this.clock.set(() => this.drop(toast.key), TOAST_MS),
    );
    this.set([...this.items, toast]);
    return toast;
  }

  dismiss(key: number): void {
    const h = this.timers.get(key);
    if (h !== undefined) this.clock.clear(h);
    this.drop(key);
  }

  close(): void {
    this.closed = true;
    for (const h of this.timers.values()) this.clock.clear(h);
    this.timers.clear();
    this.listeners.clear();
  }

  private drop(key: number): void {
    this.timers.delete(key);
    const next = this.items.filter((t) => t.key !== key);
    if (next.length !== this.items.length) this.set(next);
  }

  private set(next: Toast[]): void {
    this.items = Object.freeze(next);
    for (const l of [...this.listeners]) {
      try {
        l();
      } catch (e) {
        console.error(e);
      }
    }
  }
}

// ---- desktop notifications and the chime ----------------------------------------------

export type DesktopSender = (title: string, text: string) => void | Promise<unknown>;

let desktopSender: DesktopSender | null = null;
let chimePlayer: (() => void | Promise<unknown>) | null = null;

/** Plugs in the desktop-notification sender (permission handling is the sender's). */
export function setDesktopSender(fn: DesktopSender | null): void {
  desktopSender = fn;
}

/** Plugs in the alert chime (it reads the sound settings itself). */
export function setChime(fn: (() => void | Promise<unknown>) | null): void {
  chimePlayer = fn;
}

function quietly(run: () => void | Promise<unknown>): void {
  try {
    const r = run();
    if (r && typeof (r as Promise<unknown>).catch === 'function') (r as Promise<unknown>).catch(() => {});
  } catch {
    // a missing or refusing facility never stops a notice
  }
}

export function sendDesktop(title: string, text: string): void {
  const send = desktopSender;
  if (send) quietly(() => send(title, text));
}

export function playChime(): void {
  const play = chimePlayer;
  if (play) quietly(play);
}

// ---- routing notices to the user -------------------------------------------------------

export interface FiredAlertLike {
  symbol: string;
  price: number;
}

export interface NoticeRouting<A extends FiredAlertLike> {
  toasts: ToastQueue;
  /** Subscribes to fired alerts (the alert engine's onFire); each gets the chime as well. */
  onAlertFire?: (listener: (alert: A) => void) => () => void;
  /** The title and text of a fired alert; "{symbol} price alert" / "crossed {level}" by default. */
  alertText?: (alert: A) => Notice;
}

const defaultAlertText = (a: FiredAlertLike): Notice => ({
  title: `${a.symbol} price alert`,
  text: `crossed ${a.price.toFixed(2)}`,
});

/**
 * Connects the bus and the alert engine to the user: every bus notice becomes a desktop
 * notification and a toast; every fired alert a chime, a desktop notification and a toast.
 * The answer disconnects both.
 */
export function routeNotices<A extends FiredAlertLike>(opts: NoticeRouting<A>): () => void {
  const stopBus = onNotify((title, text) => {
    sendDesktop(title, text);
    opts.toasts.push(title, text);
  });
  let stopAlerts = (): void => {};
  if (opts.onAlertFire) {
    const text = opts.alertText ?? defaultAlertText;
    stopAlerts = opts.onAlertFire((alert) => {
      let n: Notice;
      try {
        n = text(alert);
      } catch {
        n = defaultAlertText(alert);
      }
      playChime();
      sendDesktop(n.title, n.text);
      opts.toasts.push(n.title, n.text);
    });
  }
  return () => {
    stopBus();
    stopAlerts();
  };
}
