// The one way the interface reaches the desktop shell: backend commands, events between
// windows and the window operations. Inside the shell a page shim (injected by the shell
// into the top frame only) carries every call; in a plain browser page the same module
// keeps working locally so pages can be built and tested without the shell.
import { loggableArgs } from './redact';

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (e: ShellEvent<T>) => void;
export type Unlisten = () => void;

// What the shell's page shim puts on `window.__LODE__`.
export interface ShellShim {
  readonly label: string;
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  op(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): () => void;
  emit(event: string, payload?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __LODE__?: ShellShim;
  }
}

function shim(): ShellShim | undefined {
  return typeof window !== 'undefined' ? window.__LODE__ : undefined;
}

/** True when the page runs inside the desktop shell. */
export function insideShell(): boolean {
  return shim() !== undefined;
}

/** The window's label: "main", "chart-…", "indicator-editor"; "browser" outside the shell. */
export function windowLabel(): string {
  return shim()?.label ?? 'browser';
}

// ---- plain-page mode ---------------------------------------------------------------

const localListeners = new Map<string, Set<EventHandler>>();
let channel: BroadcastChannel | null | undefined;

function pageChannel(): BroadcastChannel | null {
  if (channel !== undefined) return channel;
  channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('lodestone-events') : null;
  channel?.addEventListener('message', (m: MessageEvent) => {
    const d = m.data as ShellEvent | undefined;
    if (d && typeof d.event === 'string') deliverLocal(d.event, d.payload);
  });
  return channel;
}

function deliverLocal(event: string, payload: unknown): void {
  const set = localListeners.get(event);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h({ event, payload });
    } catch (e) {
      console.error(e);
    }
  }
}

// ---- the module's interface ---------------------------------------------------------

/**
 * Calls a backend command. Resolves with its JSON answer; rejects with the command's
 * error text unchanged (a string). Outside the shell every command rejects.
 */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const s = shim();
  if (!s) return Promise.reject(`Command ${name} not available outside the desktop shell`);
  const call = s.invoke(name, args) as Promise<T>;
  // A failed call is noted at debug level (not forwarded to the log file); the arguments
  // of credential commands are never written out.
  call.catch((e: unknown) => console.debug(`invoke ${name} ${loggableArgs(name, args)} failed:`, e));
  return call;
}

/** Subscribes to an event; the answer removes the subscription (safe to call twice). */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  const s = shim();
  if (s) return s.listen(event, handler as EventHandler);
  pageChannel();
  let set = localListeners.get(event);
  if (!set) localListeners.set(event, (set = new Set()));
  const h = handler as EventHandler;
  set.add(h);
  return () => {
    const cur = localListeners.get(event);
    if (!cur) return;
    cur.delete(h);
    if (cur.size === 0) localListeners.delete(event);
  };
}

/** Sends an event to every window (this one included). */
export function emit(event: string, payload?: unknown): Promise<void> {
  const s = shim();
  if (s) return s.emit(event, payload).then(() => undefined);
  deliverLocal(event, payload);
  pageChannel()?.postMessage({ event, payload });
  return Promise.resolve();
}

/** A window, process or updater operation of the shell, checked against the window's capability. */
export function shellOp<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const s = shim();
  if (!s) return Promise.reject(`${name} is not available outside the desktop shell`);
  return s.op(name, args) as Promise<T>;
}

export const appWindow = {
  minimize: () => shellOp('minimize'),
  toggleMaximize: () => shellOp('toggleMaximize'),
  isMaximized: () => shellOp<boolean>('isMaximized'),
  close: () => shellOp('close'),
  destroy: () => shellOp('destroy'),
  setTitle: (title: string) => shellOp('setTitle', { title }),
  startDragging: () => shellOp('startDragging'),
};

export interface WindowSpec {
  label: string;
  query: string;
  title: string;
  width: number;
  height: number;
  decorations?: boolean;
}

/** Creates a window of the package, or focuses the one that already has this label. */
export function openWindow(spec: WindowSpec): Promise<unknown> {
  if (!insideShell()) {
    window.open(`/index.html?${spec.query}`, spec.label);
    return Promise.resolve(null);
  }
  return shellOp('createWindow', { ...spec });
}

/** "chart-" and the symbol with every character other than an ASCII letter or digit as "-". */
export function chartLabel(symbol: string): string {
  return 'chart-' + symbol.replace(/[^A-Za-z0-9]/g, '-');
}

/**
 * Makes `el` a drag region: a primary-button press on it (not on a button or input inside
 * it) moves the window.
 */
export function dragRegion(el: HTMLElement): () => void {
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const t = e.target as HTMLElement | null;
    if (t && t.closest('button, input, select, textarea, a, [data-no-drag]')) return;
    if (e.detail === 2) {
      void appWindow.toggleMaximize().catch(() => {});
      return;
    }
    void appWindow.startDragging().catch(() => {});
  };
  el.addEventListener('mousedown', onDown);
  return () => el.removeEventListener('mousedown', onDown);
}
