// Sends script runs to workers and bounds each with a 5 s kill. A worker holds one run at
// a time: the next is posted to it only once the last has answered, and the 5 s start only
// once the worker has said it is ready (hardening a fresh worker's realm takes a while, far
// longer on a busy machine), so a run's 5 s count only its own work (the worker answers
// after the jobs a script left queued, too), and a
// run that does not answer is the one killed and blamed; its worker is replaced. Several
// workers ("lanes") take runs side by side, so a script stuck until its kill holds up no
// other script; and a source killed before waits behind every other run, so scripts known
// to stall go last.
// User code never runs on the interface thread: where no hardened worker can be had,
// every run answers "Script worker unavailable" and nothing is evaluated.
import { errorText } from './language';
import type { ScriptBar, ScriptOptions, ScriptReply, ScriptRequest, ScriptResult } from './types';
import { emptyResult, toColumns, unpackResult } from './types';

export const KILL_MS = 5000;
export const MAX_FAILURES = 3;
export const WORKER_UNAVAILABLE = 'Script worker unavailable';
export const TIMED_OUT = `Script timed out (killed after ${KILL_MS}ms)`;
/** Workers of the page's runner. */
export const LANES = 3;
/** A fresh worker that has not said it is ready by then is taken as broken. */
export const BOOT_MS = 60_000;
/** Sources remembered as killed (the oldest forgotten first). */
const MAX_SUSPECTS = 64;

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
  /** Workers taking runs side by side; one unless given. */
  lanes?: number;
}

interface Pending {
  request: ScriptRequest;
  resolve(r: ScriptResult): void;
  timer: unknown;
  /** Known to stall (killed before, maybe before a reload): posted after the others. */
  stalled: boolean;
}

interface Lane {
  worker: WorkerLike | null;
  /** The worker has said it is ready: its runs' kill counts from their posting. */
  ready: boolean;
  current: Pending | null;
}

export class ScriptRunner {
  private lanes: Lane[];
  private disabled = false;
  private failures = 0;
  private lastId = 0;
  private queue: Pending[] = [];
  private suspects: string[] = [];
  /** Runs killed at their time limit in this page. */
  kills = 0;

  constructor(private deps: RunnerDeps) {
    this.lanes = Array.from({ length: Math.max(1, deps.lanes ?? 1) }, () => ({
      worker: null,
      ready: false,
      current: null,
    }));
  }

  get unavailable(): boolean {
    return this.disabled || !this.deps.createWorker;
  }

  run(source: string, bars: readonly ScriptBar[], options: ScriptOptions = {}): Promise<ScriptResult> {
    return this.runAll([{ source, options }], bars)[0];
  }

  /**
   * Several runs over the same bars, queued together so that the order of posting can put
   * known stallers last: those killed in this page, and those the caller marks `stalled`.
   */
  runAll(
    runs: ReadonlyArray<{ source: string; options: ScriptOptions; stalled?: boolean }>,
    bars: readonly ScriptBar[],
  ): Promise<ScriptResult>[] {
    const columns = toColumns(bars);
    const answers = runs.map(
      ({ source, options, stalled }) =>
        new Promise<ScriptResult>((resolve) => {
          const request: ScriptRequest = { id: ++this.lastId, source, columns, options };
          this.queue.push({ request, resolve, timer: null, stalled: stalled === true });
        }),
    );
    this.pump();
    return answers;
  }

  private ensureWorker(lane: Lane): WorkerLike | null {
    if (lane.worker) return lane.worker;
    if (this.unavailable) return null;
    try {
      const w = (this.deps.createWorker as () => WorkerLike)();
      w.onmessage = (ev) => this.onMessage(lane, w, ev.data);
      w.onerror = () => this.onFailure(lane, w);
      lane.worker = w;
      lane.ready = false;
      return w;
    } catch {
      this.disabled = true;
      return null;
    }
  }

  /** The next run to post: the first not known to stall, else the first. */
  private next(): Pending {
    const i = this.queue.findIndex((p) => !p.stalled && !this.suspects.includes(p.request.source));
    return this.queue.splice(i < 0 ? 0 : i, 1)[0];
  }

