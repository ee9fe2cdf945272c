import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { lastPrices } from '../../market/lastPrice';
import { WATCHED, describeLivePriceView, livePriceHost } from '../../market/priceViewHarness';
import TickerTape from './TickerTape';

const lastOf = (host: HTMLElement, sym: string, copy = '') =>
  host.querySelector(`.tt-item[data-tt="${copy}${sym}"] .tt-last`)?.textContent;

// A new picker on every draw, as the shell may hand over.
describeLivePriceView('ticker tape', () => <TickerTape instruments={WATCHED} onPick={() => {}} />, lastOf);

// An observer the test tells which items are in sight.
class SightObserver {
  static last: SightObserver | null = null;
  readonly seen: Element[] = [];
  constructor(readonly tell: (entries: Array<{ target: Element; isIntersecting: boolean }>) => void) {
    SightObserver.last = this;
  }
  observe(el: Element) {
    this.seen.push(el);
  }
  disconnect() {}
  /** Puts the items named in `inSight` in sight and every other out of it. */
  show(...inSight: string[]) {
    this.tell(
      this.seen.map((target) => ({
        target,
        isIntersecting: inSight.includes((target as HTMLElement).dataset.tt ?? ''),
      })),
    );
  }
}

describe('ticker tape items out of sight', () => {
  const page = livePriceHost();
  beforeEach(() => vi.stubGlobal('IntersectionObserver', SightObserver));

  it('keep their price while away and show the latest when they come into sight', () => {
    const { host, root } = page;
    for (const i of WATCHED) lastPrices.set(i.dbSymbol, 100);
    act(() => root.render(<TickerTape instruments={WATCHED} onPick={() => {}} />));
    act(() => SightObserver.last?.show('MES'));
    act(() => {
      lastPrices.set('MES.v.0', 100.25);
      lastPrices.set('CL.v.0', 101.5);
    });
    act(() => vi.advanceTimersByTime(250));
    expect(lastOf(host, 'MES')).toBe('100.25');
    expect(lastOf(host, 'CL')).toBe('100.00');
    expect(host.querySelector('.tt-item[data-tt="CL"] .tt-pct')?.textContent).toBe(
      host.querySelector('.tt-item[data-tt="GC"] .tt-pct')?.textContent,
    );

    act(() => SightObserver.last?.show('MES', 'CL'));
    expect(lastOf(host, 'CL')).toBe('101.50');
    act(() => {
      lastPrices.set('CL.v.0', 101.75);
    });
    act(() => vi.advanceTimersByTime(250));
    expect(lastOf(host, 'CL')).toBe('101.75');
  });
});
