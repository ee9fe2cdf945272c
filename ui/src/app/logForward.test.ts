import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanMessage, describe as describeValue, forwarderState, forwardLog, installLogHooks, resetForwarderForTests } from './logForward';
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
    expect(cleanMessage('set_kraken_creds: Kraken rejected the request.')).toBe('set_kraken_creds: Kraken rejected the request.');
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

  it.each([
    [new Error('m'), /^Error: m/],
    ['text', /^text$/],
    [{ n: 1 }, /^\{"n":1\}$/],
    [undefined, /^undefined$/],
  ])('describes %s', (v, re) => expect(describeValue(v)).toMatch(re));
});
