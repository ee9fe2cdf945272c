import { afterEach, describe, expect, it, vi } from 'vitest';
import { chartLabel, emit, insideShell, invoke, listen, windowLabel } from './bridge';

afterEach(() => {
  delete window.__LODE__;
});

describe('plain-page mode', () => {
  it('reports no shell and rejects commands with text', async () => {
    expect(insideShell()).toBe(false);
    expect(windowLabel()).toBe('browser');
    await expect(invoke('journal_all')).rejects.toBe('Command journal_all not available outside the desktop shell');
  });

  it('delivers emitted events to listeners until unlisten', async () => {
    const seen: unknown[] = [];
    const un = listen<{ n: number }>('editor:ready', (e) => seen.push(e.payload.n));
    await emit('editor:ready', { n: 1 });
    un();
    un();
    await emit('editor:ready', { n: 2 });
    expect(seen).toEqual([1]);
  });
});

describe('inside the shell', () => {
  it('goes through the shim', async () => {
    const shim = {
      label: 'chart-ES-v-0',
      invoke: vi.fn(async (name: string) =>
        name === 'nope' ? Promise.reject('Command nope not found') : { ok: true },
      ),
      op: vi.fn(async () => null),
      listen: vi.fn(() => () => {}),
      emit: vi.fn(async () => null),
    };
    window.__LODE__ = shim;
    expect(insideShell()).toBe(true);
    expect(windowLabel()).toBe('chart-ES-v-0');
    await expect(invoke('data_keys_present')).resolves.toEqual({ ok: true });
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    listen('x', () => {});
    expect(shim.listen).toHaveBeenCalledOnce();
  });
});

describe('names', () => {
  it.each([
    ['ES.v.0', 'chart-ES-v-0'],
    ['BTC/USD', 'chart-BTC-USD'],
    ['é1', 'chart--1'],
  ])('chart label of %s', (sym, label) => expect(chartLabel(sym)).toBe(label));
});

describe('call logging', () => {
  it('a failed credential command never logs its arguments', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    window.__LODE__ = {
      label: 'main',
      invoke: vi.fn(async () => Promise.reject('Rejected')),
      op: vi.fn(async () => null),
      listen: vi.fn(() => () => {}),
      emit: vi.fn(async () => null),
    };
    await expect(invoke('set_kraken_creds', { key: 'PUB-KEY-1', secret: 'PRIV-SECRET-1', demo: true })).rejects.toBe(
      'Rejected',
    );
    await expect(invoke('load_history', { symbol: 'ES.v.0' })).rejects.toBe('Rejected');
    const text = debug.mock.calls.map((c) => c.join(' ')).join('\n');
    expect(text).not.toMatch(/PUB-KEY-1|PRIV-SECRET-1/);
    expect(text).toContain('set_kraken_creds (withheld)');
    expect(text).toContain('load_history {"symbol":"ES.v.0"}');
    debug.mockRestore();
  });
});
