import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  callerStack,
  cleanMessage,
  describe as describeValue,
  forwarderState,
  forwardLog,
  installLogHooks,
  resetForwarderForTests,
  stackFrames,
} from './logForward';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';

beforeEach(() => resetForwarderForTests());
afterEach(() => removeTestShim());

/** A backend whose log_event calls wait until released, in order. */
function slowBackend(fail = false) {
  const pending: Array<() => void> = [];
  const t = installTestShim(
    () =>
      new Promise((ok, no) => {
        pending.push(() => (fail ? no('down') : ok(null)));
      }),
  );
  const releaseAll = async () => {
    while (pending.length) {
      pending.shift()!();
      await flush();
    }
  };
  return { ...t, releaseAll };
}

describe('queue and cut rules', () => {
  it('outside the shell nothing is sent', () => {
    forwardLog('error', 'x');
    expect(forwarderState().queued).toBe(0);
  });

  it('70 errors while the backend is slow: 1 in flight, 64 queued, 5 dropped, in order', async () => {
    const b = slowBackend();
    for (let i = 0; i < 70; i++) forwardLog('error', `e${i}`);
    expect(b.calls).toHaveLength(1);
    expect(forwarderState().queued).toBe(64);
    await b.releaseAll();
    expect(b.named('log_event').map((a) => a.message)).toEqual(Array.from({ length: 65 }, (_, i) => `e${i}`));
  });

  it('cuts a message to 4,000 characters', async () => {
    const b = installTestShim();
    forwardLog('error', 'x'.repeat(10_000));
    await flush();
    expect((b.named('log_event')[0].message as string).length).toBe(4000);
  });

  it('after three failures in a row no new record is queued; queued ones are still tried', async () => {
    const b = slowBackend(true);
    for (let i = 0; i < 4; i++) forwardLog('warn', `w${i}`);
    await b.releaseAll();
    expect(forwarderState().failures).toBe(4);
    forwardLog('warn', 'late');
    await b.releaseAll();
    expect(b.named('log_event').map((a) => a.message)).toEqual(['w0', 'w1', 'w2', 'w3']);
  });

  it('one success of a queued record re-opens the queue', async () => {
    const outcomes = [false, false, false, true, true];
    const pending: Array<() => void> = [];
    const b = installTestShim(
      () =>
        new Promise((ok, no) => {
          const good = outcomes.shift();
          pending.push(() => (good ? ok(null) : no('down')));
        }),
    );
    for (let i = 0; i < 4; i++) forwardLog('warn', `w${i}`);
    for (let i = 0; i < 3; i++) {
      pending.shift()!();
      await flush();
    }
    expect(forwarderState().failures).toBe(3);
    forwardLog('warn', 'dropped');
    pending.shift()!();
    await flush();
    expect(forwarderState().failures).toBe(0);
    forwardLog('warn', 'accepted');
    pending.shift()!();
    await flush();
    expect(b.named('log_event').map((a) => a.message)).toEqual(['w0', 'w1', 'w2', 'w3', 'accepted']);
  });
});

describe('credentials never reach the log', () => {
  it.each([
    ['invoke set_llm_key {"key":"sk-live-123"} failed', 'sk-live-123'],
    ['rithmic_connect failed {"user":"bob","password":"hunter2","system":"Test"}', 'hunter2'],
    ['set_alpaca_creds {"key":"AK1","secret":"S3CR3T","paper":true}', 'S3CR3T'],
    ['oauth_set_grant {"provider":"tastytrade","refreshToken":"rt-9"}', 'rt-9'],
    ['some failure {"apiKey": "abc123", "tradeKey": "1:ES"}', 'abc123'],
  ])('%s', (msg, secret) => {
    const out = cleanMessage(msg);
    expect(out).not.toContain(secret);
  });

  it('keeps the ordinary parts of a message', () => {
    expect(cleanMessage('journal_set {"tradeKey":"1:ES"} failed')).toBe('journal_set {"tradeKey":"1:ES"} failed');
    expect(cleanMessage('set_kraken_creds: Kraken rejected the request.')).toBe(
      'set_kraken_creds: Kraken rejected the request.',
    );
  });
});

