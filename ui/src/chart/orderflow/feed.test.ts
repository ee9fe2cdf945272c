import { afterEach, describe, expect, it } from 'vitest';
import {
  RITHMIC_SOURCE,
  TASTY_SOURCE,
  DATABENTO_SOURCE,
  ALPACA_SOURCE,
  type StreamSource,
} from '../../market/instruments';
import { setKrakenFlowSource } from '../../market/krakenFlow';
import { openFlowFeed, streamClassifier, type FlowQuote, type FlowTrade } from './feed';

afterEach(() => setKrakenFlowSource(null));

type Step = ['q', number, number] | ['t', number, 'buy' | 'sell' | null];

describe('trade classification from the quote midpoint', () => {
  const cases: Array<{ name: string; steps: Step[]; sides: Array<'buy' | 'sell'> }> = [
    { name: 'no side before any quote is dropped', steps: [['t', 100.25, null]], sides: [] },
    {
      name: 'at the midpoint is a buy',
      steps: [
        ['q', 100, 100.5],
        ['t', 100.25, null],
      ],
      sides: ['buy'],
    },
    {
      name: 'below the midpoint is a sell',
      steps: [
        ['q', 100, 100.5],
        ['t', 100.2, null],
      ],
      sides: ['sell'],
    },
    {
      name: 'the event side wins',
      steps: [
        ['q', 100, 100.5],
        ['t', 100.4, 'sell'],
      ],
      sides: ['sell'],
    },
    { name: 'a side is kept without a quote', steps: [['t', 100.4, 'buy']], sides: ['buy'] },
    {
      name: 'a crossed quote is ignored',
      steps: [
        ['q', 100.5, 100],
        ['t', 100.25, null],
      ],
      sides: [],
    },
    {
      name: 'a zero bid is ignored',
      steps: [
        ['q', 0, 100.5],
        ['t', 100.25, null],
      ],
      sides: [],
    },
    {
      name: 'a bad quote keeps the last good one',
      steps: [
        ['q', 100, 100.5],
        ['q', 101, 101],
        ['t', 100.2, null],
      ],
      sides: ['sell'],
    },
  ];
  it.each(cases)('$name', ({ steps, sides }) => {
    const trades: FlowTrade[] = [];
    const c = streamClassifier('ES.v.0', { trade: (t) => trades.push(t) });
    for (const s of steps) {
      if (s[0] === 'q') c.quote({ symbol: 'ES.v.0', bid: s[1], ask: s[2], bidSize: 5, askSize: 7 });
      else c.trade({ symbol: 'ES.v.0', price: s[1], size: 2, time: 1_700_000_000, side: s[2] });
    }
    expect(trades.map((t) => t.side)).toEqual(sides);
  });

  it('passes size as qty and seconds as milliseconds', () => {
    const trades: FlowTrade[] = [];
    const c = streamClassifier('ES.v.0', { trade: (t) => trades.push(t) });
    c.trade({ symbol: 'ES.v.0', price: 5000, size: 3, time: 1_700_000_000, side: 'buy' });
    expect(trades).toEqual([{ price: 5000, qty: 3, side: 'buy', time: 1_700_000_000_000 }]);
  });

  it.each([
    ['another symbol', { symbol: 'NQ.v.0', price: 1, size: 1, time: 1, side: 'buy' }],
    ['a price of zero', { symbol: 'ES.v.0', price: 0, size: 1, time: 1, side: 'buy' }],
    ['a size that is not finite', { symbol: 'ES.v.0', price: 1, size: Infinity, time: 1, side: 'buy' }],
    ['a price given as text', { symbol: 'ES.v.0', price: '1', size: 1, time: 1, side: 'buy' }],
    ['no payload', null],
  ])('drops %s', (_n, payload) => {
    const trades: FlowTrade[] = [];
    streamClassifier('ES.v.0', { trade: (t) => trades.push(t) }).trade(payload);
    expect(trades).toEqual([]);
  });
});

function fakeEvents() {
  const handlers = new Map<string, Set<(e: { payload: unknown }) => void>>();
  return {
    handlers,
    listen: (event: string, h: (e: { payload: unknown }) => void) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(h);
      return () => handlers.get(event)!.delete(h);
    },
    push: (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h({ payload })),
    count: () => [...handlers.values()].reduce((n, s) => n + s.size, 0),
  };
}

describe('the feed by source', () => {
  it.each([
    [RITHMIC_SOURCE, 2],
    [TASTY_SOURCE, 2],
    [DATABENTO_SOURCE, 0],
    [ALPACA_SOURCE, 0],
  ] as Array<[StreamSource, number]>)('%o subscribes %i events', async (src, n) => {
    const ev = fakeEvents();
    const stop = openFlowFeed('ES.v.0', { trade: () => {} }, { choose: async () => src, listen: ev.listen });
    await new Promise((r) => setTimeout(r, 0));
    expect(ev.count()).toBe(n);
    if (n) expect([...ev.handlers.keys()].sort()).toEqual([`${src.source}-quote`, `${src.source}-trade`]);
    stop();
    expect(ev.count()).toBe(0);
  });

  it('a subscription that completes after the stop is released at once', async () => {
    const ev = fakeEvents();
    let answer: (s: StreamSource) => void = () => {};
    const stop = openFlowFeed(
      'ES.v.0',
      { trade: () => {} },
      { choose: () => new Promise((r) => (answer = r)), listen: ev.listen },
    );
    stop();
    answer(RITHMIC_SOURCE);
    await new Promise((r) => setTimeout(r, 0));
    expect(ev.count()).toBe(0);
  });

  it('Kraken products take trades and quotes from the Kraken book module', () => {
    let tradeProduct = '';
    let pushTrade: (t: FlowTrade) => void = () => {};
    let pushBook: (b: {
      last: number;
      bids: Array<{ price: number; size: number }>;
      asks: Array<{ price: number; size: number }>;
    }) => void = () => {};
    let released = 0;
    const ensured: string[] = [];
    let running = 'ETH/USD';
    setKrakenFlowSource({
      trades: (p, h) => {
        tradeProduct = p;
        pushTrade = h;
        return () => released++;
      },
      book: (l) => {
        pushBook = l;
        return () => released++;
      },
      heat: () => () => {},
      history: async () => [],
      product: () => running,
      ensure: (p) => {
        ensured.push(p);
        return () => released++;
      },
    });
    const trades: FlowTrade[] = [];
    const quotes: FlowQuote[] = [];
    const stop = openFlowFeed('tt:BTC/USD', { trade: (t) => trades.push(t), quote: (q) => quotes.push(q) });
    expect(tradeProduct).toBe('BTC/USD');
    pushTrade({ price: 60000, qty: 0.5, side: 'sell', time: 5 });
    // A book of another product (still running for a focus elsewhere) gives no quote.
    pushBook({ last: 1, bids: [{ price: 1, size: 1 }], asks: [{ price: 2, size: 1 }] });
    running = 'BTC/USD';
    pushBook({ last: 1, bids: [], asks: [{ price: 2, size: 1 }] });
    pushBook({ last: 1, bids: [{ price: 59999, size: 3 }], asks: [{ price: 60001, size: 4 }] });
    expect(trades).toEqual([{ price: 60000, qty: 0.5, side: 'sell', time: 5 }]);
    expect(quotes).toEqual([{ bid: 59999, ask: 60001, bidSize: 3, askSize: 4 }]);
    expect(ensured).toEqual(['BTC/USD']);
    stop();
    expect(released).toBe(3);
  });
});
