// A fake desktop shell for tests: records every command call, answers from a table and
// delivers events to the page's listeners. Installed as the page shim, so the real bridge
// module is exercised.
import type { ShellEvent, ShellShim } from './bridge';

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

/** An answer: a value, or a function of the arguments; throwing (or rejecting) fails the call. */
export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export class FakeShell {
  readonly calls: Call[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly handlers = new Map<string, Set<(e: ShellEvent) => void>>();

  constructor(answers: Record<string, Answer> = {}) {
    for (const [k, v] of Object.entries(answers)) this.answers.set(k, v);
  }

  answer(name: string, a: Answer): this {
    this.answers.set(name, a);
    return this;
  }

  install(): this {
    const shim: ShellShim = {
      label: 'main',
      invoke: (name, args = {}) => {
        this.calls.push({ name, args });
        if (!this.answers.has(name)) return Promise.reject(`Command ${name} not found`);
        const a = this.answers.get(name);
        try {
          return Promise.resolve(typeof a === 'function' ? (a as (x: Record<string, unknown>) => unknown)(args) : a);
        } catch (e) {
          return Promise.reject(e);
        }
      },
      op: () => Promise.resolve(null),
      listen: (event, handler) => {
        let set = this.handlers.get(event);
        if (!set) this.handlers.set(event, (set = new Set()));
        set.add(handler);
        return () => {
          this.handlers.get(event)?.delete(handler);
        };
      },
      emit: (event, payload) => {
        this.emit(event, payload);
        return Promise.resolve(null);
      },
    };
    window.__LODE__ = shim;
    return this;
  }

  uninstall(): void {
    delete window.__LODE__;
  }

  /** Delivers an event to the listeners registered now. */
  emit(event: string, payload: unknown): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h({ event, payload });
  }

  listeners(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  clear(): void {
    this.calls.length = 0;
  }
}

/** A command answer that never settles (an in-flight request). */
export function deferred<T>(): { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void } {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
