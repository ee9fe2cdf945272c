// @vitest-environment jsdom
// The sign-in wait, the crypto loader and the quote cache against a scripted desktop shell
// whose events the test sends.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../../bridge/testShim';
import { getExtraInstruments as extraInstruments, setExtraInstruments } from '../../market/instruments';
import { loadTastyCrypto, oauthSignIn, resetQuotesForTests, SIGN_IN_WAIT_MS, tastyQuote } from './api';

type Handler = (e: { event: string; payload: unknown }) => void;
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
let calls: { name: string; args: Record<string, unknown> }[] = [];
let handlers: Map<string, Set<Handler>>;

function send(event: string, payload: unknown) {
  for (const h of [...(handlers.get(event) ?? [])]) h({ event, payload });
}

beforeEach(() => {
  vi.useFakeTimers();
  answers = {};
  calls = [];
  handlers = new Map();
  window.__LODE__ = {
    label: 'main',
    invoke: async (name: string, args: Record<string, unknown> = {}) => {
      calls.push({ name, args });
      const a = answers[name];
      return a ? a(args) : null;
    },
    op: async () => null,
    listen: (event: string, h: Handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      const set = handlers.get(event)!;
      set.add(h);
      return () => set.delete(h);
    },
    emit: async () => null,
  } as unknown as typeof window.__LODE__;
  setExtraInstruments([]);
  resetQuotesForTests();
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__LODE__;
});

describe('sign-in wait', () => {
  beforeEach(() => {
    answers.oauth_begin = () => 'https://signin.example/authorize?x=1';
  });

  it('opens the page and answers the first result of its own provider', async () => {
    const wait = oauthSignIn('tastytrade');
    await flush(10);
    expect(calls.map((c) => c.name)).toEqual(['oauth_begin', 'open_external']);
    expect(calls[1].args).toEqual({ url: 'https://signin.example/authorize?x=1' });
    send('oauth-result', { provider: 'coinbase', ok: true });
    send('oauth-result', { provider: 'tastytrade', ok: false, error: 'denied' });
    expect(await wait).toEqual({ provider: 'tastytrade', ok: false, error: 'denied' });
    expect(handlers.get('oauth-result')?.size ?? 0).toBe(0);
  });

  it('gives up after 310 s', async () => {
    const wait = oauthSignIn('coinbase');
    await flush(10);
    vi.advanceTimersByTime(SIGN_IN_WAIT_MS - 1);
    await flush();
    let settled = false;
    void wait.then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await wait).toEqual({ provider: 'coinbase', ok: false, error: 'timed out waiting for the sign-in' });
    expect(SIGN_IN_WAIT_MS).toBe(310_000);
  });

  it('a failed start answers its error and leaves no listener', async () => {
    answers.oauth_begin = () => Promise.reject('no client id configured');
    expect(await oauthSignIn('tastytrade')).toEqual({
      provider: 'tastytrade',
      ok: false,
      error: 'no client id configured',
    });
    expect(handlers.get('oauth-result')?.size ?? 0).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('crypto loader', () => {
  it('not connected empties the list', async () => {
    setExtraInstruments([{ symbol: 'X', name: 'X', dbSymbol: 'tt:X', group: 'g', tick: 1, pv: 1 }]);
    answers.oauth_connected = () => false;
    await loadTastyCrypto();
    expect(extraInstruments()).toEqual([]);
    expect(calls.map((c) => c.name)).toEqual(['oauth_connected']);
  });

  it('turns pairs into sorted instruments, a tick of 0 into 0.01', async () => {
    answers.oauth_connected = () => true;
    answers.tasty_crypto_instruments = () => [
      { symbol: 'ETH/USD', tick: 0 },
      { symbol: 'BTC/USD', tick: 0.5 },
    ];
    await loadTastyCrypto();
    expect(extraInstruments()).toEqual([
      {
        symbol: 'BTC/USD',
        name: 'BTC spot',
        dbSymbol: 'tt:BTC/USD',
        group: 'Crypto · tastytrade',
        tick: 0.5,
        pv: 1,
        unit: 'contract',
        step: 0.0001,
      },
      expect.objectContaining({ symbol: 'ETH/USD', name: 'ETH spot', tick: 0.01 }),
    ]);
  });

  it('a failure keeps the catalogue', async () => {
    answers.oauth_connected = () => true;
    answers.tasty_crypto_instruments = () => Promise.reject('down');
    setExtraInstruments([{ symbol: 'X', name: 'X', dbSymbol: 'tt:X', group: 'g', tick: 1, pv: 1 }]);
    await loadTastyCrypto();
    expect(extraInstruments()).toHaveLength(1);
  });
});

describe('quote cache', () => {
  it.each([
    ['a usable quote', { bid: 100, ask: 100.5 }, 0, { bid: 100, ask: 100.5 }],
    ['bid 0', { bid: 0, ask: 1 }, 0, undefined],
    ['ask not above bid', { bid: 5, ask: 5 }, 0, undefined],
    ['16 s old', { bid: 100, ask: 101 }, 16_000, undefined],
    ['15 s old', { bid: 100, ask: 101 }, 15_000, { bid: 100, ask: 101 }],
  ])('%s', (_, q, age, want) => {
    expect(tastyQuote('stock:AAPL')).toBeUndefined();
    send('tasty-quote', { symbol: 'stock:AAPL', ...q });
    vi.advanceTimersByTime(age);
    expect(tastyQuote('stock:AAPL')).toEqual(want);
  });

  it('one listener serves every lookup and an unusable quote keeps the older one', () => {
    tastyQuote('A');
    tastyQuote('B');
    expect(handlers.get('tasty-quote')?.size).toBe(1);
    send('tasty-quote', { symbol: 'A', bid: 1, ask: 2 });
    send('tasty-quote', { symbol: 'A', bid: 0, ask: 2 });
    expect(tastyQuote('A')).toEqual({ bid: 1, ask: 2 });
  });
});
