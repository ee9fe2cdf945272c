import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentSettings, updateSettings } from '../../settings/store';
import BrokerPicker, { resetPickerForTests } from './BrokerPicker';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let closed = 0;
let calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, () => unknown> = {};
let handlers: Map<string, Set<(e: { event: string; payload: unknown }) => void>> = new Map();

function emit(event: string, payload: unknown) {
  for (const h of handlers.get(event) ?? []) h({ event, payload });
}

function shell() {
  handlers = new Map();
  (window as { __LODE__?: unknown }).__LODE__ = {
    label: 'main',
    listen: (event: string, h: (e: { event: string; payload: unknown }) => void) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(h);
      return () => handlers.get(event)?.delete(h);
    },
    invoke: (name: string, args: Record<string, unknown>) => {
      calls.push([name, args]);
      try {
        return Promise.resolve(answers[name] ? answers[name]() : null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
}

beforeEach(() => {
  resetPickerForTests();
  updateSettings({ activeBroker: 'paper' });
  calls = [];
  answers = {};
  closed = 0;
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete (window as { __LODE__?: unknown }).__LODE__;
  vi.restoreAllMocks();
});

const open = async () => act(async () => root.render(<BrokerPicker onClose={() => closed++} />));
const tiles = () => [...host.querySelectorAll<HTMLButtonElement>('.bp-tile')].map((t) => t.dataset.broker);
const tile = (id: string) => host.querySelector<HTMLButtonElement>(`.bp-tile[data-broker="${id}"]`)!;
const type = (input: HTMLInputElement, v: string) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, v);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const escape = () => act(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const button = (text: string) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;

describe('broker picker', () => {
  it.each([
    ['FUTURES', 9],
    ['   ', 17],
    ['zzz', 0],
  ])('search %j lists %i', async (q, n) => {
    await open();
    act(() => type(host.querySelector('.bp-search')!, q));
    expect(tiles()).toHaveLength(n);
    if (!n) expect(host.querySelector('.bp-none')?.textContent).toBe('No brokers match your search.');
  });

  it('"soon" is inert; paper is picked directly', async () => {
    updateSettings({ activeBroker: 'kraken' });
    await open();
    act(() => tile('ibkr').click());
    expect(tile('ibkr').title).toBe('Interactive Brokers: integration coming');
    expect(host.querySelector('.bp-card')).toBeNull();
    act(() => tile('paper').click());
    expect(currentSettings().activeBroker).toBe('paper');
    expect(closed).toBe(1);
  });

  it('Escape goes back from a card, then closes', async () => {
    await open();
    act(() => tile('alpaca').click());
    expect(host.querySelector('.bp-card-title')?.textContent).toBe('Connect Alpaca');
    escape();
    expect(host.querySelector('.bp-card')).toBeNull();
    expect(closed).toBe(0);
    escape();
    expect(closed).toBe(1);
  });

  it('Kraken connect sends demo true and shows its summary; the secret is a password field', async () => {
    shell();
    answers = { kraken_connected: () => false, kraken_account: () => ({ equity: 1000, available_margin: 800 }) };
    await open();
    act(() => tile('kraken').click());
    await flush();
    const [key, secret] = [...host.querySelectorAll<HTMLInputElement>('.bp-field input')];
    expect(secret.type).toBe('password');
    expect(secret.autocomplete).toBe('new-password');
    act(() => {
      type(key, ' pub ');
      type(secret, 'priv');
    });
    await act(async () => button('Connect').click());
    await flush();
    expect(calls.find(([n]) => n === 'set_kraken_creds')?.[1]).toEqual({ key: 'pub', secret: 'priv', demo: true });
    expect(host.querySelector('.bp-result.ok')?.textContent).toBe(
      'Connected · Demo · equity $1,000 · available margin $800',
    );
    expect(currentSettings().activeBroker).toBe('kraken');
    expect(host.querySelectorAll('.bp-field input')).toHaveLength(0);
  });

  it('a credentials failure keeps the fields and the broker', async () => {
    shell();
    answers = {
      alpaca_connected: () => false,
      set_alpaca_creds: () => {
        throw 'invalid key';
      },
    };
    await open();
    act(() => tile('alpaca').click());
    await flush();
    const [key, secret] = [...host.querySelectorAll<HTMLInputElement>('.bp-field input')];
    act(() => {
      type(key, 'PKX');
      type(secret, 'S');
    });
    await act(async () => button('Connect').click());
    await flush();
    expect(host.querySelector('.bp-result.fail')?.textContent).toBe('invalid key');
    expect([...host.querySelectorAll<HTMLInputElement>('.bp-field input')].map((i) => i.value)).toEqual(['PKX', 'S']);
    expect(currentSettings().activeBroker).toBe('paper');
  });

  it.each([
    ['succeeds', null, undefined],
    ['fails', 'The keychain is locked', 'The keychain is locked'],
  ])('disconnect %s: paper becomes active and the shell hears of it', async (_n, error, shown) => {
    shell();
    updateSettings({ activeBroker: 'alpaca' });
    answers = {
      alpaca_connected: () => true,
      alpaca_disconnect: () => {
        if (error) throw error;
        return null;
      },
    };
    const heard = vi.fn();
    window.addEventListener('lodestone:broker-conn-changed', heard);
    await open();
    act(() => tile('alpaca').click());
    await flush();
    await act(async () => button('Disconnect').click());
    await flush();
    window.removeEventListener('lodestone:broker-conn-changed', heard);
    expect(currentSettings().activeBroker).toBe('paper');
    expect(heard).toHaveBeenCalledTimes(1);
    if (shown) {
      expect(host.querySelector('.bp-result.fail')?.textContent).toBe(shown);
      expect(button('Use different keys')).toBeTruthy();
    } else {
      expect(host.querySelectorAll('.bp-field input')).toHaveLength(2);
    }
  });

  it.each([
    ['paper box ticked, paper account', true, { paper: true, equity: 1234.5, buying_power: 5000 }, 'Paper'],
    ['live declined: the paper mode still in force', false, { paper: true, equity: 10, buying_power: 20 }, 'Paper'],
    ['live accepted', false, { paper: false, equity: 10, buying_power: 20 }, 'Live'],
  ])('Alpaca summary names the account the answer is for: %s', async (_n, paperBox, account, mode) => {
    shell();
    answers = { alpaca_connected: () => false, alpaca_account: () => account };
    await open();
    act(() => tile('alpaca').click());
    await flush();
    const box = host.querySelector<HTMLInputElement>('.bp-flag input')!;
    expect(box.checked).toBe(true);
    expect(box.parentElement?.textContent?.trim()).toBe('Paper account (recommended to start)');
    if (!paperBox) await act(async () => box.click());
    const [key, secret] = [...host.querySelectorAll<HTMLInputElement>('.bp-field input')];
    act(() => {
      type(key, '  PKA ');
      type(secret, ' sec\t');
    });
    await act(async () => button('Connect').click());
    await flush();
    expect(calls.find(([n]) => n === 'set_alpaca_creds')?.[1]).toEqual({ key: 'PKA', secret: 'sec', paper: paperBox });
    const money = (v: number) => `$${Math.round(v).toLocaleString('en-US')}`;
    expect(host.querySelector('.bp-result.ok')?.textContent).toBe(
      `Connected · ${mode} · equity ${money(account.equity)} · buying power ${money(account.buying_power)}`,
    );
  });

  it('a declined live pair shows the refusal and reads no account', async () => {
    shell();
    answers = {
      alpaca_connected: () => true,
      set_alpaca_creds: () => {
        throw 'live account not confirmed';
      },
      alpaca_account: () => ({ paper: true, equity: 1, buying_power: 1 }),
    };
    await open();
    act(() => tile('alpaca').click());
    await flush();
    await act(async () => button('Use different keys').click());
    await act(async () => host.querySelector<HTMLInputElement>('.bp-flag input')!.click());
    const [key, secret] = [...host.querySelectorAll<HTMLInputElement>('.bp-field input')];
    act(() => {
      type(key, 'AKX');
      type(secret, 'S');
    });
    await act(async () => button('Connect').click());
    await flush();
    expect(host.querySelector('.bp-result.fail')?.textContent).toBe('live account not confirmed');
    expect(calls.map(([n]) => n)).not.toContain('alpaca_account');
    expect(host.querySelector('.bp-result.ok')).toBeNull();
  });

  it('the Kraken guide follows the demo box and its link opens in the browser', async () => {
    shell();
    answers = { kraken_connected: () => false };
    await open();
    act(() => tile('kraken').click());
    await flush();
    const steps = () => [...host.querySelectorAll('.bp-steps li')].map((li) => li.textContent);
    expect(steps()).toEqual([
      'On demo-futures.kraken.com, sign up and open Settings → API Keys, create a key.',
      'Give it Trade permission. Leave Withdrawal off.',
      'Paste the key and secret below. Demo and live use separate keys.',
    ]);
    await act(async () => host.querySelector<HTMLInputElement>('.bp-flag input')!.click());
    expect(steps()[0]).toBe('On futures.kraken.com, sign up and open Settings → API Keys, create a key.');
    await act(async () => button('How to get your API key →').click());
    expect(calls.at(-1)?.[0]).toBe('open_external');
    expect(host.querySelector('.open-problem')).toBeNull();
    // With nothing set to open links, the backend's answer is shown in the card.
    answers.open_external = () => {
      throw 'no web browser could be opened; choose a default web browser in your system settings and try again';
    };
    await act(async () => button('How to get your API key →').click());
    await flush();
    expect(host.querySelector('.open-problem[role="alert"]')?.textContent).toContain('no web browser could be opened');
  });

  it('blank fields after trimming keep Connect disabled and send nothing', async () => {
    shell();
    answers = { kraken_connected: () => false };
    await open();
    act(() => tile('kraken').click());
    await flush();
    const [key, secret] = [...host.querySelectorAll<HTMLInputElement>('.bp-field input')];
    act(() => {
      type(key, 'pub');
      type(secret, '   ');
    });
    expect(button('Connect').disabled).toBe(true);
    await act(async () =>
      host.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })),
    );
    expect(calls.map(([n]) => n)).toEqual(['kraken_connected']);
  });
});

