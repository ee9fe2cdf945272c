// @vitest-environment jsdom
// One account's book: fills at average cost, flips, the ledger cap, money and its stored form.
import { beforeEach, describe, expect, it } from 'vitest';
import type { SettingsBag } from '../paperSettings';
import type { Side } from '../risk';
import { PaperBook } from './book';
import { LEDGER_CAP } from './ledger';
import { DAY1, setUpBrokerHarness } from './testkit';

let settings: SettingsBag = {};
let clock = 0;
beforeEach(() => {
  clock = DAY1;
  settings = { paperFees: false };
});
setUpBrokerHarness(
  () => settings,
  () => clock,
);

type Step = [Side, number, number];
describe('a book: fills and average cost', () => {
  const cases: [string, Step[], { qty: number; avg: number; banked: number; realized: number; ledger: object[] }][] = [
    ['open', [['buy', 2, 100]], { qty: 2, avg: 100, banked: 0, realized: 0, ledger: [] }],
    [
      'add',
      [
        ['buy', 2, 100],
        ['buy', 2, 110],
      ],
      { qty: 4, avg: 105, banked: 0, realized: 0, ledger: [] },
    ],
    [
      'partial close',
      [
        ['buy', 4, 100],
        ['sell', 1, 104],
      ],
      { qty: 3, avg: 100, banked: 4, realized: 4, ledger: [{ qty: 1, points: 4, avg: 100, exit: 104, side: 'long' }] },
    ],
    [
      'flip',
      [
        ['buy', 2, 100],
        ['sell', 5, 110],
      ],
      {
        qty: -3,
        avg: 110,
        banked: 0,
        realized: 20,
        ledger: [{ qty: 2, points: 20, avg: 100, exit: 110, side: 'long' }],
      },
    ],
    [
      'short add and partial cover',
      [
        ['sell', 1, 100],
        ['sell', 1, 90],
        ['buy', 1, 80],
      ],
      { qty: -1, avg: 95, banked: 15, realized: 15, ledger: [{ qty: 1, points: 15, side: 'short' }] },
    ],
    [
      'close to flat',
      [
        ['sell', 3, 50],
        ['buy', 3, 45],
      ],
      { qty: 0, avg: 0, banked: 0, realized: 15, ledger: [{ qty: 3, points: 15, side: 'short' }] },
    ],
    [
      'fractional close leaves no residue',
      [
        ['buy', 0.1, 10],
        ['buy', 0.2, 10],
        ['sell', 0.3, 11],
      ],
      { qty: 0, avg: 0, banked: 0, realized: 0.3, ledger: [{ side: 'long' }] },
    ],
  ];

  it.each(cases)('%s', (_name, steps, want) => {
    const book = new PaperBook(() => clock);
    for (const [side, qty, price] of steps) book.trade('ES', side, qty, price);
    const p = book.position('ES');
    expect(p.qty).toBeCloseTo(want.qty, 12);
    expect(p.avg).toBeCloseTo(want.avg, 12);
    expect(p.banked).toBeCloseTo(want.banked, 12);
    expect(book.realizedBySymbol.get('ES') ?? 0).toBeCloseTo(want.realized, 12);
    expect(book.getLedger()).toMatchObject(want.ledger);
    expect(book.openSymbols()).toEqual(want.qty === 0 ? [] : ['ES']);
    expect(book.realizedOnPosition('ES')).toBeCloseTo(want.banked, 12);
  });

  it('opens a flip with a fresh openedAt, charges fees on the whole fill and marks the fill price', () => {
    settings = {};
    const book = new PaperBook(() => clock);
    book.trade('ES', 'buy', 2, 100);
    clock += 60_000;
    book.trade('ES', 'sell', 5, 110);
    // The closed 2 take the opening fill's fee and the whole flip's: the short 3 starts with none.
    expect(book.position('ES')).toEqual({ qty: -3, avg: 110, openedAt: DAY1 + 60_000, banked: 0 });
    expect(book.getLedger()[0]).toMatchObject({ openedAt: DAY1, fees: 17.5, feesPaid: 17.5 });
    expect(book.feesPaid).toBe(7 * 2.5);
    expect(book.markOf('ES')).toBe(110);
  });

  it.each([0, -1, NaN, Infinity, undefined])('refuses a fill at price %s', (price) => {
    const book = new PaperBook();
    expect(book.trade('ES', 'buy', 1, price as number)).toBe(false);
    expect(book.trade('ES', 'buy', 0, 100)).toBe(false);
    expect(book.openSymbols()).toEqual([]);
    expect(book.getLedger()).toEqual([]);
  });

  it('flattens at the mark, else the average, when the given price is unusable', () => {
    const book = new PaperBook();
    book.trade('ES', 'buy', 2, 100);
    book.trade('NQ', 'sell', 1, 200);
    book.mark('ES', 104);
    book.markPrice.delete('NQ');
    book.flatten('ES', NaN);
    book.flattenAll();
    expect(book.getLedger().map((e) => [e.symbol, e.exit])).toEqual([
      ['ES', 104],
      ['NQ', 200],
    ]);
    expect(book.openSymbols()).toEqual([]);
  });

  it('caps the ledger at 500 while realized keeps every close', () => {
    const book = new PaperBook();
    for (let i = 0; i < LEDGER_CAP + 1; i++) {
      book.trade('MES', 'buy', 1, 100);
      book.trade('MES', 'sell', 1, 101 + (i === 0 ? 1 : 0));
    }
    expect(book.getLedger()).toHaveLength(LEDGER_CAP);
    expect(book.getLedger()[0].exit).toBe(101);
    expect(book.realizedBySymbol.get('MES')).toBe(LEDGER_CAP + 2);
  });

  it('sums money against the point value, marking at the average when no mark is known', () => {
    settings = {};
    const book = new PaperBook();
    book.trade('ES', 'buy', 2, 5000);
    book.trade('ES', 'sell', 1, 5010);
    book.mark('ES', 5020);
    book.trade('CL', 'sell', 1, 70);
    book.markPrice.delete('CL');
    expect(book.account(100_000)).toEqual({
      realizedPnl: 10 * 50 - 3 * 2.5 - 2.5,
      unrealizedPnl: 20 * 50,
      balance: 100_000 + 500 - 10,
      equity: 100_000 + 500 - 10 + 1000,
      openPositions: 2,
    });
    expect(book.mark('ES', 5020)).toBe(false);
    expect(book.mark('ES', 0)).toBe(false);
  });

  it('round-trips its stored form; loading marks open positions at their average', () => {
    const book = new PaperBook();
    book.trade('ES', 'buy', 2, 100);
    book.trade('ES', 'sell', 1, 105);
    book.mark('ES', 120);
    const copy = new PaperBook();
    copy.loadJSON(JSON.parse(JSON.stringify(book.toJSON())));
    expect(copy.toJSON()).toEqual(book.toJSON());
    expect(copy.markOf('ES')).toBe(100);
    const empty = new PaperBook();
    empty.loadJSON({});
    expect([empty.openSymbols(), empty.feesPaid, empty.getLedger()]).toEqual([[], 0, []]);
  });
});