describe('hooks', () => {
  it('forwards console errors with a stack, warnings without, and uncaught failures', async () => {
    const b = installTestShim();
    installLogHooks();
    installLogHooks();
    console.error('probe', { a: 1 });
    console.warn('careful', 3);
    console.error(new TypeError('bad'));
    window.dispatchEvent(new ErrorEvent('error', { message: 'boom', filename: 'app.js', lineno: 3, colno: 7 }));
    const rej = new Event('unhandledrejection') as Event & { reason: unknown };
    rej.reason = 'nope';
    window.dispatchEvent(rej);
    await flush(20);
    const got = b.named('log_event');
    expect(got.map((a) => a.level)).toEqual(['error', 'warn', 'error', 'error', 'error']);
    expect(got[0].message).toMatch(/^probe \{"a":1\}\n/);
    expect(got[1].message).toBe('careful 3');
    expect(got[2].message).toMatch(/^TypeError: bad\n/);
    expect(got[3].message).toBe('uncaught: boom @ app.js:3:7');
    expect(got[4].message).toBe('unhandledrejection: nope');
  });

  it('starts the stack of a console error at the code that wrote it', async () => {
    const b = installTestShim();
    installLogHooks();
    function writesTheMessage() {
      console.error('from a known place');
    }
    writesTheMessage();
    await flush(20);
    const msg = String(b.named('log_event').at(-1)?.message);
    expect(msg.split('\n')[1]).toMatch(/writesTheMessage/);
  });

  it.each([
    [new Error('m'), /^Error: m/],
    ['text', /^text$/],
    [{ n: 1 }, /^\{"n":1\}$/],
    [undefined, /^undefined$/],
  ])('describes %s', (v, re) => expect(describeValue(v)).toMatch(re));
});

describe('stack frames', () => {
  const chromium = [
    'Error',
    '    at callerStack (http://app/assets/index.js:10:5)',
    '    at console.error (http://app/assets/index.js:20:9)',
    '    at saveOrder (http://app/assets/index.js:30:3)',
    '    at http://app/assets/index.js:40:1',
  ].join('\n');
  const chromiumMessage = [
    'Error: two',
    'lines',
    '    at callerStack (a.js:1:1)',
    '    at hook (a.js:2:2)',
    '    at saveOrder (a.js:3:3)',
  ].join('\n');
  const webkit = [
    'callerStack@lodestone://app/assets/index.js:10:5',
    '@lodestone://app/assets/index.js:20:9',
    'saveOrder@lodestone://app/assets/index.js:30:3',
    'global code@lodestone://app/assets/index.js:40:1',
  ].join('\n');
  const webkitNative = [
    'callerStack@lodestone://app/a.js:1:1',
    'forEach@[native code]',
    'saveOrder@lodestone://app/a.js:3:3',
    '',
  ].join('\n');

  // name, stack text, the frames left after the two of the console hook
  it.each<[string, string | undefined, string]>([
    [
      'Chromium, with its header line',
      chromium,
      'at saveOrder (http://app/assets/index.js:30:3)\nat http://app/assets/index.js:40:1',
    ],
    ['Chromium, a header over two lines', chromiumMessage, 'at saveOrder (a.js:3:3)'],
    [
      'WebKit, frames only',
      webkit,
      'saveOrder@lodestone://app/assets/index.js:30:3\nglobal code@lodestone://app/assets/index.js:40:1',
    ],
    ['WebKit, a native frame and a trailing line break', webkitNative, 'saveOrder@lodestone://app/a.js:3:3'],
    ['no stack', undefined, '(no stack)'],
    ['only the hook frames', 'a@x.js:1:1\nb@x.js:2:2', '(no stack)'],
  ])('%s', (_name, stack, want) => {
    expect(callerStack(stack ?? '', 2)).toBe(want);
  });

  it('keeps at most 12 frames', () => {
    const deep = Array.from({ length: 20 }, (_, i) => `f${i}@x.js:${i}:1`).join('\n');
    expect(stackFrames(deep)).toHaveLength(20);
    expect(callerStack(deep).split('\n')).toEqual(Array.from({ length: 12 }, (_, i) => `f${i + 2}@x.js:${i + 2}:1`));
  });
});
