// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import DataOnboardingCard, { isDataOnboarded } from './DataOnboardingCard';
import { currentSettings, resetSettingsForTests, SETTINGS_KEY } from './store';
import { FakeShell } from '../bridge/testShell';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell | null;

beforeEach(() => {
  localStorage.clear();
  resetSettingsForTests();
  shell = null;
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  shell?.uninstall();
});

const onDone = vi.fn();
const NO_BROWSER = 'no web browser could be opened; choose a default web browser in your system settings and try again';
const render = () => act(() => root.render(<DataOnboardingCard onDone={onDone} />));
const q = <T extends Element>(sel: string) => host.querySelector(sel) as T;
const submit = () => q<HTMLButtonElement>('.login-submit');

function type(text: string) {
  const input = q<HTMLInputElement>('input');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const click = async (el: Element) => {
  await act(async () => {
    (el as HTMLElement).click();
  });
};

describe('first-run data onboarding', () => {
  it('asks for a key when Connect is pressed on an empty field, and typing hides the message', async () => {
    render();
    await click(submit());
    expect(q('.login-error').textContent).toBe('Paste your key, or skip for now.');
    type('x');
    expect(q('.login-error')).toBeNull();
  });

  it.each([
    ['Connected — real stocks & FX', '.cd-ok', '✓ Connected — real stocks & FX', 'Start charting →'],
    ['Rejected — check the Polygon key', '.login-error', 'Rejected — check the Polygon key', 'Connect'],
  ])('hands the trimmed key over and shows the probe text %s', async (probe, sel, shown, button) => {
    shell = new FakeShell({ set_polygon_key: null, probe_polygon: probe }).install();
    render();
    type('  pk_123  ');
    await click(submit());
    expect(shell.callsOf('set_polygon_key')).toEqual([{ key: 'pk_123' }]);
    expect(q(sel).textContent).toBe(shown);
    expect(submit().textContent).toBe(button);
    expect(currentSettings().polygonKey).toBe('pk_123');
    expect(localStorage.getItem(SETTINGS_KEY)).not.toContain('pk_123');
  });

  it('shows the reach failure when the probe call fails', async () => {
    shell = new FakeShell({ set_polygon_key: null }).install();
    render();
    type('k');
    await click(submit());
    expect(q('.login-error').textContent).toBe('Could not reach Polygon. Check the key or your connection.');
  });

  it('saves without testing outside the desktop shell', async () => {
    render();
    type('k');
    await click(submit());
    expect(q('.cd-ok').textContent).toBe('✓ Saved. The desktop app verifies it live.');
  });

  it('marks onboarding done on skip and on start charting', async () => {
    render();
    expect(isDataOnboarded()).toBe(false);
    onDone.mockClear();
    await click(q('.login-guest'));
    expect(localStorage.getItem('lodestone.dataOnboarded')).toBe('1');
    expect(onDone).toHaveBeenCalledTimes(1);

    localStorage.clear();
    shell = new FakeShell({ set_polygon_key: null, probe_polygon: 'Connected — real stocks & FX' }).install();
    type('k');
    await click(submit());
    await click(submit());
    expect(isDataOnboarded()).toBe(true);
    expect(onDone).toHaveBeenCalledTimes(2);
  });

  it('opens the sign-up page through the shell', async () => {
    shell = new FakeShell({ open_external: null }).install();
    render();
    await click(q('.login-link'));
    expect(shell.callsOf('open_external')).toEqual([{ url: 'https://polygon.io/dashboard/signup' }]);
    expect(host.querySelector('.open-problem')).toBeNull();
  });

  it('shows what to do when nothing could open the sign-up page', async () => {
    shell = new FakeShell({
      open_external: () => {
        throw NO_BROWSER;
      },
    }).install();
    render();
    await click(q('.login-link'));
    expect(q('.open-problem[role="alert"]')?.textContent).toContain(NO_BROWSER);
    await click(q('.open-problem-close'));
    expect(host.querySelector('.open-problem')).toBeNull();
  });
});
