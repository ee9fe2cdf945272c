// The script worker: hardens its realm once with SES, then evaluates each request in a
// fresh compartment and answers with a capped result. Nothing is evaluated unless the
// hardening succeeded; then every request answers "Script sandbox unavailable".
// A run is over only when nothing of it is left to run: the answer waits until the jobs the
// script queued (promise reactions) have run, so a script that leaves an endless job behind
// never answers and is the one the runner kills.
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
const post = (reply: ScriptReply) => (self as unknown as { postMessage(m: unknown): void }).postMessage(reply);
// Promise jobs all run before the next task, so a timer task comes after every one of them.
const afterJobs = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

self.onmessage = async (ev: MessageEvent<ScriptRequest>) => {
  const req = ev.data;
  const id = req && typeof req.id === 'number' ? req.id : -1;
  if (!hardened) {
    post({ id, result: emptyResult(SANDBOX_UNAVAILABLE), fatal: true });
    return;
  }
  try {
    if (typeof req.source !== 'string' || !validColumns(req.columns)) throw new TypeError('malformed script request');
    const run = evaluateRun(req.source, req.columns, req.options ?? {}, {
      compile: (text) => new Compartment().evaluate(text),
      instrument: (s) => cache.get(s),
      now: () => Date.now(),
    });
    await afterJobs();
    post({ id, result: packResult(capResult(run.settled(), req.columns.time.length)) });
  } catch (e) {
    post({ id, result: emptyResult(errorText(e)) });
  }
};
