import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetLiveFrames } from '../../settings/liveFrame';
import { findInstrument, type BookSnapshot, type Instrument } from '../../market/instruments';
import { paperAccounts } from '../../trading/paper';
import { setSettingsReader } from '../../trading/paperSettings';
import { FLAT, type BrokerAdapter } from '../../trading/orders';
import { orderRouter, resetRouterForTests, setAdapters } from '../../trading/router';
import DomLadder from './DomLadder';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ES = findInstrument('ES') as Instrument;
let host: HTMLDivElement;
let root: Root;

function clearPaper() {
  const id = paperAccounts.getActiveId();
  for (const s of paperAccounts.active().openSymbols()) paperAccounts.flatten(s, 5000);
  for (const o of paperAccounts.pendingFor('ES')) paperAccounts.cancelOrder(o.id);
  paperAccounts.reset(id);
}

const demoBook = (last: number): BookSnapshot => ({
  last,
  bids: [1, 2, 3].map((i) => ({ price: last - 0.25 * i, size: 10 * i })),
  asks: [1, 2, 3].map((i) => ({ price: last + 0.25 * i, size: 10 * i })),
});

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'Date', 'setTimeout', 'clearTimeout', 'performance'],
  });
  resetLiveFrames();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  setSettingsReader(() => ({ paperFees: false }));
  resetRouterForTests();
  clearPaper();
  orderRouter.mark('ES', 5000);
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  clearPaper();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const render = () => act(() => root.render(<DomLadder instrument={ES} book={demoBook(5000)} qty={1} />));
const cell = (side: 'bid' | 'ask', price: string) => {
  const row = [...host.querySelectorAll('.dom-row')].find((r) => r.querySelector('.dom-price')?.textContent === price);
  return row?.querySelector(side === 'bid' ? '.dom-bidcell' : '.dom-askcell') as HTMLElement;
};
// Past the next live frame, which comes at most 100 ms after the last.
const flush = () => act(() => vi.advanceTimersByTime(120));

