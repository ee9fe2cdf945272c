import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import UpdateBanner from './UpdateBanner';
import { forgetCheck } from './update';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Answer = unknown | { reject: string };
let ops: string[];
let answers: Record<string, Answer>;
let host: HTMLDivElement;
let root: Root;

function installShim() {
  window.__LODE__ = {
    label: 'main',
    invoke: () => Promise.reject('none'),
    op: (name: string) => {
      ops.push(name);
      const a = answers[name];
      if (a && typeof a === 'object' && 'reject' in a) return Promise.reject((a as { reject: string }).reject);
      return name in answers ? Promise.resolve(a) : Promise.reject(`${name} is not allowed`);
    },
    listen: () => () => {},
    emit: () => Promise.resolve(null),
  };
}

beforeEach(() => {
  ops = [];
  answers = {};
  forgetCheck();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  delete window.__LODE__;
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
const installBtn = () => host.querySelector('.update-install') as HTMLButtonElement | null;

describe('update banner', () => {
  it('makes no check outside the desktop shell', async () => {
    act(() => root.render(<UpdateBanner />));
    await flush();
    expect(ops).toEqual([]);
    expect(host.innerHTML).toBe('');
  });

  it.each([
    ['no update', null],
    ['a failed check', { reject: 'update check answered HTTP 500' }],
    ['an answer without a version', { notes: 'x' }],
    ['a version that is not one', { version: '<b>9</b>' }],
  ])('shows nothing for %s', async (_name, answer) => {
    installShim();
    answers.updaterCheck = answer;
    act(() => root.render(<UpdateBanner />));
    await flush();
    expect(ops).toEqual(['updaterCheck']);
    expect(host.querySelector('.update-banner')).toBeNull();
  });

  it('offers the version, and a failed install makes the button usable again', async () => {
    installShim();
    answers.updaterCheck = { version: '0.2.6', notes: 'release notes are not shown' };
    answers.updaterDownloadAndInstall = { reject: 'signature does not verify' };
    act(() => root.render(<UpdateBanner />));
    await flush();
    expect(host.querySelector('.update-text')?.textContent).toBe('lodestone 0.2.6 is available.');
    expect(host.textContent).not.toContain('release notes');
    expect(installBtn()?.textContent).toBe('Install & restart');
    act(() => installBtn()?.click());
    expect(installBtn()?.textContent).toBe('Installing…');
    expect(installBtn()?.disabled).toBe(true);
    await flush();
    expect(installBtn()?.textContent).toBe('Install & restart');
    expect(installBtn()?.disabled).toBe(false);
    expect(ops).toEqual(['updaterCheck', 'updaterDownloadAndInstall']);
  });

  it('checks once however often it is drawn anew', async () => {
    installShim();
    answers.updaterCheck = { version: '0.2.6' };
    act(() => root.render(<UpdateBanner key="a" />));
    act(() => root.render(<UpdateBanner key="b" />));
    await flush();
    expect(ops).toEqual(['updaterCheck']);
    expect(host.querySelector('.update-text')?.textContent).toBe('lodestone 0.2.6 is available.');
  });

  it('installs then restarts; dismiss hides it and stores nothing', async () => {
    installShim();
    answers.updaterCheck = { version: '0.2.6' };
    answers.updaterDownloadAndInstall = null;
    answers.restart = null;
    localStorage.clear();
    act(() => root.render(<UpdateBanner />));
    await flush();
    act(() => installBtn()?.click());
    await flush();
    expect(ops).toEqual(['updaterCheck', 'updaterDownloadAndInstall', 'restart']);
    const dismiss = host.querySelector('button[aria-label="Dismiss update"]') as HTMLButtonElement;
    expect(dismiss.textContent).toBe('×');
    act(() => dismiss.click());
    expect(host.querySelector('.update-banner')).toBeNull();
    expect(localStorage.length).toBe(0);
  });
});
