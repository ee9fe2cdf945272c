import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentSettings, updateSettings } from '../../settings/store';
import { SignInCard, type SignInProvider } from './SignInCard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Handler = (e: { event: string; payload: unknown }) => void;
let host: HTMLDivElement;
let root: Root;
let calls: string[] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
let handlers: Set<Handler>;
let closed = 0;
let connChanges = 0;
const countChange = () => connChanges++;

function shell() {
  window.__LODE__ = {
    label: 'main',
    invoke: async (name: string, args: Record<string, unknown> = {}) => {
      calls.push(name);
      const a = answers[name];
      return a ? a(args) : null;
    },
    op: async () => null,
    listen: (_: string, h: Handler) => (handlers.add(h), () => handlers.delete(h)),
    emit: async () => null,
  } as unknown as typeof window.__LODE__;
}

beforeEach(() => {
  updateSettings({ activeBroker: 'paper' });
  calls = [];
  answers = {};
  handlers = new Set();
  closed = 0;
  connChanges = 0;
  window.addEventListener('lodestone:broker-conn-changed', countChange);
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  window.removeEventListener('lodestone:broker-conn-changed', countChange);
  delete window.__LODE__;
  vi.restoreAllMocks();
});

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const open = (provider: SignInProvider = 'tastytrade') =>
  act(async () => root.render(<SignInCard provider={provider} onBack={() => {}} onClose={() => closed++} />));
const button = (text: string) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
const text = () => host.textContent ?? '';

describe('sign-in card', () => {
  it('outside the desktop app it is not connected at once and says connecting needs the app', async () => {
    await open('coinbase');
    expect(text()).toContain("Crypto on your Coinbase account (US-legal spot). You sign in on Coinbase's own page");
    await act(async () => button('Log in with Coinbase')!.click());
    expect(text()).toContain('Connecting a broker needs the desktop app, not the browser preview.');
  });

  it('checks the saved connection, then offers Disconnect and Use tastytrade', async () => {
    shell();
    let answer: (v: boolean) => void = () => {};
    answers.oauth_connected = () => new Promise<boolean>((r) => (answer = r));
    await open();
    expect(text()).toContain('Checking your saved connection…');
    await act(async () => answer(true));
    expect(text()).toContain('Connected. Your session is held securely in the OS keychain.');
    await act(async () => button('Use tastytrade')!.click());
    expect(currentSettings().activeBroker).toBe('tastytrade');
    expect(closed).toBe(1);
  });

  it('connects through the browser wait and shows the outcome', async () => {
    shell();
    let signedIn = false;
    answers.oauth_connected = () => signedIn;
    answers.oauth_begin = () => 'https://signin.test/';
    await open();
    await act(async () => button('Log in with tastytrade')!.click());
    expect(button('Waiting for the browser sign-in…')?.disabled).toBe(true);
    signedIn = true;
    await act(async () =>
      handlers.forEach((h) => h({ event: 'oauth-result', payload: { provider: 'tastytrade', ok: true } })),
    );
    await flush();
    expect(text()).toContain('Connected. Your session is held securely in the OS keychain.');
    expect(currentSettings().activeBroker).toBe('tastytrade');
    expect(calls).toContain('tasty_crypto_instruments');
  });

  it.each([
    [{ provider: 'tastytrade', ok: false, error: 'access denied' }, 'access denied'],
    [{ provider: 'tastytrade', ok: false }, 'Sign-in failed.'],
  ])('a failed sign-in shows its text', async (payload, shown) => {
    shell();
    answers.oauth_begin = () => 'https://signin.test/';
    await open();
    await act(async () => button('Log in with tastytrade')!.click());
    await act(async () => handlers.forEach((h) => h({ event: 'oauth-result', payload })));
    await flush();
    expect(host.querySelector('.bp-result.fail')?.textContent).toBe(shown);
    expect(currentSettings().activeBroker).toBe('paper');
  });

  it('disconnect stops the streams, forgets the sign-in and ends on paper, whatever fails', async () => {
    shell();
    updateSettings({ activeBroker: 'tastytrade' });
    answers.oauth_connected = () => true;
    answers.tasty_stream_shutdown = () => Promise.reject('not running');
    answers.oauth_disconnect = () => Promise.reject('keychain locked');
    await open();
    calls = [];
    await act(async () => button('Disconnect')!.click());
    await flush();
    expect(calls).toEqual(['tasty_stream_shutdown', 'tasty_options_stream_stop', 'oauth_disconnect']);
    expect(currentSettings().activeBroker).toBe('paper');
    expect(connChanges).toBe(1);
    expect(button('Log in with tastytrade')).toBeDefined();
  });

  it('Coinbase disconnects without touching the tastytrade streams', async () => {
    shell();
    answers.oauth_connected = () => true;
    await open('coinbase');
    calls = [];
    await act(async () => button('Disconnect')!.click());
    await flush();
    expect(calls).toEqual(['oauth_disconnect']);
  });
});