describe('depth ladder', () => {
  it('marks a stale book as stale, and a live one not', () => {
    act(() => root.render(<DomLadder instrument={ES} book={{ ...demoBook(5000), stale: true }} qty={1} />));
    expect(host.querySelector('.dom-stale')?.textContent).toBe('stale · feed down');
    expect(host.querySelector('.dom')?.classList.contains('stale')).toBe(true);
    render();
    expect(host.querySelector('.dom-stale')).toBeNull();
    expect(host.querySelector('.dom')?.classList.contains('stale')).toBe(false);
  });

  it.each([
    [null, 'Loading depth…'],
    [
      { venue: 'Rithmic', stream: 'up' } as const,
      'No depth from Rithmic for ES: its market data is up but has sent no order book for this contract',
    ],
    [
      { venue: 'Rithmic', stream: 'down' } as const,
      'No depth from Rithmic for ES: its market-data session is down and reconnecting',
    ],
  ])('without a book, and told %j of the venue, says %s', (gap, words) => {
    act(() => root.render(<DomLadder instrument={ES} book={null} gap={gap} qty={1} />));
    expect(host.querySelector('.dom-header')?.textContent).toBe('DOM · ES');
    expect(host.querySelector('.dom-loading')?.textContent).toBe(words);
  });

  it.each([
    ['5001.00', 'sell', 'limit', 'S 1'],
    ['4999.00', 'sell', 'stop', 'S 1'],
  ])('an ask click at %s works a %s %s', (price, side, kind, marker) => {
    render();
    act(() => cell('ask', price).click());
    expect(paperAccounts.pendingFor('ES').map((o) => [o.side, o.kind, o.price])).toEqual([[side, kind, Number(price)]]);
    flush();
    const m = cell('ask', price).querySelector('.dom-ord') as HTMLElement;
    expect(m.textContent).toBe(marker);
    expect(m.className).toBe('dom-ord sell');
    // The marker cancels without placing another order.
    act(() => m.click());
    expect(paperAccounts.pendingFor('ES')).toEqual([]);
  });

  it('two clicks within 350 ms place one order', () => {
    render();
    act(() => {
      cell('bid', '4999.00').click();
      vi.advanceTimersByTime(100);
      cell('bid', '4999.00').click();
    });
    expect(paperAccounts.pendingFor('ES')).toHaveLength(1);
  });

  it('the wheel stops following and the centre button restores it', () => {
    render();
    expect(host.querySelector('.dom-center')).toBeNull();
    act(() => host.querySelector('.dom-rows')!.dispatchEvent(new WheelEvent('wheel', { bubbles: true })));
    const c = host.querySelector('.dom-center') as HTMLElement;
    expect(c.textContent).toBe('Center · 5000.00');
    act(() => c.click());
    expect(host.querySelector('.dom-center')).toBeNull();
  });

  it('a new book at the same price leaves the scroll position alone, a new price centres it', () => {
    render();
    const rows = host.querySelector('.dom-rows') as HTMLElement;
    const reads = vi.spyOn(rows, 'scrollTop', 'get');
    const sizes = (last: number, k: number): BookSnapshot => ({
      ...demoBook(last),
      bids: [1, 2, 3].map((i) => ({ price: last - 0.25 * i, size: k * i })),
    });
    for (const k of [11, 12, 13]) act(() => root.render(<DomLadder instrument={ES} book={sizes(5000, k)} qty={1} />));
    expect(reads).not.toHaveBeenCalled();
    expect(cell('bid', '4999.75').querySelector('.sz')?.textContent).toBe('13');
    act(() => orderRouter.mark('ES', 5001));
    act(() => root.render(<DomLadder instrument={ES} book={sizes(5001, 13)} qty={1} />));
    flush();
    expect(reads).toHaveBeenCalled();
    expect(host.querySelector('.dom-row.mark .dom-price')?.textContent).toBe('5001.00');
  });

  it('marks the mark row and renders a window of rows, not all 2,001', () => {
    render();
    expect(host.querySelector('.dom-row.mark .dom-price')?.textContent).toBe('5000.00');
    const n = host.querySelectorAll('.dom-row').length;
    expect(n).toBeGreaterThan(30);
    expect(n).toBeLessThan(100);
    expect(cell('bid', '4999.75').querySelector('.sz')?.textContent).toBe('10');
  });

  it('shows the position and cycles its profit unit, storing it', () => {
    paperAccounts.trade('ES', 'buy', 2, 5000);
    orderRouter.mark('ES', 5001.25);
    render();
    expect(host.querySelector('.dom-pos')?.textContent).toBe('LONG 2');
    const pnl = () => host.querySelector('.dom-pnl') as HTMLElement;
    expect(pnl().textContent).toBe('+$125');
    for (const [want, stored] of [
      ['+$125open', 'open'],
      ['+2.50 pts', 'pts'],
      ['+10 ticks', 'ticks'],
    ]) {
      act(() => pnl().click());
      expect(pnl().textContent).toBe(want);
      expect(localStorage.getItem('lodestone.dom.pnlmode')).toBe(stored);
    }
  });

  it('values a broker position at the price the ticket uses, not the book mid', () => {
    setSettingsReader(() => ({ paperFees: false, activeBroker: 'rithmic' }));
    const broker: Partial<BrokerAdapter> = {
      name: 'rithmic',
      label: 'Rithmic',
      position: (s) => (s === 'ES' ? { qty: 2, avg: 5000 } : { ...FLAT }),
      pendingFor: () => [],
    };
    setAdapters([broker as BrokerAdapter]);
    orderRouter.mark('ES', 5009.5);
    // The book's mid sits between two ticks; the last trade is what the ticket values at.
    act(() => root.render(<DomLadder instrument={ES} book={demoBook(5009.375)} qty={1} />));
    expect(host.querySelector('.dom-pos')?.textContent).toBe('LONG 2');
    expect(host.querySelector('.dom-pnl')?.textContent).toBe('+$950');
  });

  it('marks a broker position stale while its position feed is down', () => {
    setSettingsReader(() => ({ paperFees: false, activeBroker: 'rithmic' }));
    let stale = true;
    const broker: Partial<BrokerAdapter> = {
      name: 'rithmic',
      label: 'Rithmic',
      position: () => ({ qty: 2, avg: 5000, ...(stale && { stale: true }) }),
      pendingFor: () => [],
    };
    setAdapters([broker as BrokerAdapter]);
    render();
    expect(host.querySelector('.dom-stale')?.textContent).toBe('position stale');
    expect(host.querySelector('.dom-pos')?.textContent).toBe('LONG 2');
    stale = false;
    render();
    expect(host.querySelector('.dom-stale')).toBeNull();
  });
});
