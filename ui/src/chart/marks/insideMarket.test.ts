import { describe, expect, it } from 'vitest';
import type { Chart } from 'klinecharts';
import type { BookSnapshot } from '../../market/instruments';
import type { KrakenFlowSource } from '../../market/krakenFlow';
import { bookQuote, followQuotes, INSIDE_GROUP, InsideMarketLines, quoteFor, type Quote } from './useInsideMarket';

describe('quoteFor', () => {
  it.each([
    [
      { symbol: 'CL.v.0', bid: 71.2, ask: 71.25, bidSize: 3, askSize: 4 },
      { bid: 71.2, ask: 71.25 },
    ],
    [{ symbol: 'ES.v.0', bid: 71.2, ask: 71.25 }, null],
    [{ symbol: 'CL.v.0', bid: 0, ask: 71.25 }, null],
    [{ symbol: 'CL.v.0', bid: 71.25, ask: 71.25 }, null],
    [{ symbol: 'CL.v.0', bid: '71.2', ask: 71.25 }, null],
    [{ symbol: 'CL.v.0', bid: 71.2, ask: Infinity }, null],
    [null, null],
    ['CL.v.0', null],
  ])('%j → %j', (payload, want) => {
    expect(quoteFor(payload, 'CL.v.0')).toEqual(want);
  });
});

function fakeChart() {
  const overlays = new Map<string, { groupId: string; value: number }>();
  let n = 0;
  const chart = {
    createOverlay: (o: { groupId: string; points: Array<{ value: number }> }) => {
      const id = `o${++n}`;
      overlays.set(id, { groupId: o.groupId, value: o.points[0].value });
      return id;
    },
    overrideOverlay: (o: { id: string; points: Array<{ value: number }> }) => {
      const cur = overlays.get(o.id);
      if (cur) cur.value = o.points[0].value;
    },
    removeOverlay: (f: { groupId: string }) => {
      for (const [id, o] of overlays) if (o.groupId === f.groupId) overlays.delete(id);
    },
  } as unknown as Chart;
  return { chart, values: () => [...overlays.values()].map((o) => o.value), created: () => n };
}

describe('InsideMarketLines', () => {
  it('shows both lines only above 1.5 ticks, moves them in place and brings them back', () => {
    const { chart, values, created } = fakeChart();
    const lines = new InsideMarketLines();
    const steps: Array<[number, number, number[]]> = [
      [100, 100.5, [100, 100.5]],
      [100.25, 100.75, [100.25, 100.75]],
      [100.25, 100.625, []],
      [100.25, 100.5, []],
      [100, 101, [100, 101]],
    ];
    for (const [bid, ask, want] of steps) {
      lines.update(chart, { bid, ask }, 0.25, 60_000);
      expect(values()).toEqual(want);
    }
    // Created twice: once at first, once after the tight spread removed them.
    expect(created()).toBe(4);
    lines.clear(chart);
    expect(values()).toEqual([]);
    expect(INSIDE_GROUP).toBe('insideMarket');
  });
});

describe('bookQuote', () => {
  const book = (bids: number[], asks: number[]): BookSnapshot => ({
    last: 0,
    bids: bids.map((price) => ({ price, size: 1 })),
    asks: asks.map((price) => ({ price, size: 1 })),
  });
  it.each<[string, BookSnapshot, Quote | null]>([
    ['the best levels', book([60_000, 59_999], [60_002, 60_003]), { bid: 60_000, ask: 60_002 }],
    ['no asks', book([60_000], []), null],
    ['no bids', book([], [60_002]), null],
    ['a crossed book', book([60_002], [60_000]), null],
  ])('%s', (_what, b, want) => {
    expect(bookQuote(b)).toEqual(want);
  });
});

describe('followQuotes', () => {
  function fakeKraken(running: string | null) {
    const listeners = new Set<(b: BookSnapshot) => void>();
    const log: string[] = [];
    const source = {
      product: () => running,
      ensure: (p: string) => {
        log.push(`ensure ${p}`);
        return () => log.push(`release ${p}`);
      },
      book: (l: (b: BookSnapshot) => void) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    } as unknown as KrakenFlowSource;
    const push = (bid: number, ask: number) => {
      for (const l of listeners) l({ last: 0, bids: [{ price: bid, size: 1 }], asks: [{ price: ask, size: 1 }] });
    };
    return { source, log, push, listeners };
  }

  it.each([
    ['kraken:PF_XBTUSD', 'PF_XBTUSD'],
    ['tt:BTC/USD', 'BTC/USD'],
  ])('%s follows the Kraken book of %s and lets it go', (db, product) => {
    const k = fakeKraken(product);
    const got: Quote[] = [];
    const heard: string[] = [];
    const off = followQuotes(db, (q) => got.push(q), {
      kraken: () => k.source,
      listen: ((name: string) => {
        heard.push(name);
        return () => {};
      }) as never,
    });
    k.push(60_000, 60_004);
    expect(got).toEqual([{ bid: 60_000, ask: 60_004 }]);
    expect(heard).toEqual([]);
    off();
    expect(k.listeners.size).toBe(0);
    expect(k.log).toEqual([`ensure ${product}`, `release ${product}`]);
  });

  it('ignores the book of another product and takes tastytrade quotes for the rest', () => {
    const k = fakeKraken('PF_ETHUSD');
    const got: Quote[] = [];
    let handler: ((e: { payload: unknown }) => void) | null = null;
    const deps = {
      kraken: () => k.source,
      listen: ((name: string, h: (e: { payload: unknown }) => void) => {
        if (name === 'tasty-quote') handler = h;
        return () => {};
      }) as never,
    };
    followQuotes('kraken:PF_XBTUSD', (q) => got.push(q), deps);
    k.push(3_000, 3_002);
    expect(got).toEqual([]);

    followQuotes('CL.v.0', (q) => got.push(q), deps);
    expect(handler).not.toBeNull();
    handler!({ payload: { symbol: 'CL.v.0', bid: 71.2, ask: 71.25 } });
    expect(got).toEqual([{ bid: 71.2, ask: 71.25 }]);
  });
});
