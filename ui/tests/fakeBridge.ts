// The desktop shell as the page sees it (window.__LODE__), faked for page tests: commands
// answer from fixtures, every call is recorded, tests can push events, and pages of one
// browser context reach each other like the shell's windows do.
export interface FakeConfig {
  label?: string;
  /** Command answers: a value, {err: text} to reject with that text, or {hold: true} to wait for `__fake.release`. */
  fixtures?: Record<string, unknown>;
  maximized?: boolean;
  /** Answers of the updater and process operations: a value, or {err: text} to reject. */
  opAnswers?: Record<string, unknown>;
}

// Runs inside the page before any of its scripts; must not close over anything.
export function installFakeShell(cfg: FakeConfig): void {
  const calls: Array<{ kind: string; name: string; args: unknown }> = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const fixtures: Record<string, unknown> = {
    log_event: null,
    read_config_backup: null,
    save_config_backup: null,
    journal_all: [],
    journal_import: 0,
    journal_set: null,
    stop_bundled_model: null,
    ...(cfg.fixtures ?? {}),
  };
  let maximized = cfg.maximized === true;
  const deliver = (event: string, payload: unknown) => {
    for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
  };
  const channel = new BroadcastChannel('fake-shell-events');
  channel.onmessage = (m) => deliver(m.data.event, m.data.payload);
  const held: Array<{ name: string; go: () => void }> = [];
  // The store's findings outlive a reload of the window, as the backend's record does: a
  // dismissal is kept in the session and left out of later `store_status` answers.
  const DISMISSED = '__fake.storeDismissed';
  const dismissed = (): string[] => JSON.parse(sessionStorage.getItem(DISMISSED) ?? '[]') as string[];
  const answer = (name: string, args?: Record<string, unknown>): Promise<unknown> => {
    if (name === 'store_dismiss' && !(name in fixtures)) {
      const ids = Array.isArray(args?.ids) ? (args.ids as string[]) : [];
      sessionStorage.setItem(DISMISSED, JSON.stringify([...dismissed(), ...ids]));
      return Promise.resolve(ids.length);
    }
    if (name === 'store_status' && name in fixtures) {
      const s = fixtures[name] as { findings?: Array<{ id: string }> } | null;
      if (s && Array.isArray(s.findings)) {
        const gone = new Set(dismissed());
        return Promise.resolve({ ...structuredClone(s), findings: s.findings.filter((f) => !gone.has(f.id)) });
      }
    }
    if (!(name in fixtures)) return Promise.reject(`Command ${name} not found`);
    const v = fixtures[name];
    if (v && typeof v === 'object' && 'hold' in (v as object))
      return new Promise<void>((go) => held.push({ name, go })).then(() => answer(name, args));
    if (v && typeof v === 'object' && 'err' in (v as object)) return Promise.reject((v as { err: string }).err);
    return Promise.resolve(structuredClone(v));
  };
  const ops: Record<string, () => unknown> = {
    minimize: () => null,
    close: () => null,
    destroy: () => null,
    startDragging: () => null,
    setTitle: () => null,
    isMaximized: () => maximized,
    toggleMaximize: () => {
      maximized = !maximized;
      setTimeout(() => window.dispatchEvent(new Event('resize')), 0);
      return null;
    },
    createWindow: () => ({ created: true }),
  };
  const opAnswers: Record<string, unknown> = { ...(cfg.opAnswers ?? {}) };
  const fake = {
    calls,
    fixtures,
    opAnswers,
    push: (event: string, payload: unknown) => deliver(event, payload),
    /** Answers the held calls of a command from its fixture, set to `value` first. */
    release: (name: string, value: unknown) => {
      fixtures[name] = value;
      for (const h of held.filter((x) => x.name === name)) h.go();
    },
    invokes: (name: string) => calls.filter((c) => c.kind === 'invoke' && c.name === name).map((c) => c.args),
    ops: () => calls.filter((c) => c.kind === 'op').map((c) => c.name),
  };
  (window as unknown as { __fake: typeof fake }).__fake = fake;
  (window as unknown as { __LODE__: unknown }).__LODE__ = {
    label: cfg.label ?? 'main',
    invoke(name: string, args?: Record<string, unknown>) {
      calls.push({ kind: 'invoke', name, args: args ?? {} });
      return answer(name, args);
    },
    op(name: string, args?: Record<string, unknown>) {
      calls.push({ kind: 'op', name, args: args ?? {} });
      if (name in opAnswers) {
        const v = opAnswers[name];
        if (v && typeof v === 'object' && 'err' in (v as object)) return Promise.reject((v as { err: string }).err);
        return Promise.resolve(structuredClone(v));
      }
      const f = ops[name];
      return f ? Promise.resolve(f()) : Promise.reject(`${name} is not allowed`);
    },
    listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    emit(event: string, payload?: unknown) {
      calls.push({ kind: 'emit', name: event, args: payload });
      deliver(event, payload);
      channel.postMessage({ event, payload });
      return Promise.resolve(null);
    },
  };
}
