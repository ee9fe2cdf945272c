// For tests of views that show last prices of several instruments (watchlist rows, ticker
// items): one live frame that priced one symbol must draw that symbol's row alone.
import { act, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetLiveFrames } from '../settings/liveFrame';
import { findInstrument, type Instrument } from './instruments';
import { lastPrices } from './lastPrice';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** MES, CL and GC, in this order. */
export const WATCHED = ['MES', 'CL', 'GC'].map((s) => findInstrument(s) as Instrument);

/**
 * A fresh page for a live price view, in the describe block that calls it: fake timers, no
 * prices, no live frame drawn, and a host element with a root to render into.
 */
export function livePriceHost(): { readonly host: HTMLDivElement; readonly root: Root } {
  const page = {} as { host: HTMLDivElement; root: Root };
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    lastPrices.reset();
    resetLiveFrames();
    page.host = document.createElement('div');
    document.body.appendChild(page.host);
    page.root = createRoot(page.host);
  });
  afterEach(() => {
    act(() => page.root.unmount());
    page.host.remove();
    lastPrices.reset();
    resetLiveFrames();
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });
  return page;
}

/**
 * Declares the test for `view` (drawn anew on every render, as a parent hands it over), whose
 * shown last price of a symbol `lastOf` reads from the host.
 */
export function describeLivePriceView(
  name: string,
  view: () => ReactElement,
  lastOf: (host: HTMLElement, symbol: string) => string | null | undefined,
): void {
  describe(`${name} in a live frame`, () => {
    const page = livePriceHost();

    it('draws again only the symbol whose price changed, with its new price', () => {
      const { host, root } = page;
      for (const i of WATCHED) lastPrices.set(i.dbSymbol, 100);
      act(() => root.render(view()));
      act(() => vi.advanceTimersByTime(1000));
      // Each drawn row or item asks for its own change once per draw.
      const drawn = vi.spyOn(lastPrices, 'changePercent');
      act(() => {
        lastPrices.set('CL.v.0', 101.25);
        lastPrices.set('CL.v.0', 101.5);
      });
      act(() => vi.advanceTimersByTime(250));
      expect(new Set(drawn.mock.calls.map((c) => c[0]))).toEqual(new Set(['CL.v.0']));
      expect(lastOf(host, 'CL')).toBe('101.50');
      expect(lastOf(host, 'MES')).toBe('100.00');
    });
  });
}
