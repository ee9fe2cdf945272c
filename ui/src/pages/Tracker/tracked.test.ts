import { beforeEach, describe, expect, it } from 'vitest';
import {
  addHolding,
  canAdd,
  livePriceKey,
  liveRows,
  newAccount,
  priceKeys,
  readTracked,
  removeHolding,
  totals,
  TRACKED_KEY,
  trackedRows,
  unrealized,
  unrealizedPct,
  writeTracked,
  type Row,
  type TrackedAccount,
} from './tracked';

beforeEach(() => localStorage.clear());

const acct = (holdings: TrackedAccount['holdings'] = []): TrackedAccount => ({
  id: 'trk-1',
  name: 'Webull',
  snapshotAt: 1,
  holdings,
});

describe('merging a typed-in holding', () => {
  it.each([
    ['10 at 100 + 10 at 110', 10, 100, 10, 110, [{ symbol: 'AAPL', qty: 20, avg: 105 }]],
    ['+10 at 100, −10 at 110 closes the position', 10, 100, -10, 110, []],
    ['+10 at 100, −5 at 110 keeps the weighted formula', 10, 100, -5, 110, [{ symbol: 'AAPL', qty: 5, avg: 90 }]],
    ['−5 at 50 + −5 at 60', -5, 50, -5, 60, [{ symbol: 'AAPL', qty: -10, avg: 55 }]],
  ])('%s', (_n, q1, a1, q2, a2, want) => {
    const one = addHolding(acct(), ' aapl ', q1, a1, 5);
    const two = addHolding(one, 'AAPL', q2, a2, 9);
    expect(two.holdings).toEqual(want);
    expect(two.snapshotAt).toBe(9);
  });
  it('appends a new symbol; removing drops it and keeps the snapshot time', () => {
    const a = addHolding(addHolding(acct(), 'ES', 1, 5000, 2), 'AAPL', 3, 10, 3);
    expect(a.holdings.map((h) => h.symbol)).toEqual(['ES', 'AAPL']);
    expect(removeHolding(a, 'ES')).toEqual({ ...a, holdings: [{ symbol: 'AAPL', qty: 3, avg: 10 }] });
  });
  it.each([
    ['AAPL', '10', '100', true],
    ['  ', '10', '100', false],
    ['AAPL', '0', '100', false],
    ['AAPL', '', '100', false],
    ['AAPL', 'x', '100', false],
    ['AAPL', '-5', '100', true],
    ['AAPL', '5', '0', false],
    ['AAPL', '5', '-1', false],
    ['AAPL', '5', 'Infinity', false],
  ])('add enabled for %j %j %j: %s', (s, q, a, ok) => {
    expect(canAdd(s, q, a)).toBe(ok);
  });
  it('a new account has a trk- id, the trimmed name and no holdings', () => {
    expect(newAccount('  IRA ', 36 ** 3)).toEqual({ id: 'trk-1000', name: 'IRA', snapshotAt: 36 ** 3, holdings: [] });
  });
});

describe('price keys', () => {
  it.each([
    [{ symbol: 'ESM6', qty: 1, avg: 1, dbSymbol: 'ES.v.0' }, 'ES.v.0'],
    [{ symbol: 'ES', qty: 1, avg: 1 }, 'ES.v.0'],
    [{ symbol: 'AAPL', qty: 1, avg: 1 }, 'stock:AAPL'],
    [{ symbol: 'PF_XBTUSD', qty: 1, avg: 1 }, 'kraken:PF_XBTUSD'],
    [{ symbol: 'BTC/USD', qty: 1, avg: 1 }, 'stock:BTC/USD'],
  ])('live %j → %s', (h, key) => {
    expect(livePriceKey(h)).toBe(key);
  });
  it('typed-in holdings are priced as stocks, futures with their point value', () => {
    const seen: string[] = [];
    const rows = trackedRows(acct([{ symbol: 'ES', qty: 2, avg: 5000 }]), (k) => (seen.push(k), 5010));
    expect(seen).toEqual(['stock:ES']);
    expect(rows[0]).toMatchObject({ pv: 50, last: 5010, typed: true, account: 'Webull' });
    expect(unrealized(rows[0])).toBe(1000);
  });
  it('lists every key once, sorted', () => {
    const live = [
      {
        holdings: [
          { symbol: 'AAPL', qty: 1, avg: 1 },
          { symbol: 'ES', qty: 1, avg: 1 },
        ],
      },
    ];
    expect(priceKeys(live, [acct([{ symbol: 'AAPL', qty: 1, avg: 1 }])])).toEqual(['ES.v.0', 'stock:AAPL']);
  });
  it.each([[0], [-1], [NaN], [Infinity], [undefined]])('a registry price of %s is no price', (p) => {
    expect(liveRows('alpaca', 'Alpaca', [{ symbol: 'AAPL', qty: 1, avg: 1 }], () => p)[0].last).toBeUndefined();
  });
});

describe('rows and totals', () => {
  const row = (qty: number, avg: number, last?: number): Row => ({
    key: 'k',
    symbol: 'X',
    qty,
    avg,
    last,
    pv: 1,
    account: 'A',
    typed: true,
  });
  it.each([
    ['long, price up', 10, 100, 110, 100, 0.1],
    ['long, price down', 10, 100, 90, -100, -0.1],
    ['short, price down', -5, 100, 90, 50, 0.1],
    ['short, price up', -5, 100, 110, -50, -0.1],
  ])('%s: result and percent share a sign', (_n, q, a, l, u, p) => {
    expect(unrealized(row(q, a, l))).toBeCloseTo(u);
    expect(unrealizedPct(row(q, a, l))).toBeCloseTo(p);
  });
  it('no percent without a price or at an average of 0', () => {
    expect(unrealizedPct(row(1, 100))).toBeUndefined();
    expect(unrealizedPct(row(1, 0, 5))).toBeUndefined();
  });
  it('totals add the priced rows and count the others', () => {
    expect(totals([row(10, 100, 110), row(-5, 100, 90), row(3, 1)])).toEqual({ value: 650, pnl: 150, unpriced: 1 });
    expect(totals([])).toEqual({ value: 0, pnl: 0, unpriced: 0 });
  });
});

describe('reading stored accounts', () => {
  const good = acct([{ symbol: 'AAPL', qty: 1, avg: 2 }]);
  it('reads what it wrote', () => {
    writeTracked([good]);
    expect(readTracked()).toEqual([good]);
    expect(localStorage.getItem(`${TRACKED_KEY}.corrupt`)).toBeNull();
  });
  it.each(['{not json', '{"a":1}', 'null', '42'])('keeps %j aside and reads none', (text) => {
    localStorage.setItem(TRACKED_KEY, text);
    expect(readTracked()).toEqual([]);
    expect(localStorage.getItem(`${TRACKED_KEY}.corrupt`)).toBe(text);
  });
  it('drops bad elements, keeps the good ones, and keeps the stored text aside', () => {
    const bad = [
      good,
      { ...good, id: 7 },
      { ...good, name: null },
      { ...good, snapshotAt: '1' },
      { ...good, holdings: [{ symbol: 'X', qty: 1, avg: null }] },
      { ...good, holdings: [{ symbol: 'X', qty: '1', avg: 1 }] },
      { ...good, holdings: {} },
      'text',
      null,
    ];
    const text = JSON.stringify(bad);
    localStorage.setItem(TRACKED_KEY, text);
    expect(readTracked()).toEqual([good]);
    expect(localStorage.getItem(`${TRACKED_KEY}.corrupt`)).toBe(text);
  });
  it('absent reads as none', () => {
    expect(readTracked()).toEqual([]);
  });
});
