// The script worker: hardens its realm once with SES, then evaluates each request in a
// fresh compartment and answers with a capped result. Nothing is evaluated unless the
// hardening succeeded; then every request answers "Script sandbox unavailable".
// A run is over only when nothing of it is left to run: the answer waits until the jobs the
// script queued (promise reactions, the rest of its async functions) have run, so a script
// that leaves an endless job behind never answers and is the one the runner kills. What the
// jobs draw is part of the run, and a value one of them throws and leaves unhandled is the
// run's error. Requests are taken one at a time, so every job and rejection in that wait
// belongs to the run being answered.
import 'ses';
import { capResult } from './caps';
import { InstrumentCache } from './instrument';
import { errorText, evaluateRun } from './language';
import type { ScriptReply, ScriptRequest } from './types';
import { emptyResult, packResult, type BarColumns } from './types';

export const SANDBOX_UNAVAILABLE = 'Script sandbox unavailable';

let hardened = false;
try {
  lockdown({ errorTaming: 'unsafe', consoleTaming: 'unsafe', reporting: 'none' });
  hardened = Object.isFrozen(Object.prototype) && Object.isFrozen(Array.prototype);
} catch {
  hardened = false;
}

const cache = new InstrumentCache();

function validColumns(c: BarColumns | undefined): c is BarColumns {
  if (!c || !(c.time instanceof Float64Array)) return false;
  const n = c.time.length;
  return [c.open, c.high, c.low, c.close, c.volume].every((a) => a instanceof Float64Array && a.length === n);
}
const post = (reply: ScriptReply | { ready: true }) =>
  (self as unknown as { postMessage(m: unknown): void }).postMessage(reply);
// Promise jobs all run before the next task, so a timer task comes after every one of them.
const afterJobs = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// The first value a job of the current run threw and left unhandled. The browser reports it
// in a task of its own queued once the jobs have run: a second timer, set after that, comes
// after the report.
let jobError: { thrown: unknown } | undefined;
self.addEventListener('unhandledrejection', (ev: PromiseRejectionEvent) => {
  ev.preventDefault();
  jobError ??= { thrown: ev.reason };
});

async function answer(req: ScriptRequest): Promise<void> {
  const id = req && typeof req.id === 'number' ? req.id : -1;
  if (!hardened) {
    post({ id, result: emptyResult(SANDBOX_UNAVAILABLE), fatal: true });
    return;
  }
  try {
    if (typeof req.source !== 'string' || !validColumns(req.columns)) throw new TypeError('malformed script request');
    jobError = undefined;
    const run = evaluateRun(req.source, req.columns, req.options ?? {}, {
      compile: (text) => new Compartment().evaluate(text),
      instrument: (s) => cache.get(s),
      now: () => Date.now(),
    });
    await afterJobs();
    await afterJobs();
    post({ id, result: packResult(capResult(run.settled(jobError), req.columns.time.length)) });
  } catch (e) {
    post({ id, result: emptyResult(errorText(e)) });
  } finally {
    jobError = undefined;
  }
}

// Hardened (or failed to be): the runner counts a run's time limit from here.
post({ ready: true });

let queue: Promise<void> = Promise.resolve();
self.onmessage = (ev: MessageEvent<ScriptRequest>) => {
  queue = queue.then(() => answer(ev.data));
};
