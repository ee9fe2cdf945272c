// Copies the interface's own errors and warnings into the program's log (target
// "webview") through `log_event`. One record in flight at a time, at most 64 waiting,
// and a backend that keeps failing stops taking new records until one gets through.
import { insideShell, invoke } from '../bridge/bridge';
import { CREDENTIAL_COMMANDS, redactSecrets } from '../bridge/redact';

export type LogLevel = 'info' | 'warn' | 'error';
interface LogRecord {
  level: LogLevel;
  message: string;
}

export const QUEUE_CAP = 64;
export const MESSAGE_CAP = 4000;
const FAILURE_CUTOFF = 3;

const queue: LogRecord[] = [];
let sending = false;
let issuing = false;
let failures = 0;

/** Queues one record for the backend log; dropped outside the shell or while the queue is shut. */
export function forwardLog(level: LogLevel, message: string): void {
  if (!insideShell() || issuing || failures >= FAILURE_CUTOFF || queue.length >= QUEUE_CAP) return;
  queue.push({ level, message: cleanMessage(String(message)) });
  pump();
}

export const logInfo = (message: string): void => forwardLog('info', message);

/**
 * Never lets a credential command's arguments reach the log: secret-named fields are
 * blanked everywhere, and where a credential command is named, any JSON object after it
 * is withheld whole. Then the message is cut to its first 4,000 characters.
 */
export function cleanMessage(message: string): string {
  let m = redactSecrets(message);
  if (CREDENTIAL_COMMANDS.some((c) => m.includes(c))) m = m.replace(/\{[\s\S]*\}/g, '{…}');
  return m.slice(0, MESSAGE_CAP);
}

function pump(): void {
  if (sending) return;
  const rec = queue.shift();
  if (!rec) return;
  sending = true;
  issuing = true;
  let call: Promise<unknown>;
  try {
    call = invoke('log_event', { level: rec.level, message: rec.message });
  } catch (e) {
    call = Promise.reject(e);
  } finally {
    issuing = false;
  }
  call.then(
    () => {
      failures = 0;
      sending = false;
      pump();
    },
    () => {
      failures++;
      sending = false;
      pump();
    },
  );
}

/** Text of any value as the log shows it. */
export function describe(v: unknown): string {
  if (v instanceof Error) return `${v.name}: ${v.message}${v.stack ? `\n${v.stack}` : ''}`;
  if (typeof v === 'string') return v;
  try {
    const s = JSON.stringify(v);
    if (s !== undefined) return s;
  } catch {
    // fall through to the plain text form
  }
  return String(v);
}

/**
 * The frames of a stack text, trimmed, innermost first. Chromium writes a header line (the
 * error's name and message, possibly over several lines) and then "at fn (url:line:col)"
 * frames; WebKit, the desktop program's web view, writes only frames ("fn@url:line:col",
 * "@url:line:col", "global code@url:line:col") with no header.
 */
export function stackFrames(stack: string): string[] {
  const lines = stack
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
  if (lines.some((l) => l.startsWith('at '))) return lines.filter((l) => l.startsWith('at '));
  return lines;
}

/** The frames above the `skip` innermost ones, at most 12, one per line; "(no stack)" without any. */
export function callerStack(stack: string | undefined = new Error().stack, skip = 2): string {
  if (!stack) return '(no stack)';
  const frames = stackFrames(stack).slice(skip, skip + 12);
  return frames.length ? frames.join('\n') : '(no stack)';
}

let installed = false;

/** Hooks uncaught errors, unhandled rejections, console.error and console.warn; once per window. */
export function installLogHooks(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;

  window.addEventListener('error', (ev: ErrorEvent) => {
    const err = ev.error as unknown;
    let text = `uncaught: ${err instanceof Error ? err.message : ev.message}`;
    if (ev.filename) text += ` @ ${[ev.filename, ev.lineno, ev.colno].join(':')}`;
    if (err instanceof Error && err.stack) text += `\n${err.stack}`;
    forwardLog('error', text);
  });
  window.addEventListener('unhandledrejection', (ev: PromiseRejectionEvent) => {
    forwardLog('error', `unhandledrejection: ${describe(ev.reason)}`);
  });

  const origError = console.error.bind(console);
  const origWarn = console.warn.bind(console);
  console.error = (...parts: unknown[]) => {
    origError(...parts);
    let text = parts.map(describe).join(' ');
    // The two innermost frames are callerStack and this hook; the next is the writer.
    if (!parts.some((p) => p instanceof Error)) text += `\n${callerStack()}`;
    forwardLog('error', text);
  };
  console.warn = (...parts: unknown[]) => {
    origWarn(...parts);
    forwardLog('warn', parts.map(describe).join(' '));
  };
}

/** Clears the forwarder's state; for tests. */
export function resetForwarderForTests(): void {
  queue.length = 0;
  sending = false;
  issuing = false;
  failures = 0;
}

export const forwarderState = () => ({ queued: queue.length, sending, failures });
