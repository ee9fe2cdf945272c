// The focused instrument's book follows every price move without re-rendering the workspace:
// only what shows the book (the ladder, the quick-trade box) renders again.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { renderHook } from '../chart/hookHarness';
import type { BookSnapshot } from '../market/instruments';
import { BookFed, createBookStore } from './bookStore';
import { useWorkspace } from './useWorkspace';

const book = (last: number, synthetic = true): BookSnapshot => ({
  last,
  bids: [{ price: last - 1, size: 5 }],
  asks: [{ price: last + 1, size: 5 }],
  synthetic,
});

afterEach(() => localStorage.clear());

describe('the focused book', () => {
  it('moves with each price while the workspace renders once', () => {
    let renders = 0;
    const ws = renderHook(() => {
      renders++;
      return useWorkspace(false);
    }, null);
    const before = renders;
    let shown: BookSnapshot | null = null;
    let ladderRenders = 0;
    const host = document.createElement('div');
    const root = createRoot(host);
    act(() =>
      root.render(
        createElement(BookFed, {
          store: ws.result.current.books,
          children: (b: BookSnapshot | null) => {
            ladderRenders++;
            shown = b;
            return null;
          },
        }),
      ),
    );
    for (let i = 0; i < 20; i++) act(() => ws.result.current.setBook(book(100 + i)));
    expect(renders).toBe(before);
    expect(ladderRenders).toBe(21);
    expect(shown).toMatchObject({ last: 119 });
    act(() => root.unmount());
    ws.unmount();
  });

  it.each([
    { name: 'a synthetic book never replaces a venue book', first: book(50, false), next: book(60), want: 50 },
    { name: 'a venue book replaces a synthetic one', first: book(50), next: book(60, false), want: 60 },
    { name: 'a synthetic book replaces a synthetic one', first: book(50), next: book(60), want: 60 },
  ])('$name', ({ first, next, want }) => {
    const s = createBookStore();
    s.offer(first);
    s.offer(next);
    expect(s.get()?.last).toBe(want);
  });

  it('tells its views only of a book that shows something new', () => {
    const s = createBookStore();
    let told = 0;
    s.subscribe(() => told++);
    s.offer(book(50));
    // The chart applies a trade at the same price (only the volume moved): the same book again.
    s.offer(book(50));
    expect(told).toBe(1);
    s.offer({ ...book(50), bids: [{ price: 49, size: 6 }] });
    s.offer({ ...book(50), bids: [{ price: 49, size: 6 }], demoPrice: 'demo bars' });
    s.offer(book(51));
    expect(told).toBe(4);
    expect(s.get()?.last).toBe(51);
  });
});
