// Sends script runs to the worker, one message per run, and bounds each with a 5 s kill.
// User code never runs on the interface thread: where no hardened worker can be had,
// every run answers "Script worker unavailable" and nothing is evaluated.
import { errorText } from './language';
import type { ScriptBar, ScriptOptions, ScriptReply, ScriptRequest, ScriptResult } from './types';
import { emptyResult, toColumns, unpackResult } from './types';

export const KILL_MS = 5000;
export const MAX_FAILURES = 3;
export const WORKER_UNAVAILABLE = 'Script worker unavailable';
export const TIMED_OUT = `Script timed out (killed after ${KILL_MS}ms)`;

export interface WorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((ev: MessageEvent) => void) | null;
  onerror: ((ev: Event) => void) | null;
}

export interface RunnerDeps {
  /** Null where the environment offers no worker. */
  createWorker: (() => WorkerLike) | null;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

interface Pending {
  request: ScriptRequest;
  resolve(r: ScriptResult): void;
  timer: unknown;
}

export class ScriptRunner {
  private worker: WorkerLike | null = null;
  private disabled = false;
  private failures = 0;
  private lastId = 0;
  private pending = new Map<number, Pending>();

  constructor(private deps: RunnerDeps) {}

  get unavailable(): boolean {
    return this.disabled || !this.deps.createWorker;
  }

  run(source: string, bars: readonly ScriptBar[], options: ScriptOptions = {}): Promise<ScriptResult> {
    return new Promise((resolve) => {
      const request: ScriptRequest = { id: ++this.lastId, source, columns: toColumns(bars), options };
      this.post({ request, resolve, timer: null });
    });
  }

  private ensureWorker(): WorkerLike | null {
    if (this.worker) return this.worker;
    if (this.unavailable) return null;
    try {
      const w = (this.deps.createWorker as () => WorkerLike)();
      w.onmessage = (ev) => this.onReply(w, ev.data as ScriptReply);
      w.onerror = () => this.onFailure(w);
      this.worker = w;
      return w;
    } catch {
      this.disabled = true;
      return null;
    }
  }

  private post(run: Pending): void {
    const w = this.ensureWorker();
    if (!w) {
      run.resolve(emptyResult(WORKER_UNAVAILABLE));
      return;
    }
    const id = run.request.id;
    run.timer = this.deps.setTimer(() => this.onTimeout(id), KILL_MS);
    this.pending.set(id, run);
    try {
      w.postMessage(run.request);
    } catch (e) {
      // The request itself could not be sent (for example an uncloneable input).
      this.take(id)?.resolve(emptyResult(errorText(e)));
    }
  }

  private take(id: number): Pending | undefined {
    const run = this.pending.get(id);
    if (!run) return undefined;
    this.pending.delete(id);
    this.deps.clearTimer(run.timer);
    return run;
  }

  private dropWorker(): void {
    const w = this.worker;
    this.worker = null;
    if (!w) return;
    w.onmessage = null;
    w.onerror = null;
    try {
      w.terminate();
    } catch {
      // already gone
    }
  }

  /** Every run still waiting goes to a fresh worker, each with a fresh timer. */
  private repostAll(): void {
    const runs = [...this.pending.keys()].map((id) => this.take(id) as Pending);
    for (const run of runs) this.post(run);
  }

  private onReply(w: WorkerLike, reply: ScriptReply): void {
    if (w !== this.worker || !reply || typeof reply.id !== 'number') return;
    if (reply.fatal) {
      this.take(reply.id)?.resolve(reply.result);
      this.onFailure(w);
      return;
    }
    this.failures = 0;
    const run = this.take(reply.id);
    if (!run) return;
    try {
      run.resolve(unpackResult(reply.result));
    } catch {
      run.resolve(emptyResult('Script result unreadable'));
    }
  }

  private onFailure(w: WorkerLike): void {
    if (w !== this.worker) return;
    this.dropWorker();
    if (++this.failures >= MAX_FAILURES) this.disabled = true;
    this.repostAll();
  }

  private onTimeout(id: number): void {
    const run = this.take(id);
    if (!run) return;
    this.dropWorker();
    this.repostAll();
    run.resolve(emptyResult(TIMED_OUT));
  }
}

/** The runner of this page: the packaged module worker on real timers. */
export function createRunner(): ScriptRunner {
  const supported = typeof Worker !== 'undefined';
  return new ScriptRunner({
    createWorker: supported
      ? () => new Worker(new URL('./worker.ts', import.meta.url), { type: 'module', name: 'scripts' }) as WorkerLike
      : null,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
}

let shared: ScriptRunner | null = null;
/** One worker serves every chart of the window. */
export function scriptRunner(): ScriptRunner {
  if (!shared) shared = createRunner();
  return shared;
}

declare global {
  interface Window {
    /** Page-test hook: one run through the page's runner and worker. */
    __lodeScripts?: {
      run(source: string, bars: ScriptBar[], options?: ScriptOptions): Promise<ScriptResult>;
      /** The sample library by name, for tests that put samples on a chart. */
      samples?: Record<string, string>;
    };
  }
}

export function installScriptTestHook(samples?: Record<string, string>): void {
  if (typeof window === 'undefined' || window.__lodeScripts) return;
  window.__lodeScripts = { run: (source, bars, options) => scriptRunner().run(source, bars, options ?? {}), samples };
}
