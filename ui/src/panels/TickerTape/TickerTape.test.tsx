import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findInstrument, type Instrument } from '../../market/instruments';
import { lastPrices } from '../../market/lastPrice';
import { resetLiveFrames } from '../../settings/liveFrame';
import TickerTape from './TickerTape';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const WATCHED = ['MES', 'CL', 'GC'].map((s) => findInstrument(s) as Instrument);
let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  lastPrices.reset();
  resetLiveFrames();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  lastPrices.reset();
  resetLiveFrames();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A new picker on every draw, as a parent may hand over.
const view = () => <TickerTape instruments={WATCHED} onPick={() => {}} />;
const lastOf = (sym: string) =>
  [...host.querySelectorAll('.tt-item')]
    .find((b) => b.querySelector('.tt-sym')?.textContent === sym)
    ?.querySelector('.tt-last')?.textContent;

describe('ticker tape in a live frame', () => {
  it('draws again only the symbol whose price changed, with its new price', () => {
    for (const i of WATCHED) lastPrices.set(i.dbSymbol, 100);
    act(() => root.render(view()));
    act(() => vi.advanceTimersByTime(1000));
    // Each drawn item asks for its own change once per draw.
    const drawn = vi.spyOn(lastPrices, 'changePercent');
    act(() => {
      lastPrices.set('CL.v.0', 101.25);
      lastPrices.set('CL.v.0', 101.5);
    });
    act(() => vi.advanceTimersByTime(250));
    const keys = drawn.mock.calls.map((c) => c[0]);
    expect(new Set(keys)).toEqual(new Set(['CL.v.0']));
    expect(lastOf('CL')).toBe('101.50');
    expect(lastOf('MES')).toBe('100.00');
  });
});