describe('Coinbase sign-in card', () => {
  const openCoinbase = async () => {
    await open();
    act(() => tile('coinbase').click());
    await flush();
  };

  it('outside the desktop shell it asks nothing and says it needs the app', async () => {
    await openCoinbase();
    expect(host.querySelector('.bp-card-title')?.textContent).toBe('Log in with Coinbase');
    await act(async () => button('Log in with Coinbase').click());
    expect(host.querySelector('.bp-result.fail')?.textContent).toBe(
      'Connecting a broker needs the desktop app, not the browser preview.',
    );
    expect(calls).toEqual([]);
  });

  it.each([
    [
      'a success',
      { ok: true, provider: 'coinbase' },
      'ok',
      'Connected. Your session is held securely in the OS keychain.',
    ],
    ['a failure with its text', { ok: false, provider: 'coinbase', error: 'access denied' }, 'fail', 'access denied'],
    ['a failure without text', { ok: false, provider: 'coinbase' }, 'fail', 'Sign-in failed.'],
  ])('opens the sign-in page and shows %s', async (_n, payload, tone, text) => {
    shell();
    answers = {
      oauth_connected: () => false,
      oauth_begin: () => 'https://login.example.test/start',
      open_external: () => null,
    };
    await openCoinbase();
    expect(calls[0]).toEqual(['oauth_connected', { provider: 'coinbase' }]);
    await act(async () => button('Log in with Coinbase').click());
    await flush();
    expect(calls.slice(1)).toEqual([
      ['oauth_begin', { provider: 'coinbase' }],
      ['open_external', { url: 'https://login.example.test/start' }],
    ]);
    expect(button('Waiting for the browser sign-in…').disabled).toBe(true);
    await act(async () => emit('oauth-result', { ok: true, provider: 'tastytrade' }));
    expect(button('Waiting for the browser sign-in…')).toBeTruthy();
    await act(async () => emit('oauth-result', payload));
    expect(host.querySelector(`.bp-result.${tone}`)?.textContent).toBe(text);
    expect(currentSettings().activeBroker).toBe(tone === 'ok' ? 'coinbase' : 'paper');
    if (tone === 'ok') expect(button('Use Coinbase')).toBeTruthy();
  });

  it('gives up after 310 s', async () => {
    vi.useFakeTimers();
    try {
      shell();
      answers = { oauth_connected: () => false, oauth_begin: () => 'https://login.example.test/start' };
      await open();
      act(() => tile('coinbase').click());
      await act(async () => vi.advanceTimersByTimeAsync(0));
      await act(async () => button('Log in with Coinbase').click());
      await act(async () => vi.advanceTimersByTimeAsync(309_000));
      expect(host.querySelector('.bp-result')).toBeNull();
      await act(async () => vi.advanceTimersByTimeAsync(1_000));
      expect(host.querySelector('.bp-result.fail')?.textContent).toBe('timed out waiting for the sign-in');
      expect(button('Log in with Coinbase').disabled).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a connected account disconnects through the sign-in', async () => {
    shell();
    updateSettings({ activeBroker: 'coinbase' });
    answers = { oauth_connected: () => true };
    await openCoinbase();
    expect(host.querySelector('.bp-ok')?.textContent).toBe(
      'Connected. Your session is held securely in the OS keychain.',
    );
    await act(async () => button('Disconnect').click());
    await flush();
    expect(calls.at(-1)).toEqual(['oauth_disconnect', { provider: 'coinbase' }]);
    expect(currentSettings().activeBroker).toBe('paper');
    expect(button('Log in with Coinbase')).toBeTruthy();
  });
});
