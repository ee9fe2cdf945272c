import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findInstrument, type Instrument } from '../../market/instruments';
import { updateSettings } from '../../settings/store';
import { bidAskText, changeText, usableQuote } from './badge';
import QuoteBadge, { POLL_MS } from './QuoteBadge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('quote badge texts', () => {
  it.each([
    [{ change: -1.2, change_pct: -0.64 }, '▼ 1.20 (-0.64%)'],
    [{ change: 0, change_pct: 0 }, '▲ 0.00 (+0.00%)'],
    [{ change: 0.55, change_pct: 0.3 }, '▲ 0.55 (+0.30%)'],
  ])('change %#', (q, want) => expect(changeText(q)).toBe(want));

  it.each([
    [{ bid: 187.4, ask: 187.45 }, '187.40 × 187.45'],
    [{ bid: 0, ask: 187.45 }, null],
    [{ bid: 187.4, ask: 0 }, null],
  ])('bid × ask %#', (q, want) => expect(bidAskText(q)).toBe(want));

  it.each([
    [{ last: 0, change: 1, change_pct: 1, bid: 1, ask: 1 }, false],
    [{ last: 'x' }, false],
    [null, false],
    [{ last: 5 }, true],
  ])('usable %#', (q, want) => expect(usableQuote(q) !== null).toBe(want));
});

describe('QuoteBadge', () => {
  const AAPL: Instrument = { ...(findInstrument('ES') as Instrument), symbol: 'AAPL', dbSymbol: 'stock:AAPL' };
  let host: HTMLDivElement;
  let root: Root;
  let answer: () => Promise<unknown>;
  const asked: unknown[] = [];

  beforeEach(() => {
    vi.useFakeTimers();
    asked.length = 0;
    (window as { __LODE__?: unknown }).__LODE__ = {
      label: 'main',
      invoke: (name: string, args: unknown) => {
        asked.push([name, args]);
        return answer();
      },
      listen: () => () => {},
    };
    updateSettings({ showQuoteBadge: true });
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    updateSettings({ showQuoteBadge: false });
    delete (window as { __LODE__?: unknown }).__LODE__;
    vi.useRealTimers();
  });

  it('shows the quote, polls every 3 s and hides on failure', async () => {
    answer = () => Promise.resolve({ last: 187.25, change: -1.2, change_pct: -0.64, bid: 0, ask: 187.3 });
    await act(async () => root.render(<QuoteBadge instrument={AAPL} connected />));
    const badge = host.querySelector('.quote-badge');
    expect(badge?.getAttribute('title')).toBe('Live quote from your connected Alpaca account (IEX feed)');
    expect(badge?.textContent).toBe('AAPL187.25▼ 1.20 (-0.64%)Alpaca');
    expect(asked).toEqual([['alpaca_quote', { symbol: 'AAPL' }]]);
    answer = () => Promise.reject('network down');
    await act(async () => vi.advanceTimersByTime(POLL_MS));
    expect(asked).toHaveLength(2);
    expect(host.querySelector('.quote-badge')).toBeNull();
    answer = () => Promise.resolve({ last: 10, change: 0.5, change_pct: 5, bid: 9.9, ask: 10.1 });
    await act(async () => vi.advanceTimersByTime(POLL_MS));
    expect(host.querySelector('.quote-badge')?.textContent).toBe('AAPL10.00▲ 0.50 (+5.00%)9.90 × 10.10Alpaca');
  });

  it.each([
    ['not connected', AAPL, false, true],
    ['not a stock', { ...AAPL, dbSymbol: 'kraken:PF_XBTUSD' }, true, true],
    ['setting off', AAPL, true, false],
  ])('stays hidden and asks nothing when %s', async (_why, inst, connected, setting) => {
    updateSettings({ showQuoteBadge: setting });
    answer = () => Promise.resolve({ last: 10, change: 0, change_pct: 0, bid: 0, ask: 0 });
    await act(async () => root.render(<QuoteBadge instrument={inst} connected={connected} />));
    await act(async () => vi.advanceTimersByTime(POLL_MS * 2));
    expect(host.innerHTML).toBe('');
    expect(asked).toEqual([]);
  });

  it('a last of 0 hides the badge', async () => {
    answer = () => Promise.resolve({ last: 0, change: 0, change_pct: 0, bid: 1, ask: 2 });
    await act(async () => root.render(<QuoteBadge instrument={AAPL} connected />));
    expect(host.innerHTML).toBe('');
  });
});
