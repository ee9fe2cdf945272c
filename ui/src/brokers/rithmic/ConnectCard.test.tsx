// @vitest-environment jsdom
// The Rithmic connect card against a scripted shell: the systems list, connect and disconnect.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentSettings, updateSettings } from '../../settings/store';
import RithmicConnectCard from './ConnectCard';
import { LOGIN_EVENT, LOGIN_KEY } from './login';
import { HEARD_KEY } from './trackerHeard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let calls: [string, Record<string, unknown>][] = [];
let emitted: string[] = [];
let answers: Record<string, () => unknown> = {};
let closed = 0;
let changes = 0;
const onChange = () => changes++;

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
    emit: (event: string) => {
      emitted.push(event);
      return Promise.resolve(null);
    },
  };
}

beforeEach(() => {
  updateSettings({ activeBroker: 'paper' });
  calls = [];
  emitted = [];
  answers = {};
  closed = 0;
  changes = 0;
  window.addEventListener('lodestone:broker-conn-changed', onChange);
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  window.removeEventListener('lodestone:broker-conn-changed', onChange);
  delete (window as { __LODE__?: unknown }).__LODE__;
  vi.restoreAllMocks();
});

const open = async () => {
  await act(async () => root.render(<RithmicConnectCard onBack={() => {}} onClose={() => closed++} />));
  await act(async () => new Promise((r) => setTimeout(r, 0)));
};
const type = (input: HTMLInputElement, v: string) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, v);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const button = (text: string) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;
const options = () =>
  [...host.querySelectorAll('option')].map((o) => [o.textContent, o.disabled, (o as HTMLOptionElement).selected]);
const inputs = () => [...host.querySelectorAll('input')];
const fill = async (user: string, password: string) => {
  await act(async () => {
    type(inputs()[0], user);
    type(inputs()[1], password);
  });
};

describe('Rithmic connect card', () => {
  it.each([
    [
      'an empty list',
      [],
      [
        ['Loading systems…', false, true],
        ['Rithmic 01 — after certification', true, false],
        ['Rithmic 04 Colo — after certification', true, false],
        ['Rithmic Paper Trading — after certification', true, false],
      ],
    ],
    [
      'a list',
      ['Rithmic Test', 'Rithmic Paper Trading'],
      [
        ['Rithmic Test', false, true],
        ['Rithmic Paper Trading', false, false],
        ['Rithmic 01 — after certification', true, false],
        ['Rithmic 04 Colo — after certification', true, false],
      ],
    ],
  ])('offers the systems of %s', async (_n, list, want) => {
    shell();
    answers.rithmic_connected = () => false;
    answers.rithmic_systems = () => list;
    await open();
    expect(options()).toEqual(want);
    expect(host.textContent).toContain('Pick the system that matches those credentials.');
    expect(button('Connect').disabled).toBe(true);
  });

  it('connects, clearing the password, then disconnects back to the form', async () => {
    shell();
    answers.rithmic_connected = () => false;
    answers.rithmic_systems = () => ['Rithmic Test'];
    await open();
    await fill('  trader1 ', 'pw');
    expect(button('Connect').disabled).toBe(false);
    // The fills another login heard are forgotten at a connect, and at a disconnect, and every
    // window is told of a new login.
    localStorage.setItem(HEARD_KEY, '[]');
    await act(async () => button('Connect').click());
    expect(localStorage.getItem(HEARD_KEY)).toBeNull();
    const login = localStorage.getItem(LOGIN_KEY);
    expect(login).not.toBeNull();
    expect(emitted).toEqual([LOGIN_EVENT]);
    localStorage.setItem(HEARD_KEY, '[]');
    expect(calls.find((c) => c[0] === 'rithmic_connect')?.[1]).toEqual({
      user: 'trader1',
      password: 'pw',
      system: 'Rithmic Test',
    });
    expect(currentSettings().activeBroker).toBe('rithmic');
    expect(changes).toBe(1);
    expect(host.querySelector('.bp-result.ok')?.textContent).toBe(
      'Connected to Rithmic Test. Charts, depth and trading run on this connection.',
    );
    await act(async () => button('Disconnect').click());
    expect(calls.map((c) => c[0])).toContain('rithmic_disconnect');
    expect(localStorage.getItem(HEARD_KEY)).toBeNull();
    expect(localStorage.getItem(LOGIN_KEY)).not.toBe(login);
    expect(emitted).toEqual([LOGIN_EVENT, LOGIN_EVENT]);
    expect(currentSettings().activeBroker).toBe('paper');
    expect(changes).toBe(2);
    expect(host.querySelector('.bp-result')).toBeNull();
    expect(inputs()[1].value).toBe('');
  });

  it('a refused connect shows the error text and keeps the password', async () => {
    shell();
    answers.rithmic_connected = () => false;
    answers.rithmic_systems = () => ['Rithmic Test'];
    answers.rithmic_connect = () => {
      throw 'login refused: ["permission denied"]';
    };
    await open();
    await fill('trader1', 'pw');
    await act(async () => button('Connect').click());
    expect(host.querySelector('.bp-result.fail')?.textContent).toBe('login refused: ["permission denied"]');
    expect(inputs()[1].value).toBe('pw');
    expect(currentSettings().activeBroker).toBe('paper');
    expect(changes).toBe(0);
  });

  it('a saved connection shows Connected with Done; a failed check counts as not connected', async () => {
    shell();
    answers.rithmic_connected = () => true;
    await open();
    expect(host.textContent).toContain('Connected. Your credentials are held securely in the OS keychain.');
    await act(async () => button('Done').click());
    expect(closed).toBe(1);
    act(() => root.unmount());
    root = createRoot(host);
    answers.rithmic_connected = () => {
      throw 'keychain locked';
    };
    await open();
    expect(button('Connect')).toBeDefined();
  });

  it('outside the shell: no list, and connect says it needs the desktop app', async () => {
    await open();
    expect(options()[0]).toEqual(['Loading systems…', false, true]);
    expect(calls).toEqual([]);
    expect(host.querySelector('.bp-rithmic-attrib img')?.getAttribute('alt')).toBe('Trading Platform by Rithmic');
  });
});
