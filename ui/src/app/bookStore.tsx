// The focused instrument's order book, held outside the workspace's React state: the chart
// offers a synthetic book on every price move and a venue sends its own, and only the
// ladder and the quick-trade box show it, so only they re-render, never the whole shell.
import { type ReactNode, useCallback, useSyncExternalStore } from 'react';
import type { BookGap } from '../market/bookFeeds';
import type { BookSnapshot } from '../market/instruments';
import { inLiveFrame, type LiveLane } from '../settings/liveFrame';

export interface BookStore {
  get(): BookSnapshot | null;
  /** A venue's book (or null when the instrument changes): always taken. */
  set(book: BookSnapshot | null): void;
  /** The chart's book: synthetic sizes never replace a venue book, live or stale. */
  offer(book: BookSnapshot): void;
  /** Why the venue sent no book (null when nothing is known); a book, once here, outranks it. */
  gap(): BookGap | null;
  setGap(gap: BookGap | null): void;
  subscribe(listener: () => void): () => void;
}

export function createBookStore(): BookStore {
  let cur: BookSnapshot | null = null;
  let gap: BookGap | null = null;
  const listeners = new Set<() => void>();
  const tell = () => {
    for (const l of [...listeners]) l();
  };
  const set = (b: BookSnapshot | null) => {
    if (b === cur) return;
    cur = b;
    // A new instrument (null) starts knowing nothing of why its venue is silent.
    if (b === null) gap = null;
    tell();
  };
  return {
    get: () => cur,
    set,
    gap: () => gap,
    setGap(g) {
      if (g?.venue === gap?.venue && g?.stream === gap?.stream) return;
      gap = g;
      tell();
    },
    // The chart offers a book at every price it applies; one drawn around the same price is
    // the same book, and redraws nothing.
    offer: (b) => set(b.synthetic && cur && (!cur.synthetic || sameBook(cur, b)) ? cur : b),
    subscribe(l) {
      listeners.add(l);
      return () => {
        listeners.delete(l);
      };
    },
  };
}

const sameLevels = (a: BookSnapshot['bids'], b: BookSnapshot['bids']) =>
  a.length === b.length && a.every((l, i) => l.price === b[i].price && l.size === b[i].size);

/** Whether two books show the same: prices, sizes, last and every mark on them. */
export function sameBook(a: BookSnapshot, b: BookSnapshot): boolean {
  return (
    a.last === b.last &&
    a.stale === b.stale &&
    a.synthetic === b.synthetic &&
    a.demoPrice === b.demoPrice &&
    sameLevels(a.bids, b.bids) &&
    sameLevels(a.asks, b.asks)
  );
}

export function useBook(store: BookStore): BookSnapshot | null {
  return useSyncExternalStore(store.subscribe, store.get);
}

/**
 * Renders `children` with the store's book and gap; only this subtree follows the book. Given
 * a lane, it follows the book in the live frame of the part of the window it draws in.
 */
export function BookFed({
  store,
  lane,
  children,
}: {
  store: BookStore;
  lane?: LiveLane;
  children: (book: BookSnapshot | null, gap: BookGap | null) => ReactNode;
}) {
  const subscribe = useCallback(
    (l: () => void) => (lane ? store.subscribe(() => inLiveFrame(l, lane)) : store.subscribe(l)),
    [store, lane],
  );
  const book = useSyncExternalStore(subscribe, store.get);
  const gap = useSyncExternalStore(subscribe, store.gap);
  return <>{children(book, gap)}</>;
}
