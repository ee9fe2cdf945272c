import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paperAccounts } from '../../trading/paper';
import AccountManager from './AccountManager';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let saved: string;
beforeEach(() => {
  saved = paperAccounts.exportJSON();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  vi.spyOn(window, 'confirm').mockReturnValue(true);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  paperAccounts.importJSON(saved);
  vi.restoreAllMocks();
});

const type = (input: HTMLInputElement, v: string) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, v);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const inputOf = (label: string) =>
  [...host.querySelectorAll('.am-grid label')]
    .find((l) => l.querySelector('span')?.textContent === label)!
    .querySelector('input')!;

describe('account manager', () => {
  it('creates "Apex 50K #1" with $75,000; Delete is disabled with one account', () => {
    act(() => root.render(<AccountManager onClose={() => {}} />));
    const only = paperAccounts.list().length === 1;
    if (only) expect((host.querySelector('.am-row-btn.del') as HTMLButtonElement).disabled).toBe(true);
    act(() => {
      type(inputOf('Name'), 'Apex 50K #1');
      type(inputOf('Start balance'), '$75,000');
      type(inputOf('Trailing drawdown'), 'abc');
    });
    expect(host.querySelector('.am-warn')?.textContent).toBe('Not a number, ignored: trailing drawdown.');
    act(() => (host.querySelector('.am-add') as HTMLButtonElement).click());
    const acct = paperAccounts.list().find((a) => a.meta.name === 'Apex 50K #1')!;
    expect(acct.meta.rules.startBalance).toBe(75000);
    expect(acct.meta.rules.trailingDrawdown).toBeUndefined();
    expect((host.querySelector('.am-row-btn.del') as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['junk', 'not json', 10],
    ['a file over 5 MiB', '{}', 6 * 1024 * 1024],
  ])('refuses %s with the alert and keeps the accounts', async (_n, text, size) => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    act(() => root.render(<AccountManager onClose={() => {}} />));
    const before = paperAccounts.exportJSON();
    const file = new File([text], 'x.json', { type: 'application/json' });
    Object.defineProperty(file, 'size', { value: size });
    const read = vi.spyOn(FileReader.prototype, 'readAsText');
    const input = host.querySelector('input[type=file]') as HTMLInputElement;
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
    // The file is read asynchronously: waited for, not slept on.
    await act(async () =>
      vi.waitFor(() => expect(alert).toHaveBeenCalledWith('That file is not a valid lodestone accounts backup.'), {
        timeout: 60_000,
      }),
    );
    expect(paperAccounts.exportJSON()).toBe(before);
    if (size > 5 * 1024 * 1024) expect(read).not.toHaveBeenCalled();
  });
});
