import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';
import type { Instrument } from './instruments';
import SymbolSearch, { SEARCH_DELAY_MS, type SymbolSearchProps } from './SymbolSearch';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  removeTestShim();
  vi.useRealTimers();
});

const render = (p: Partial<SymbolSearchProps> = {}) =>
  act(() => root.render(<SymbolSearch placeholder="Search symbol…" onPick={() => {}} {...p} />));
const input = () => host.querySelector('.symsearch-input') as HTMLInputElement;
const type = (value: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(input(), value);
    input().dispatchEvent(new Event('input', { bubbles: true }));
  });
const key = (k: string) => act(() => input().dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
const rows = () => [...host.querySelectorAll('.symsearch-row')] as HTMLElement[];
const rowSyms = () => rows().map((r) => r.querySelector('.symsearch-sym')?.textContent);
const activeSym = () => host.querySelector('.symsearch-row.active .symsearch-sym')?.textContent;
const wait = (ms: number) =>
  act(async () => {
    vi.advanceTimersByTime(ms);
    await flush();
  });

describe('symbol search box', () => {
  it('outside the shell works on the catalogue alone', async () => {
    render();
    type('crude');
    await wait(SEARCH_DELAY_MS * 2);
    expect(rowSyms()).toContain('CL');
  });

  it('sends one search 220 ms after the last key and drops a stale reply', async () => {
    const replies: Array<(v: unknown) => void> = [];
    const { named } = installTestShim(() => new Promise((r) => replies.push(r)));
    render();
    type('z');
    await wait(100);
    type('zq');
    await wait(100);
    type('zqx');
    await wait(SEARCH_DELAY_MS - 1);
    expect(named('search_symbols')).toEqual([]);
    await wait(1);
    expect(named('search_symbols')).toEqual([{ query: 'zqx' }]);
    type('zqxw');
    await wait(SEARCH_DELAY_MS);
    expect(named('search_symbols')).toHaveLength(2);
    // The earlier reply arrives last: never shown.
    await act(async () => {
      replies[1]([{ symbol: 'ZQXW', name: 'Fresh Corp', kind: 'Stock' }]);
      await flush();
    });
    await act(async () => {
      replies[0]([{ symbol: 'ZQX', name: 'Stale Corp', kind: 'Stock' }]);
      await flush();
    });
    expect(host.textContent).toContain('Fresh Corp');
    expect(host.textContent).not.toContain('Stale Corp');
  });

  it('never sends a query over 64 bytes, and a failure leaves the catalogue rows', async () => {
    const { named } = installTestShim(() => Promise.reject('429 Too Many Requests'));
    render();
    type('é'.repeat(33));
    await wait(SEARCH_DELAY_MS);
    expect(named('search_symbols')).toEqual([]);
    type('crude');
    await wait(SEARCH_DELAY_MS);
    expect(named('search_symbols')).toEqual([{ query: 'crude' }]);
    expect(rowSyms()).toContain('CL');
  });

  it('keyboard: opens, moves within bounds, picks, and Escape clears', async () => {
    const onPick = vi.fn();
    render({ onPick });
    type('e');
    expect(activeSym()).toBe(rowSyms()[0]);
    key('ArrowUp');
    expect(activeSym()).toBe(rowSyms()[0]);
    for (let i = 0; i < 20; i++) key('ArrowDown');
    const last = rowSyms()[rowSyms().length - 1];
    expect(activeSym()).toBe(last);
    key('Enter');
    expect((onPick.mock.calls[0][0] as Instrument).symbol).toBe(last);
    expect(input().value).toBe('');
    expect(rows()).toHaveLength(0);
    type('gold');
    key('Escape');
    expect(input().value).toBe('');
    expect(rows()).toHaveLength(0);
    key('Enter');
    expect(onPick).toHaveBeenCalledTimes(1);
  });

  it('mouse: hover highlights, press picks, star toggles without closing, outside press closes', async () => {
    const onPick = vi.fn();
    const watched = new Set<string>();
    const onToggleWatch = vi.fn((i: Instrument) =>
      watched.has(i.symbol) ? watched.delete(i.symbol) : watched.add(i.symbol),
    );
    // The host re-renders when its watchlist changes.
    const props = {
      onPick,
      onToggleWatch: (i: Instrument) => (onToggleWatch(i), draw()),
      isWatched: (i: Instrument) => watched.has(i.symbol),
    };
    const draw = () => render(props);
    draw();
    type('crude');
    const row = rows().find((r) => r.querySelector('.symsearch-sym')?.textContent === 'CL') as HTMLElement;
    expect(row.className).toContain('has-star');
    act(() => row.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    expect(activeSym()).toBe('CL');
    const star = () =>
      rows()
        .find((r) => r.textContent?.startsWith('CL'))
        ?.querySelector('.symsearch-star') as HTMLElement;
    expect(star().title).toBe('Add to watchlist');
    star().dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(watched.has('CL')).toBe(true);
    expect(onPick).not.toHaveBeenCalled();
    expect(star().className).toContain('on');
    expect(star().title).toBe('Remove from watchlist');
    star().dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(watched.has('CL')).toBe(false);
    act(() => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(rows()).toHaveLength(0);
    act(() => input().dispatchEvent(new FocusEvent('focusin', { bubbles: true })));
    const again = rows().find((r) => r.textContent?.startsWith('CL')) as HTMLElement;
    act(() => again.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect((onPick.mock.calls[0][0] as Instrument).symbol).toBe('CL');
  });
});
