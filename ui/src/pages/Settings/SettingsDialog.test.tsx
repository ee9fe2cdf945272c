// @vitest-environment jsdom
// The settings dialog: tabs, the risk-limit commit rule, the background style, reopening on
// Data, and the relay's service key going only to the backend.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../../bridge/testShell';
import { currentSettings, resetSettingsForTests } from '../../settings/store';
import SettingsDialog, { TABS } from './SettingsDialog';
import { commitRiskText } from './riskField';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell | undefined;

beforeEach(() => {
  localStorage.clear();
  resetSettingsForTests();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  shell?.uninstall();
  shell = undefined;
});

async function open(answers: Record<string, unknown> = {}) {
  shell = new FakeShell({
    data_keys_present: [false, false, false],
    relay_key_present: false,
    set_relay_key: null,
    ...answers,
  }).install();
  await act(async () => root.render(<SettingsDialog onClose={() => {}} />));
}
const tabButton = (name: string) =>
  [...host.querySelectorAll('.set-navitem')].find((b) => b.textContent === name) as HTMLButtonElement;
const click = (el: Element) => act(async () => (el as HTMLElement).click());
const fieldByLabel = (label: string) =>
  [...host.querySelectorAll('.set-field')].find((f) => f.querySelector('label')?.textContent === label) as HTMLElement;
function type(el: HTMLInputElement, text: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const focus = (el: HTMLElement) => act(async () => el.dispatchEvent(new FocusEvent('focusin', { bubbles: true })));
const blur = (el: HTMLElement) => act(async () => el.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));

describe('risk-limit text', () => {
  it.each([
    ['12.5', 12.5],
    ['0', 0],
    ['  7 ', 7],
    ['-3', undefined],
    ['abc', undefined],
    ['', undefined],
    ['  ', undefined],
    ['Infinity', undefined],
  ])('%j → %j', (text, stored) => expect(commitRiskText(text)).toBe(stored));
});

describe('settings dialog', () => {
  it('opens on Data with the six tabs', async () => {
    await open();
    expect([...host.querySelectorAll('.set-navitem')].map((b) => b.textContent)).toEqual([...TABS]);
    expect(host.querySelector('.set-navitem.active')?.textContent).toBe('Data');
  });

  it('a risk limit stores 12.5 and 0 on leaving, reverts -3 and a letter', async () => {
    await open();
    await click(tabButton('Trading'));
    const input = () => fieldByLabel('Max order size · futures (contracts)').querySelector('input') as HTMLInputElement;
    expect(input().value).toBe('50');
    for (const [text, stored] of [
      ['12.5', 12.5],
      ['-3', 12.5],
      ['x', 12.5],
      ['0', 0],
    ] as const) {
      const before = currentSettings().maxOrderQty;
      await focus(input());
      type(input(), text);
      expect(currentSettings().maxOrderQty).toBe(before); // typing alone stores nothing
      await blur(input());
      expect(currentSettings().maxOrderQty).toBe(stored);
      expect(input().value).toBe(String(stored));
    }
  });

  it('gradient shows "Top color" and "Bottom color"; solid hides the second and keeps it', async () => {
    await open();
    await click(tabButton('Chart'));
    const labels = () => [...host.querySelectorAll('.set-color label')].map((l) => l.textContent);
    expect(labels().slice(0, 2)).toEqual(['Color', 'Up color']);
    const style = fieldByLabel('Style').querySelector('select') as HTMLSelectElement;
    await act(async () => {
      style.value = '1';
      style.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(currentSettings().chartBgMode).toBe('gradient');
    expect(labels().slice(0, 2)).toEqual(['Top color', 'Bottom color']);
    await act(async () => {
      style.value = '0';
      style.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(labels()[0]).toBe('Color');
    expect(currentSettings().chartBgColor2).toBe('#0a0c10');
  });

  it('reopening after choosing Display lands on Data again', async () => {
    await open();
    await click(tabButton('Display'));
    expect(host.querySelector('.set-navitem.active')?.textContent).toBe('Display');
    act(() => root.unmount());
    root = createRoot(host);
    await act(async () => root.render(<SettingsDialog onClose={() => {}} />));
    expect(host.querySelector('.set-navitem.active')?.textContent).toBe('Data');
  });

  it('a saved service key reaches set_relay_key once and no stored value', async () => {
    await open();
    await click(tabButton('Trading'));
    const box = fieldByLabel('Service key');
    const input = box.querySelector('input') as HTMLInputElement;
    expect(input.type).toBe('password');
    expect(input.autocomplete).toBe('off');
    type(input, 'relay-test-key-123');
    const save = [...box.querySelectorAll('button')].find((b) => b.textContent === 'Save key')!;
    await click(save);
    expect(shell!.calls.filter((c) => c.name === 'set_relay_key')).toEqual([
      { name: 'set_relay_key', args: { key: 'relay-test-key-123' } },
    ]);
    expect(input.value).toBe('');
    expect(box.textContent).toContain('A service key is saved in your keychain.');
    for (let i = 0; i < localStorage.length; i++)
      expect(localStorage.getItem(localStorage.key(i)!)).not.toContain('relay-test-key-123');
    expect(JSON.stringify(currentSettings())).not.toContain('relay-test-key-123');
  });

  it('a refused key shows the backend’s text', async () => {
    await open({ set_relay_key: () => Promise.reject('service key must be 8 to 256 printable characters') });
    await click(tabButton('Trading'));
    const box = fieldByLabel('Service key');
    type(box.querySelector('input') as HTMLInputElement, 'short');
    await click([...box.querySelectorAll('button')].find((b) => b.textContent === 'Save key')!);
    expect(box.textContent).toContain('service key must be 8 to 256 printable characters');
    expect(box.textContent).toContain('No service key is saved.');
  });

  it('a link, a key sign-up or the log folder that cannot be opened says what to do', async () => {
    const browser =
      'no web browser could be opened; choose a default web browser in your system settings and try again';
    const folder =
      'no application could open it; choose one for this kind of item in your system settings and try again';
    await open({
      open_external: () => Promise.reject(browser),
      open_logs: () => Promise.reject(folder),
    });
    const problem = () => host.querySelector('.open-problem[role="alert"]')?.textContent ?? null;
    await click([...host.querySelectorAll('.set-getkey')][0]);
    expect(problem()).toContain(browser);
    await click(tabButton('About'));
    expect(problem()).toBeNull();
    const link = (text: string) => [...host.querySelectorAll('.set-link')].find((b) => b.textContent === text)!;
    await click(link('Terms →'));
    expect(problem()).toContain(browser);
    await click(link('Open logs folder →'));
    const problems = [...host.querySelectorAll('.open-problem')].map((p) => p.textContent);
    expect(problems).toHaveLength(2);
    expect(problems[0]).toContain(folder);
    expect(problems[1]).toContain(browser);
  });
});
