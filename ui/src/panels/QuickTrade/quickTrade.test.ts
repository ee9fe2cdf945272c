import { describe, expect, it } from 'vitest';
import type { Instrument } from '../../market/instruments';
import type { WorkingOrder } from '../../trading/orders';
import { cancelAllTargets, chipDollars, coinName, qtyForDollars, sidePrices, stepQty } from './quickTrade';

const inst = (symbol: string, dbSymbol: string): Instrument => ({
  symbol,
  name: symbol,
  dbSymbol,
  group: 'x',
  tick: 1,
  pv: 1,
});

describe('quick trade', () => {
  it.each([
    [1000, 60000, 0.0001, 0.0166],
    [1, 60000, 0.0001, 0.0001],
    [10000, 250, 1, 40],
    [0, 60000, 0.0001, undefined],
    [1000, 0, 0.0001, undefined],
  ])('%s dollars at %s, step %s → %s', (d, mark, step, want) => expect(qtyForDollars(d, mark, step)).toBe(want));

  it('chips size to a share of the paper equity', () => {
    expect(CHIP_CASES.map(([pct, eq]) => qtyForDollars(chipDollars(pct, eq), 60000, 0.0001))).toEqual([
      0.0166, 0.0416, 0.0833,
    ]);
    expect(chipDollars(25, 100000)).toBe(25000);
  });

  it.each([
    ['PF_XBTUSD', 'kraken:PF_XBTUSD', 'BTC'],
    ['PF_ETHUSD', 'kraken:PF_ETHUSD', 'ETH'],
    ['ETH/USD', 'tt:ETH/USD', 'ETH'],
    ['SOLUSDT', 'crypto:SOLUSDT', 'SOL'],
    ['BTC-USD', 'crypto:BTC-USD', 'BTC'],
    ['usdc', 'crypto:USDC', 'USDC'],
    ['ES', 'ES.v.0', undefined],
    ['AAPL', 'stock:AAPL', undefined],
  ])('coin of %s (%s) → %s', (symbol, db, want) => expect(coinName(inst(symbol, db))).toBe(want));

  it('falls back to the symbol when the cut leaves nothing', () => {
    expect(coinName(inst('usdt', 'crypto:USDT'))).toBe('USDT');
  });

  it('trades at a fresh quote, else at mark ∓ tick', () => {
    const now = 1_000_000;
    expect(sidePrices({ bid: 99.5, ask: 100.5, at: now - 1000 }, now, 100, 0.25)).toEqual({ bid: 99.5, ask: 100.5 });
    expect(sidePrices({ bid: 99.5, ask: 100.5, at: now - 16000 }, now, 100, 0.25)).toEqual({ bid: 99.75, ask: 100.25 });
    expect(sidePrices(undefined, now, 100, 0.25)).toEqual({ bid: 99.75, ask: 100.25 });
  });

  it.each([
    // A book mid between two ticks: the two ticks around it, never mid ∓ tick.
    ['mid of 5000.00 / 5000.25', undefined, 5000.125, 0.25, 5000, 5000.25],
    ['a mark off the grid', undefined, 5000.2, 0.25, 5000, 5000.25],
    ['a cent mark with float noise', undefined, 100.01, 0.01, 100, 100.02],
    ['a quote with float noise', { bid: 4999.999999999, ask: 5000.250000001 }, 5000.125, 0.25, 5000, 5000.25],
    ['a bitcoin mark', undefined, 60123.45, 0.01, 60123.44, 60123.46],
    ['a quote between ticks, taken outward', { bid: 60123.456, ask: 60123.461 }, 60123.45, 0.01, 60123.45, 60123.47],
  ])('stays on the tick grid: %s', (_label, quote, mark, tick, bid, ask) => {
    expect(sidePrices(quote, 1_000_000, mark, tick)).toEqual({ bid, ask });
  });

  it('steps the quantity, never below one step', () => {
    expect(stepQty(0.0003, 0.0001, 1)).toBe(0.0004);
    expect(stepQty(0.0001, 0.0001, -1)).toBe(0.0001);
    expect(stepQty(3, 1, -1)).toBe(2);
  });

  it('"Cancel all" only for two entry orders, never legs', () => {
    const o = (id: string, oco?: string): WorkingOrder => ({
      id,
      accountId: 'a',
      symbol: 'ES',
      side: 'buy',
      qty: 1,
      price: 1,
      kind: 'limit',
      ...(oco ? { oco } : {}),
    });
    const flat = { qty: 0, avg: 0 };
    expect(cancelAllTargets([o('a')], flat)).toEqual([]);
    expect(cancelAllTargets([o('a'), o('tp', 'g'), o('sl', 'g')], flat)).toEqual([]);
    expect(cancelAllTargets([o('a'), o('b'), o('tp', 'g')], flat)).toEqual(['a', 'b']);
  });

  // A broker's orders carry no leg mark: on the exit side of the position, the stops nearest
  // the market and the targets nearest it, each up to the position's size in total, are
  // its stop and target; the rest are entries. Mark 5000.
  type Row = [string, 'buy' | 'sell', number, 'limit' | 'stop' | 'market', number];
  it.each<[string, number, Row[], string[]]>([
    [
      'long 2: the sell stop and sell limit of 2 stay, a sell of 3 and the buys go',
      2,
      [
        ['sl', 'sell', 2, 'stop', 4990],
        ['tp', 'sell', 2, 'limit', 5020],
        ['rev', 'sell', 3, 'limit', 5010],
        ['b1', 'buy', 1, 'limit', 4980],
        ['b2', 'buy', 2, 'stop', 5030],
      ],
      ['rev', 'b1', 'b2'],
    ],
    [
      'long 2 with three sell limits of 2: the nearest stays, the other two go',
      2,
      [
        ['t3', 'sell', 2, 'limit', 5030],
        ['t1', 'sell', 2, 'limit', 5010],
        ['t2', 'sell', 2, 'limit', 5020],
      ],
      ['t3', 't2'],
    ],
    [
      'short 3: buy targets of 1 and 2 stay, a third and the sells go',
      -3,
      [
        ['x1', 'buy', 1, 'limit', 4990],
        ['x2', 'buy', 2, 'limit', 4980],
        ['x3', 'buy', 1, 'limit', 4970],
        ['s1', 'sell', 1, 'limit', 5010],
        ['s2', 'sell', 2, 'stop', 4990],
      ],
      ['x3', 's1', 's2'],
    ],
    [
      'long 2 with only its stop, target and one entry: nothing to offer',
      2,
      [
        ['sl', 'sell', 2, 'stop', 4990],
        ['tp', 'sell', 1, 'limit', 5020],
        ['b1', 'buy', 1, 'limit', 4980],
      ],
      [],
    ],
    [
      'a market exit on its way is neither kept as an exit nor cancelled as an entry',
      2,
      [
        ['fl', 'sell', 2, 'market', 0],
        ['t1', 'sell', 2, 'limit', 5010],
        ['t2', 'sell', 2, 'limit', 5020],
        ['b1', 'buy', 1, 'limit', 4980],
      ],
      ['t2', 'b1'],
    ],
    [
      'flat: every order is an entry',
      0,
      [
        ['a', 'sell', 2, 'limit', 5010],
        ['b', 'buy', 2, 'limit', 4990],
      ],
      ['a', 'b'],
    ],
  ])('%s', (_n, qty, list, want) => {
    const orders = list.map(([id, side, q, kind, price]): WorkingOrder => ({
      id,
      accountId: 'rithmic',
      symbol: 'ES',
      side,
      qty: q,
      price,
      kind,
    }));
    expect(cancelAllTargets(orders, { qty, avg: 5000 }, 5000)).toEqual(want);
  });
});

const CHIP_CASES: [number, number][] = [
  [10, 10000],
  [25, 10000],
  [50, 10000],
];
