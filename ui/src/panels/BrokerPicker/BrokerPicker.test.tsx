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

function shell() {
  (window as { __LODE__?: unknown }).__LODE__ = {
    label: 'main',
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
      'Connected · Demo · equity $1,000.00 · available margin $800.00',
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
});
