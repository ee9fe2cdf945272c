import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetLiveFeedForTests } from '../../market/livefeed';
import { setLastPrice } from '../../market/lastPrice';
import Tracker, { type TrackerDeps } from './Tracker';
import { POLL_MS, readTracked, TRACKED_KEY } from './tracked';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetLiveFeedForTests();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

type Live = Awaited<ReturnType<TrackerDeps['holdings']>>;
function fakeDeps(answers: (Live | Error)[]) {
  const registered: string[][] = [];
  let i = 0;
  const deps: TrackerDeps = {
    holdings: () => {
      const a = answers[Math.min(i++, answers.length - 1)];
      return a instanceof Error ? Promise.reject(a) : Promise.resolve(a);
    },
    setPriceKeys: (k) => registered.push([...k]),
  };
  return { deps, registered, asked: () => i };
}

const text = (sel: string) => [...host.querySelectorAll(sel)].map((e) => e.textContent);
const button = (label: string) =>
  [...host.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === label)!;
function type(label: string, value: string) {
  const el = host.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  set?.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}
const flush = () => act(async () => {});

describe('tracker page', () => {
  it('shows the empty note with no holdings and no accounts', async () => {
    const f = fakeDeps([[]]);
    act(() => root.render(<Tracker deps={f.deps} />));
    await flush();
    expect(text('.trk-note')[0]).toBe(
      'Nothing to show yet. Connect a broker and its positions appear here, or add an account you hold elsewhere and enter those positions by hand.',
    );
    expect(text('.pos-acct-l')).toEqual(['All accounts', 'Open P&L']);
  });

  it('shows live holdings per broker, asks again every 10 s and keeps the list when an ask fails', async () => {
    const f = fakeDeps([[{ broker: 'alpaca', holdings: [{ symbol: 'AAPL', qty: 10, avg: 100 }] }], new Error('down')]);
    act(() => setLastPrice('stock:AAPL', 110));
    act(() => root.render(<Tracker deps={f.deps} />));
    await flush();
    expect(text('.trk-sec-name')).toEqual(['Live · Alpaca']);
    expect(text('.trk-sec-val')).toEqual(['$1,100']);
    expect(text('.pos-acct-v')).toEqual(['$1,100', '$100.00']);
    expect(f.registered.at(-1)).toEqual(['stock:AAPL']);
    await act(async () => vi.advanceTimersByTime(POLL_MS));
    expect(f.asked()).toBe(2);
    expect(text('.trk-sec-name')).toEqual(['Live · Alpaca']);
    act(() => root.unmount());
    expect(f.registered.at(-1)).toEqual([]);
    root = createRoot(host);
  });

  it('marks a broker whose position feed is down as stale, and only that broker', async () => {
    const f = fakeDeps([
      [
        { broker: 'alpaca', holdings: [{ symbol: 'AAPL', qty: 10, avg: 100 }] },
        { broker: 'rithmic', holdings: [{ symbol: 'ES', qty: 1, avg: 5000, stale: true }] },
      ],
      [{ broker: 'rithmic', holdings: [{ symbol: 'ES', qty: 1, avg: 5000 }] }],
    ]);
    act(() => root.render(<Tracker deps={f.deps} />));
    await flush();
    expect(text('.trk-sec-head .trk-stale')).toEqual(['stale · position feed down']);
    expect(host.querySelector('.trk-stale')!.closest('.trk-sec-head')!.textContent).toContain('Live · Rithmic');
    await act(async () => vi.advanceTimersByTime(POLL_MS));
    expect(text('.trk-stale')).toEqual([]);
  });

  it('marks a holding the broker has not confirmed as unconfirmed in its row, until it is', async () => {
    const f = fakeDeps([
      [
        {
          broker: 'rithmic',
          holdings: [
            { symbol: 'ES', qty: 1, avg: 5000, unconfirmed: true },
            { symbol: 'NQ', qty: -2, avg: 18000 },
          ],
        },
      ],
      [{ broker: 'rithmic', holdings: [{ symbol: 'ES', qty: 3, avg: 5000 }] }],
    ]);
    act(() => root.render(<Tracker deps={f.deps} />));
    await flush();
    expect(text('.trk-row .trk-stale')).toEqual(['unconfirmed']);
    expect(host.querySelector('.trk-row .trk-stale')!.closest('.trk-sym')!.textContent).toBe('LESunconfirmed');
    expect(host.querySelector('.trk-row .trk-stale')!.getAttribute('title')).toMatch(/has not confirmed this position/);
    await act(async () => vi.advanceTimersByTime(POLL_MS));
    expect(text('.trk-stale')).toEqual([]);
  });

  it('a typed-in short below its average shows S, a positive result and a positive percent', async () => {
    const f = fakeDeps([[]]);
    act(() => setLastPrice('stock:AAPL', 90));
    act(() => root.render(<Tracker deps={f.deps} />));
    await flush();
    act(() => button('Add an account you hold elsewhere').click());
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Account name');
    expect(button('Create').disabled).toBe(true);
    act(() => type('Account name', '  <b>Webull</b> '));
    act(() => button('Create').click());
    expect(text('.trk-sec-name')).toEqual(['Tracked · <b>Webull</b>']);
    expect(host.querySelector('.trk-sec b')).toBeNull();
    act(() => type('Symbol', ' aapl'));
    act(() => type('Quantity', '-5'));
    act(() => type('Average cost', '100'));
    act(() => button('Add').click());
    expect(host.querySelector<HTMLInputElement>('input[aria-label="Symbol"]')!.value).toBe('');
    expect(text('.trk-row .pos-side')).toEqual(['S']);
    expect(text('.trk-pnl')).toEqual(['$50.00+10.00%']);
    expect(host.querySelector('.trk-pnl')?.className).toBe('trk-pnl up');
    expect(f.registered.at(-1)).toEqual(['stock:AAPL']);
    act(() => host.querySelector<HTMLButtonElement>('.trk-row')!.click());
    expect(text('.trk-detail-v')).toEqual([
      '-5',
      '-$500',
      '-$450',
      '$50.00 (+10.00%)',
      '<b>Webull</b>',
      'Entered by you',
    ]);
    expect(readTracked()[0].holdings).toEqual([{ symbol: 'AAPL', qty: -5, avg: 100 }]);
  });

  it('adding +10 and then −10 ES leaves no ES row, and unpriced rows are counted', async () => {
    localStorage.setItem(
      TRACKED_KEY,
      JSON.stringify([{ id: 'trk-a', name: 'IRA', snapshotAt: 0, holdings: [{ symbol: 'TSLA', qty: 1, avg: 5 }] }]),
    );
    const f = fakeDeps([[]]);
    act(() => root.render(<Tracker deps={f.deps} />));
    await flush();
    expect(text('.pos-acct-l')).toEqual(['All accounts', 'Open P&L', 'Unpriced']);
    for (const q of ['10', '-10']) {
      act(() => type('Symbol', 'ES'));
      act(() => type('Quantity', q));
      act(() => type('Average cost', q === '10' ? '5000' : '5010'));
      act(() => button('Add').click());
    }
    expect(text('.trk-sym')).toEqual(['LTSLA']);
    expect(readTracked()[0].holdings.map((h) => h.symbol)).toEqual(['TSLA']);
    expect(readTracked()[0].snapshotAt).toBeGreaterThan(0);
    act(() => button('Remove account').click());
    expect(readTracked()).toEqual([]);
  });
});
