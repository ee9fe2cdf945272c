import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastQueue } from './notify';
import { firedAlertNotice, ToastList } from './Toasts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const MARKUP = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const render = (el: React.ReactElement) => act(() => root.render(el));

describe('toasts', () => {
  it('renders titles and texts as text only', () => {
    const q = new ToastQueue({ set: () => 0, clear: () => {} });
    q.push(MARKUP, `crossed ${MARKUP}`);
    render(<ToastList toasts={q.list()} onDismiss={(k) => q.dismiss(k)} />);
    expect(host.querySelector('img, b')).toBeNull();
    expect(host.querySelector('.al-toast-title')?.textContent).toBe(MARKUP);
    expect(host.querySelector('.al-toast-sub')?.textContent).toBe(`crossed ${MARKUP}`);
  });

  it('leaves after 9 s or when dismissed', () => {
    vi.useFakeTimers();
    try {
      const q = new ToastQueue();
      const draw = () => render(<ToastList toasts={q.list()} onDismiss={(k) => q.dismiss(k)} />);
      q.push('CL price alert', 'crossed 70.00');
      q.push('ES price alert', 'crossed 5000.00');
      draw();
      expect([...host.querySelectorAll('.al-toast-title')].map((e) => e.textContent)).toEqual([
        'CL price alert',
        'ES price alert',
      ]);
      act(() => (host.querySelector('.al-toast-x') as HTMLButtonElement).click());
      draw();
      expect(host.querySelectorAll('.al-toast')).toHaveLength(1);
      vi.advanceTimersByTime(8_999);
      draw();
      expect(host.querySelectorAll('.al-toast')).toHaveLength(1);
      vi.advanceTimersByTime(1);
      draw();
      expect(host.querySelector('.al-toasts')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['CL', 70, 'crossed 70.00'],
    ['EURUSD', 1.0854, 'crossed 1.08540'],
    ['PF_XRPUSD', 0.5123, 'crossed 0.5123'],
    ['ZN', 110.015625, 'crossed 110.015625'],
    ['PF_XBTUSD', 65000, 'crossed 65000'],
  ])('titles a fired %s alert at %s with its symbol and its level in tick decimals', (symbol, price, text) => {
    expect(firedAlertNotice({ symbol, price })).toEqual({ title: `${symbol} price alert`, text });
  });
});
