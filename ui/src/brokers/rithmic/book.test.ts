// The ladder's Rithmic book feed: only full snapshots of the receiver's own product.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetRithmicBookForTests, subscribeRithmicBook } from './book';

type H = (e: { event: string; payload: unknown }) => void;
let listeners: Map<string, Set<H>>;

beforeEach(() => {
  listeners = new Map();
  window.__LODE__ = {
    label: 'main',
    invoke: vi.fn(async () => null),
    op: vi.fn(async () => null),
    listen: vi.fn((event: string, h: H) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(h);
      return () => listeners.get(event)!.delete(h);
    }),
    emit: vi.fn(async () => null),
  };
});

afterEach(() => {
  resetRithmicBookForTests();
  delete window.__LODE__;
});

const push = (payload: unknown) => listeners.get('rithmic-book')?.forEach((h) => h({ event: 'rithmic-book', payload }));
const lvl = (price: number) => [{ price, size: 1 }];
const book = (product: string, last: number) => ({ product, last, bids: lvl(last - 1), asks: lvl(last + 1) });

describe('book feed', () => {
  it('ignores a snapshot without asks and keeps the previous one as the last', () => {
    const got = vi.fn();
    subscribeRithmicBook('ES.v.0', got);
    push(book('ES.v.0', 100));
    push({ product: 'ES.v.0', last: 101, bids: lvl(100), asks: [] });
    push({ product: 'ES.v.0', last: 101, bids: [], asks: lvl(102) });
    expect(got.mock.calls).toEqual([[{ last: 100, bids: lvl(99), asks: lvl(101) }]]);
    const late = vi.fn();
    subscribeRithmicBook('ES.v.0', late);
    expect(late.mock.calls).toEqual([[{ last: 100, bids: lvl(99), asks: lvl(101) }]]);
  });

  it("ignores another product's snapshots, and a new receiver gets only its own product's last", () => {
    const es = vi.fn();
    subscribeRithmicBook('ES.v.0', es);
    push(book('NQ.v.0', 18000));
    push(book('ES.v.0', 5000));
    expect(es.mock.calls.map((c) => c[0].last)).toEqual([5000]);
    const nq = vi.fn();
    subscribeRithmicBook('NQ.v.0', nq);
    expect(nq.mock.calls.map((c) => c[0].last)).toEqual([18000]);
    const cl = vi.fn();
    subscribeRithmicBook('CL.v.0', cl);
    expect(cl).not.toHaveBeenCalled();
  });

  it('listens once and stops delivering after the unsubscribe', () => {
    const got = vi.fn();
    const off = subscribeRithmicBook('ES.v.0', got);
    subscribeRithmicBook('NQ.v.0', () => {});
    expect(listeners.get('rithmic-book')?.size).toBe(1);
    off();
    push(book('ES.v.0', 5000));
    expect(got).not.toHaveBeenCalled();
  });

  it('passes the last book on again marked stale when the stream goes down, until a live one', () => {
    const got = vi.fn();
    subscribeRithmicBook('ES.v.0', got);
    push(book('ES.v.0', 5000));
    listeners.get('rithmic-stream')?.forEach((h) => h({ event: 'rithmic-stream', payload: 'up' }));
    expect(got).toHaveBeenCalledTimes(1);
    listeners.get('rithmic-stream')?.forEach((h) => h({ event: 'rithmic-stream', payload: 'down' }));
    expect(got.mock.calls[1][0]).toEqual({ last: 5000, bids: lvl(4999), asks: lvl(5001), stale: true });
    const late = vi.fn();
    subscribeRithmicBook('ES.v.0', late);
    expect(late.mock.calls[0][0].stale).toBe(true);
    push(book('ES.v.0', 5001));
    expect(got.mock.calls[2][0].stale).toBeUndefined();
  });

  it('tells a receiver without a book what the stream says, from its subscription on, until a book comes', () => {
    const stream = (payload: string) =>
      listeners.get('rithmic-stream')?.forEach((h) => h({ event: 'rithmic-stream', payload }));
    const early = vi.fn();
    subscribeRithmicBook('ES.v.0', () => {});
    stream('up');
    // A later receiver hears nothing of a word said before it came: it may be another session's.
    subscribeRithmicBook('CL.v.0', () => {}, early);
    expect(early).not.toHaveBeenCalled();
    stream('down');
    stream('up');
    expect(early.mock.calls).toEqual([[{ venue: 'Rithmic', stream: 'down' }], [{ venue: 'Rithmic', stream: 'up' }]]);
    // Once its book came, the book speaks for itself; another product's book changes nothing.
    const es = vi.fn();
    subscribeRithmicBook('ES.v.0', () => {}, es);
    push(book('NQ.v.0', 18000));
    stream('up');
    push(book('ES.v.0', 5000));
    stream('down');
    expect(es.mock.calls).toEqual([[{ venue: 'Rithmic', stream: 'up' }]]);
  });
});
