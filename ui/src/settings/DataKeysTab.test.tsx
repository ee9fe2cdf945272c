// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import DataKeysTab, { useDataTabState } from './DataKeysTab';
import { currentSettings, resetSettingsForTests, SETTINGS_KEY } from './store';
import { FakeShell } from '../bridge/testShell';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell;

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
  shell.uninstall();
});

function Harness() {
  return <DataKeysTab state={useDataTabState()} />;
}
async function open(answers: Record<string, unknown>) {
  shell = new FakeShell({ set_polygon_key: null, set_databento_key: null, clear_data_key: null, ...answers }).install();
  await act(async () => root.render(<Harness />));
}
const fields = () => [...host.querySelectorAll('.set-field')] as HTMLElement[];
const input = (i: number) => fields()[i].querySelector('input') as HTMLInputElement;
const button = (i: number) => fields()[i].querySelector('.set-getkey') as HTMLButtonElement;
const status = (i: number) => fields()[i].querySelector('.set-status');

function type(el: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const proto = el instanceof HTMLInputElement ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const leave = (i: number) =>
  act(async () => {
    input(i).dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  });

describe('data keys tab', () => {
  it('shows the presence flags from the backend', async () => {
    await open({ data_keys_present: [true, false, true] });
    expect(input(0).placeholder).toBe('Saved in keychain · paste a new key to replace');
    expect(button(0).textContent).toBe('Remove key');
    expect(input(1).placeholder).toBe('paste your Databento key (db-…) · or set in .env');
    expect(button(1).textContent).toBe('Get a key →');
    expect(input(0).value).toBe('');
  });

  it('leaves every flag off when the presence call fails', async () => {
    await open({});
    expect(button(0).textContent).toBe('Get a free key →');
    expect(button(1).textContent).toBe('Get a key →');
  });

  it('saves the trimmed Polygon key on leaving and shows the probe text', async () => {
    await open({ data_keys_present: [false, false, false], probe_polygon: 'Connected — real stocks & FX' });
    type(input(0), '  pk_9  ');
    expect(localStorage.getItem(SETTINGS_KEY)).not.toContain('pk_9');
    await leave(0);
    expect(shell.callsOf('set_polygon_key')).toEqual([{ key: 'pk_9' }]);
    expect(status(0)?.className).toBe('set-status ok');
    expect(status(0)?.textContent).toBe('Connected — real stocks & FX');
  });

  it.each([
    [{ probe_polygon: 'Rejected — check the Polygon key' }, 'Rejected — check the Polygon key'],
    [{}, 'Could not test the key'],
  ])('shows a failed Polygon test as bad', async (answers, shown) => {
    await open({ data_keys_present: [false, false, false], ...answers });
    type(input(0), 'k');
    await leave(0);
    expect(status(0)?.className).toBe('set-status bad');
    expect(status(0)?.textContent).toBe(shown);
  });

  it('clears the Polygon status without a command when the field is empty', async () => {
    await open({ data_keys_present: [false, false, false] });
    await leave(0);
    expect(shell.names()).toEqual(['data_keys_present']);
    expect(status(0)).toBeNull();
  });

  it.each([
    [() => 'Connected. 42 ES 1-min bars in the last 5 days.', 'Connected. 42 ES 1-min bars in the last 5 days.'],
    [
      () => {
        throw 'No Databento key set';
      },
      'No Databento key set',
    ],
    [
      () => {
        throw new Error('x');
      },
      'Could not reach Databento',
    ],
  ])('tests Databento even with an empty field', async (probe, shown) => {
    await open({ data_keys_present: [false, true, false], probe_databento: probe });
    await leave(1);
    expect(shell.callsOf('set_databento_key')).toEqual([]);
    expect(status(1)?.textContent).toBe(shown);
  });

  it('removes a key: clears it, switches the button and reports it', async () => {
    await open({ data_keys_present: [false, true, false] });
    type(input(1), 'db-abc');
    await act(async () => button(1).click());
    expect(shell.callsOf('clear_data_key')).toEqual([{ which: 'databento' }]);
    expect(currentSettings().databentoKey).toBe('');
    expect(button(1).textContent).toBe('Get a key →');
    expect(status(1)?.className).toBe('set-status bad');
    expect(status(1)?.textContent).toBe('Key removed.');
  });

  it('stores the calendar embed', async () => {
    await open({ data_keys_present: [false, false, false] });
    const box = host.querySelector('textarea[aria-label="Custom calendar embed (optional)"]') as HTMLTextAreaElement;
    type(box, '<iframe></iframe>');
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).fjEmbed).toBe('<iframe></iframe>');
  });
});
