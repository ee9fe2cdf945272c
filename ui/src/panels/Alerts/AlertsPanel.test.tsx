import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AlertEngine } from '../../alerts/alerts';
import AlertsPanel, { levelText, MAX_ROWS } from './AlertsPanel';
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
    expect(host.querySelector('.al-empty')?.textContent).toBe(
      'No alerts yet. Add one above, or right-click the chart at a price.',
    );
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

  it('draws at most its bound of rows of 10,000 alerts and counts the rest', () => {
    localStorage.setItem(
      'test.alerts',
      JSON.stringify(
        Array.from({ length: 10_000 }, (_, i) => ({
          id: `a${i}`,
          symbol: 'CL',
          price: 1 + i,
          status: 'armed',
          enabled: true,
        })),
      ),
    );
    const e = new AlertEngine({ key: 'test.alerts', write: () => {} });
    render(<AlertsPanel instrument={CL} engine={e} />);
    expect(host.querySelectorAll('.al-row')).toHaveLength(MAX_ROWS);
    expect(host.querySelector('.al-row')?.getAttribute('data-alert-id')).toBe('a0');
    expect(host.querySelector('.al-more')?.textContent).toBe(`${10_000 - MAX_ROWS} older alerts not listed`);
    expect(host.querySelector('.al-meta')?.textContent).toContain('10000/∞ alerts');
  });

  it('writes an XRP level, the market price and its placeholder with the tick decimals', () => {
    const xrp = findInstrument('PF_XRPUSD') as Instrument;
    const e = engine();
    e.setPrice('PF_XRPUSD', 0.5123);
    e.add('PF_XRPUSD', 0.5);
    render(<AlertsPanel instrument={xrp} engine={e} />);
    expect((host.querySelector('input[aria-label="New alert price"]') as HTMLInputElement).placeholder).toBe('0.5123');
    expect(host.querySelector('.al-atmkt')?.textContent).toBe('+ Alert at market (0.5123)');
    expect(host.querySelector('.al-cond')?.textContent).toBe('↓ 0.5000');
  });

  it.each([
    ['EURUSD', 1.1, '1.10000'],
    ['PF_XBTUSD', 65000, '65000'],
    ['PF_XRPUSD', 0.5123, '0.5123'],
    ['NOT-A-SYMBOL!', 3, '3.00'],
  ])('writes a %s level of %s with the decimals of the instrument tick: %s', (symbol, price, want) => {
    expect(levelText(symbol, price)).toBe(want);
  });
});