  /** Posts waiting runs to every lane that holds none. */
  private pump(): void {
    for (const lane of this.lanes) {
      while (!lane.current && this.queue.length > 0) {
        const w = this.ensureWorker(lane);
        if (!w) {
          if (this.unavailable) for (const run of this.queue.splice(0)) run.resolve(emptyResult(WORKER_UNAVAILABLE));
          return;
        }
        const run = this.next();
        lane.current = run;
        try {
          w.postMessage(run.request);
        } catch (e) {
          // The request itself could not be sent (for example an uncloneable input).
          this.finish(lane)?.resolve(emptyResult(errorText(e)));
          continue;
        }
        if (lane.current === run && run.timer === null) this.arm(lane, run);
      }
    }
  }

  /** The kill of a run in a ready worker; in one still starting, the ceiling on its start. */
  private arm(lane: Lane, run: Pending): void {
    const id = run.request.id;
    run.timer = lane.ready
      ? this.deps.setTimer(() => this.onTimeout(lane, id), KILL_MS)
      : this.deps.setTimer(() => this.onBootTimeout(lane, id), BOOT_MS);
  }

  private onMessage(lane: Lane, w: WorkerLike, data: unknown): void {
    if (w !== lane.worker) return;
    if ((data as { ready?: unknown } | null)?.ready === true) {
      if (lane.ready) return;
      lane.ready = true;
      // The run posted while the worker started gets its whole 5 s from now.
      const run = lane.current;
      if (run && run.timer !== null) {
        this.deps.clearTimer(run.timer);
        this.arm(lane, run);
      }
      return;
    }
    this.onReply(lane, w, data as ScriptReply);
  }

  /** Takes the run in the lane's worker off it. */
  private finish(lane: Lane): Pending | null {
    const run = lane.current;
    lane.current = null;
    if (run && run.timer !== null) this.deps.clearTimer(run.timer);
    if (run) run.timer = null;
    return run;
  }

  private dropWorker(lane: Lane): void {
    const w = lane.worker;
    lane.worker = null;
    lane.ready = false;
    if (!w) return;
    w.onmessage = null;
    w.onerror = null;
    try {
      w.terminate();
    } catch {
      // already gone
    }
  }

  private onReply(lane: Lane, w: WorkerLike, reply: ScriptReply): void {
    if (w !== lane.worker || !reply || typeof reply.id !== 'number') return;
    if (!lane.current || lane.current.request.id !== reply.id) return;
    const run = this.finish(lane) as Pending;
    if (reply.fatal) {
      run.resolve(reply.result);
      this.onFailure(lane, w);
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
  private onFailure(lane: Lane, w: WorkerLike): void {
    if (w !== lane.worker) return;
    this.dropWorker(lane);
    if (++this.failures >= MAX_FAILURES) this.disabled = true;
    const run = this.finish(lane);
    if (run) this.queue.unshift(run);
    this.pump();
  }

  /** A worker that never said it is ready is broken; the run it held is not to blame. */
  private onBootTimeout(lane: Lane, id: number): void {
    if (!lane.current || lane.current.request.id !== id || !lane.worker || lane.ready) return;
    lane.current.timer = null;
    this.onFailure(lane, lane.worker);
  }

  private onTimeout(lane: Lane, id: number): void {
    if (!lane.current || lane.current.request.id !== id) return;
    const run = this.finish(lane) as Pending;
    this.dropWorker(lane);
    this.kills += 1;
    const source = run.request.source;
    this.suspects = [...this.suspects.filter((s) => s !== source), source].slice(-MAX_SUSPECTS);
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
    lanes: LANES,
  });
}

let shared: ScriptRunner | null = null;
/** One runner (its lanes of workers) serves every chart of the window. */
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
      /** Runs killed at their time limit since the page loaded. */
      kills?(): number;
    };
  }
}

export function installScriptTestHook(samples?: Record<string, string>): void {
  if (typeof window === 'undefined' || window.__lodeScripts) return;
  window.__lodeScripts = {
    run: (source, bars, options) => scriptRunner().run(source, bars, options ?? {}),
    samples,
    kills: () => scriptRunner().kills,
  };
}
