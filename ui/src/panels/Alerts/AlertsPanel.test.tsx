import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AlertEngine } from '../../alerts/alerts';
import AlertsPanel, { levelText } from './AlertsPanel';
import { findInstrument, type Instrument } from '../../market/instruments';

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
const CL = findInstrument('CL') as Instrument;
const engine = () => new AlertEngine({ key: 'test.alerts', write: () => {} });

describe('alerts panel', () => {
  it('shows outside symbols as text, never as markup', () => {
    const e = engine();
    e.add(MARKUP, 5);
    render(<AlertsPanel instrument={CL} engine={e} />);
    expect(host.querySelector('img, b')).toBeNull();
    expect(host.querySelector('.al-sym')?.textContent).toBe(MARKUP);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('adds a typed alert, offers the market price, and lists rows with their state', () => {
    const e = engine();
    render(<AlertsPanel instrument={CL} engine={e} />);
    expect(host.querySelector('.al-empty')?.textContent).toBe('No alerts yet. Add one above, or right-click the chart at a price.');
    const input = host.querySelector('input[aria-label="New alert price"]') as HTMLInputElement;
    expect(input.placeholder).toBe('CL price');
    expect(host.querySelector('.al-atmkt')).toBeNull();

    act(() => e.setPrice('CL', 71.5));
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
      set?.call(input, '70');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const add = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Add') as HTMLButtonElement;
    act(() => add.click());
    expect(e.list()).toHaveLength(1);
    expect(e.list()[0]).toMatchObject({ symbol: 'CL', price: 70, startedAbove: true, status: 'armed' });
    expect(input.value).toBe('');
    expect(host.querySelector('.al-atmkt')?.textContent).toBe('+ Alert at market (71.50)');
    expect(host.querySelector('.al-meta')?.textContent).toBe('1/∞ alerts');
    expect(host.querySelector('.al-cond')?.textContent).toBe('↓ 70.00');
    expect(host.querySelector('.al-badge')?.className).toBe('al-badge armed');

    act(() => e.check('CL', 69.9));
    expect(host.querySelector('.al-row')?.className).toBe('al-row fired');
    expect(host.querySelector('.al-badge')?.textContent).toBe('Triggered');
    expect(host.querySelector('.al-rearm')).not.toBeNull();
    expect(host.querySelector('.al-clear')?.textContent).toBe('Clear triggered');
  });

  it('writes levels with the decimals of the instrument step', () => {
    expect(levelText('EURUSD', 1.1)).toBe('1.10');
    expect(levelText('PF_XBTUSD', 65000)).toBe('65000.0000');
    expect(levelText('NOT-A-SYMBOL!', 3)).toBe('3.00');
  });
});
