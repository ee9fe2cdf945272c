// Sends script runs to the worker and bounds each with a 5 s kill. The worker holds one run
// at a time: the next is posted only once the last has answered, so a run's 5 s count only
// its own work (the worker answers after the jobs a script left queued, too), and a run
// that does not answer is the one killed and blamed; the next goes to a fresh worker.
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
  private queue: Pending[] = [];
  private current: Pending | null = null;

  constructor(private deps: RunnerDeps) {}

  get unavailable(): boolean {
    return this.disabled || !this.deps.createWorker;
  }

  run(source: string, bars: readonly ScriptBar[], options: ScriptOptions = {}): Promise<ScriptResult> {
    return new Promise((resolve) => {
      const request: ScriptRequest = { id: ++this.lastId, source, columns: toColumns(bars), options };
      this.queue.push({ request, resolve, timer: null });
      this.pump();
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

  /** Posts the next waiting run when none is in the worker. */
  private pump(): void {
    while (!this.current && this.queue.length > 0) {
      const w = this.ensureWorker();
      if (!w) {
        for (const run of this.queue.splice(0)) run.resolve(emptyResult(WORKER_UNAVAILABLE));
        return;
      }
      const run = this.queue.shift() as Pending;
      const id = run.request.id;
      run.timer = this.deps.setTimer(() => this.onTimeout(id), KILL_MS);
      this.current = run;
      try {
        w.postMessage(run.request);
      } catch (e) {
        // The request itself could not be sent (for example an uncloneable input).
        this.finish()?.resolve(emptyResult(errorText(e)));
      }
    }
  }

  /** Takes the run in the worker off it. */
  private finish(): Pending | null {
    const run = this.current;
    this.current = null;
    if (run) this.deps.clearTimer(run.timer);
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

  private onReply(w: WorkerLike, reply: ScriptReply): void {
    if (w !== this.worker || !reply || typeof reply.id !== 'number') return;
    if (!this.current || this.current.request.id !== reply.id) return;
    const run = this.finish() as Pending;
    if (reply.fatal) {
      run.resolve(reply.result);
      this.onFailure(w);
      return;
    }
    this.failures = 0;
    try {
      run.resolve(unpackResult(reply.result));
    } catch {
      run.resolve(emptyResult('Script result unreadable'));
    }
    this.pump();
  }

  /** The worker broke: the run it held goes first to a fresh one. */
  private onFailure(w: WorkerLike): void {
    if (w !== this.worker) return;
    this.dropWorker();
    if (++this.failures >= MAX_FAILURES) this.disabled = true;
    const run = this.finish();
    if (run) this.queue.unshift(run);
    this.pump();
  }

  private onTimeout(id: number): void {
    if (!this.current || this.current.request.id !== id) return;
    const run = this.finish() as Pending;
    this.dropWorker();
    run.resolve(emptyResult(TIMED_OUT));
    this.pump();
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
