// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ACCOUNTS_KEY,
  BACKUP_KEY,
  CORRUPT_KEY,
  LEDGER_CAP,
  PaperAccounts,
  PaperBook,
  REPLAY_ID,
  entryKind,
  exitOf,
  feeFor,
  isTriggered,
  newId,
  trailedPrice,
  type PaperAccountsOptions,
  type PaperOrder,
  type Side,
} from './paperBroker';
import { onNotify } from '../alerts/notify';
import { setSettingsReader, type SettingsBag } from './paperSettings';

let settings: SettingsBag = {};
let clock = 0;
let notices: [string, string][] = [];
let stopNotices: () => void = () => {};
const made: PaperAccounts[] = [];

const DAY1 = new Date(2026, 11, 5, 10, 0).getTime();
const DAY2 = new Date(2026, 11, 6, 0, 0, 1).getTime();

function mk(opts: PaperAccountsOptions = {}): PaperAccounts {
  const m = new PaperAccounts({ now: () => clock, ...opts });
  made.push(m);
  return m;
}

beforeEach(() => {
  localStorage.clear();
  clock = DAY1;
  settings = { paperFees: false };
  setSettingsReader(() => settings);
  notices = [];
  stopNotices = onNotify((t, x) => notices.push([t, x]));
});

afterEach(() => {
  for (const m of made.splice(0)) m.dispose();
  stopNotices();
  setSettingsReader(null);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const stored = () => JSON.parse(localStorage.getItem(ACCOUNTS_KEY) ?? 'null');

// ---------------------------------------------------------------------------------------

describe('order rules', () => {
  it.each([
    ['buy', 'limit', 95, 95, true],
    ['buy', 'limit', 95, 94, true],
    ['buy', 'limit', 95, 96, false],
    ['buy', 'stop', 105, 105, true],
    ['buy', 'stop', 105, 104.99, false],
    ['sell', 'limit', 105, 105, true],
    ['sell', 'limit', 105, 110, true],
    ['sell', 'limit', 105, 104, false],
    ['sell', 'stop', 90, 90, true],
    ['sell', 'stop', 90, 91, false],
  ] as const)('isTriggered %s %s @%d at %d → %s', (side, kind, price, at, want) => {
    expect(isTriggered({ side, kind, price }, at)).toBe(want);
  });

  it.each([
    [{ side: 'sell', price: 90, trail: 5 }, 100, 95],
    [{ side: 'sell', price: 95, trail: 5 }, 98, 95],
    [{ side: 'buy', price: 110, trail: 5 }, 100, 105],
    [{ side: 'buy', price: 105, trail: 5 }, 103, 105],
    [{ side: 'sell', price: 90 }, 100, 90],
    [{ side: 'sell', price: 90, trail: 0 }, 100, 90],
  ] as const)('trailedPrice %j at %d → %d', (order, at, want) => {
    expect(trailedPrice(order, at)).toBe(want);
  });

  it.each([
    ['buy', 99, 100, 'limit'],
    ['buy', 100, 100, 'limit'],
    ['buy', 101, 100, 'stop'],
    ['sell', 101, 100, 'limit'],
    ['sell', 100, 100, 'limit'],
    ['sell', 99, 100, 'stop'],
  ] as const)('entryKind %s @%d with mark %d → %s', (side, price, mark, want) => {
    expect(entryKind(side, price, mark)).toBe(want);
  });

  it('exitOf closes a position and is empty when flat', () => {
    expect([exitOf({ qty: 3 }), exitOf({ qty: -2 }), exitOf({ qty: 0 })]).toEqual([
      { side: 'sell', qty: 3 },
      { side: 'buy', qty: 2 },
      undefined,
    ]);
  });

  it('makes identifiers of the form acct-<base36 time>-<sequence>', () => {
    const a = newId();
    const b = newId();
    expect(a).toMatch(/^acct-[0-9a-z]+-\d+$/);
    expect(Number(b.split('-')[2])).toBe(Number(a.split('-')[2]) + 1);
  });
});

describe('fees', () => {
  it.each([
    ['ES', 1, 5000, 'taker', 2.5],
    ['MES', 1, 5000, 'taker', 0.85],
    ['MBT', 2, 60000, 'taker', 1.7],
    ['PF_XBTUSD', 0.1, 60000, 'taker', 3],
    ['PF_XBTUSD', 0.1, 60000, 'maker', 1.2],
    ['kraken:PF_FOO', 1, 100, 'taker', 0.05],
    ['tt:BTC/USD', 1, 1000, 'maker', 0.2],
    ['AAPL', 100, 200, 'taker', 0],
    ['EURUSD', 2, 1.1, 'taker', 5],
  ] as const)('%s %d @ %d (%s) costs $%d', (sym, qty, price, liq, fee) => {
    settings = {};
    expect(feeFor(sym, qty, price, liq)).toBeCloseTo(fee, 10);
  });

  it('charges nothing with paper fees off', () => {
    settings = { paperFees: false };
    expect(feeFor('ES', 10, 5000, 'taker')).toBe(0);
  });
});

// ---------------------------------------------------------------------------------------

type Step = [Side, number, number];
describe('a book: fills and average cost', () => {
  const cases: [string, Step[], { qty: number; avg: number; banked: number; realized: number; ledger: object[] }][] = [
    ['open', [['buy', 2, 100]], { qty: 2, avg: 100, banked: 0, realized: 0, ledger: [] }],
    ['add', [['buy', 2, 100], ['buy', 2, 110]], { qty: 4, avg: 105, banked: 0, realized: 0, ledger: [] }],
    [
      'partial close',
      [['buy', 4, 100], ['sell', 1, 104]],
      { qty: 3, avg: 100, banked: 4, realized: 4, ledger: [{ qty: 1, points: 4, avg: 100, exit: 104, side: 'long' }] },
    ],
    [
      'flip',
      [['buy', 2, 100], ['sell', 5, 110]],
      { qty: -3, avg: 110, banked: 0, realized: 20, ledger: [{ qty: 2, points: 20, avg: 100, exit: 110, side: 'long' }] },
    ],
    [
      'short add and partial cover',
      [['sell', 1, 100], ['sell', 1, 90], ['buy', 1, 80]],
      { qty: -1, avg: 95, banked: 15, realized: 15, ledger: [{ qty: 1, points: 15, side: 'short' }] },
    ],
    [
      'close to flat',
      [['sell', 3, 50], ['buy', 3, 45]],
      { qty: 0, avg: 0, banked: 0, realized: 15, ledger: [{ qty: 3, points: 15, side: 'short' }] },
    ],
    ['fractional close leaves no residue', [['buy', 0.1, 10], ['buy', 0.2, 10], ['sell', 0.3, 11]], { qty: 0, avg: 0, banked: 0, realized: 0.3, ledger: [{ side: 'long' }] }],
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
    expect(book.position('ES')).toEqual({ qty: -3, avg: 110, openedAt: DAY1 + 60_000, banked: 0 });
    expect(book.getLedger()[0].openedAt).toBe(DAY1);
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

// ---------------------------------------------------------------------------------------

describe('resting orders', () => {
  it('fills a stop at the gapping price as taker and a limit at its own price as maker', () => {
    settings = {};
    const m = mk();
    m.mark('PF_XBTUSD', 100);
    m.placeOrder('PF_XBTUSD', 'buy', 1, 105, 'stop');
    m.placeOrder('PF_XBTUSD', 'sell', 1, 95, 'stop');
    m.mark('PF_XBTUSD', 110);
    expect(m.active().position('PF_XBTUSD')).toMatchObject({ qty: 1, avg: 110 });
    m.placeOrder('PF_XBTUSD', 'sell', 1, 111, 'limit');
    m.mark('PF_XBTUSD', 120);
    const ledger = m.active().getLedger();
    expect(ledger[0]).toMatchObject({ exit: 111, points: 1 });
    expect(m.active().feesPaid).toBeCloseTo((110 * 5 + 111 * 2) / 10_000, 12);
    expect(m.pendingFor('PF_XBTUSD').map((o) => o.price)).toEqual([95]);
  });

  it('trails a sell stop: 100 moves it to 95, 98 leaves it, 95 fills it', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    const id = m.placeOrder('ES', 'sell', 1, 90, 'stop', { trail: 5 });
    m.mark('ES', 100);
    expect(m.pendingFor('ES')[0]).toMatchObject({ id, price: 95, trail: 5 });
    m.mark('ES', 98);
    expect(m.pendingFor('ES')[0].price).toBe(95);
    m.mark('ES', 95);
    expect(m.pendingFor('ES')).toEqual([]);
    expect(m.active().getLedger()[0]).toMatchObject({ exit: 95, points: -5 });
  });

  it.each([
    ['post-only marketable', { postOnly: true }, 101, '', 0, 0],
    ['post-only resting', { postOnly: true }, 99, 'id', 1, 0],
    ['IOC marketable trades at the mark', { tif: 'ioc' }, 101, '', 0, 1],
    ['IOC not marketable places nothing', { tif: 'ioc' }, 99, '', 0, 0],
  ] as const)('%s', (_n, options, price, want, resting, filled) => {
    const m = mk();
    m.mark('ES', 100);
    const id = m.placeOrder('ES', 'buy', 1, price, 'limit', options);
    expect(want === 'id' ? id !== '' : id === '').toBe(true);
    expect(m.pendingFor('ES')).toHaveLength(resting);
    expect(m.active().position('ES').qty).toBe(filled);
    if (filled) expect(m.active().position('ES').avg).toBe(100);
  });

  it('refuses orders without a positive quantity or price and copies only known options', () => {
    const m = mk();
    expect(m.placeOrder('ES', 'buy', 0, 100, 'limit')).toBe('');
    expect(m.placeOrder('ES', 'buy', 1, NaN, 'limit')).toBe('');
    const id = m.placeOrder('ES', 'buy', 1, 100, 'limit', { bracketTp: 110, junk: 1 } as never);
    expect(m.pendingFor('ES')[0]).toEqual({ id, accountId: m.getActiveId(), symbol: 'ES', side: 'buy', qty: 1, price: 100, kind: 'limit', bracketTp: 110 });
  });

  it('updates price, kind and size; cancels', () => {
    const m = mk();
    const id = m.placeOrder('ES', 'buy', 1, 100, 'limit');
    expect(m.updateOrder(id, 100, 'limit')).toBe(false);
    expect(m.updateOrder(id, 101, 'stop')).toBe(true);
    expect(m.updateOrderQty(id, 3)).toBe(true);
    expect(m.updateOrderQty(id, -1)).toBe(false);
    expect(m.pendingFor('ES')[0]).toMatchObject({ price: 101, kind: 'stop', qty: 3 });
    m.cancelOrder(id);
    expect(m.allPending()).toEqual([]);
  });
});

describe('protective pairs and brackets', () => {
  it('arms an entry order bracket on fill; one leg filling removes its sibling', () => {
    const m = mk();
    const id = m.placeOrder('ES', 'buy', 2, 100, 'limit', { bracketTp: 110, bracketSl: 95 });
    m.setOrderBracket(id, 'sl', 96);
    m.mark('ES', 99);
    const legs = m.pendingFor('ES');
    expect(legs.map((l) => [l.side, l.kind, l.price, l.qty])).toEqual([
      ['sell', 'limit', 110, 2],
      ['sell', 'stop', 96, 2],
    ]);
    expect(legs[0].oco).toBeDefined();
    expect(legs[0].oco).toBe(legs[1].oco);
    m.mark('ES', 111);
    expect(m.pendingFor('ES')).toEqual([]);
    expect(m.active().position('ES').qty).toBe(0);
    expect(m.active().getLedger()[0]).toMatchObject({ exit: 110, points: 20 });
  });

  it('setOrderBracket clears an exit with no price', () => {
    const m = mk();
    const id = m.placeOrder('ES', 'buy', 1, 100, 'limit', { bracketTp: 110 });
    m.setOrderBracket(id, 'tp');
    expect(m.pendingFor('ES')[0].bracketTp).toBeUndefined();
  });

  it('does not arm a take-profit that is already marketable', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.placeBracket('ES', 'sell', 1, 99, 95);
    expect(m.pendingFor('ES').map((l) => l.kind)).toEqual(['stop']);
  });

  it('setTarget and setStop re-arm over the whole position keeping the other leg; trades resize the pair', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.setStop('ES', 95);
    m.setTarget('ES', 110);
    m.trade('ES', 'buy', 2, 100);
    expect(m.bracketLeg('ES', 'tp')).toMatchObject({ price: 110, qty: 3, side: 'sell' });
    expect(m.bracketLeg('ES', 'sl')).toMatchObject({ price: 95, qty: 3, side: 'sell' });
    m.setStop('ES', 97);
    expect(m.bracketLeg('ES', 'tp')?.price).toBe(110);
    expect(m.bracketLeg('ES', 'sl')?.price).toBe(97);
    expect(m.exitFor('ES')).toEqual({ side: 'sell', qty: 3 });
    m.trade('ES', 'sell', 3, 101);
    expect(m.pendingFor('ES')).toEqual([]);
  });

  it('refuses with a notice to move a stop or target where it would fill at once, keeping the legs', () => {
    const m = mk();
    m.trade('ES', 'buy', 2, 100);
    m.placeBracket('ES', 'sell', 2, 110, 95);
    const before = m.pendingFor('ES');
    expect(m.setStop('ES', 101)).toBe(false);
    expect(m.setTarget('ES', 99)).toBe(false);
    const leg = before.find((l) => l.kind === 'stop') as PaperOrder;
    expect(m.updateOrder(leg.id, 100.5, 'stop')).toBe(false);
    expect(m.pendingFor('ES')).toEqual(before);
    expect(notices).toEqual([
      ['Order not moved', 'Stop-loss at 101 would fill at once against the market (100). Your previous exits stay in place.'],
      ['Order not moved', 'Take-profit at 99 would fill at once against the market (100). Your previous exits stay in place.'],
      ['Order not moved', 'Stop-loss at 100.5 would fill at once against the market (100). Your previous exits stay in place.'],
    ]);
  });

  it('never fills both legs of one group on the same price update', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    // An inverted pair armed without a reference: both legs trigger at 97.
    m.placeBracket('ES', 'sell', 1, 95, 100, false);
    m.mark('ES', 97);
    expect(m.active().getLedger()).toHaveLength(1);
    expect(m.active().position('ES').qty).toBe(0);
    expect(m.pendingFor('ES')).toEqual([]);
  });

  it('clips a leg to the position it protects and never opens one', () => {
    const m = mk();
    m.trade('ES', 'buy', 2, 100);
    m.placeBracket('ES', 'sell', 5, 110, undefined);
    m.mark('ES', 110);
    expect(m.active().position('ES').qty).toBe(0);
    expect(m.active().getLedger()[0].qty).toBe(2);
    m.placeBracket('ES', 'buy', 1, 90, 120);
    m.mark('ES', 121);
    expect(m.active().position('ES').qty).toBe(0);
    expect(m.pendingFor('ES')).toEqual([]);
  });

  it('resyncs the legs of every account a trade changed; flatten drops them', () => {
    const m = mk();
    const a = m.getActiveId();
    const b = m.add({ name: 'B', rules: { startBalance: 50000 }, copy: true });
    m.setActive(b);
    m.trade('ES', 'buy', 1, 100);
    m.placeBracket('ES', 'sell', 1, 110, 95);
    m.setActive(a);
    m.setCopyMode(true);
    m.trade('ES', 'buy', 2, 100);
    const bLegs = m.pending.filter((o) => o.accountId === b);
    expect(bLegs.map((l) => l.qty)).toEqual([3, 3]);
    m.flatten('ES', 101);
    expect(m.pending).toEqual([]);
  });

  it('reset drops only the protective legs of that account; remove drops all of its orders', () => {
    const m = mk();
    const a = m.getActiveId();
    m.trade('ES', 'buy', 1, 100);
    m.placeBracket('ES', 'sell', 1, 110, 95);
    const entry = m.placeOrder('ES', 'buy', 1, 90, 'limit');
    m.reset(a);
    expect(m.pending.map((o) => o.id)).toEqual([entry]);
    const b = m.add({ name: 'B', rules: { startBalance: 1000 } });
    m.setActive(b);
    m.placeOrder('ES', 'buy', 1, 90, 'limit');
    m.remove(b);
    expect(m.pending.map((o) => o.id)).toEqual([entry]);
    expect(m.getActiveId()).toBe(a);
    m.remove(a);
    expect(m.list()).toHaveLength(1);
  });
});

// ---------------------------------------------------------------------------------------

describe('prop rules', () => {
  const propAccount = (m: PaperAccounts, rules: object) => {
    m.update(m.getActiveId(), { rules: { startBalance: 50000, ...rules } });
    return m.getActiveId();
  };

  it('trailing drawdown: 51,000 then 48,500 breaches and locks with "drawdown"', () => {
    const m = mk();
    const id = propAccount(m, { trailingDrawdown: 2500, lockOnLoss: true });
    m.trade('AAPL', 'buy', 100, 500);
    m.mark('AAPL', 510);
    expect(m.view(id)?.rules[0]).toMatchObject({ key: 'drawdown', left: 2500, state: 'ok' });
    m.placeOrder('AAPL', 'buy', 1, 400, 'limit');
    m.mark('AAPL', 485);
    const v = m.view(id);
    expect(v?.locked).toEqual({ reason: 'drawdown' });
    expect(v?.summary).toMatchObject({ equity: 48500, balance: 48500, openPositions: 0 });
    expect(v?.rules[0]).toMatchObject({ left: 0, state: 'breach' });
    expect(m.pending).toEqual([]);
  });

  it('warns with 400 of 2,500 left', () => {
    const m = mk();
    const id = propAccount(m, { trailingDrawdown: 2500 });
    m.trade('AAPL', 'buy', 100, 500);
    m.mark('AAPL', 521);
    m.mark('AAPL', 500);
    expect(m.view(id)?.rules[0]).toMatchObject({ left: 400, state: 'warn' });
  });

  it('daily loss locks first even when the drawdown is breached too', () => {
    const m = mk();
    const id = propAccount(m, { trailingDrawdown: 500, dailyLossLimit: 1000, lockOnLoss: true });
    m.trade('AAPL', 'buy', 100, 500);
    m.mark('AAPL', 490);
    expect(m.isLocked(id)).toEqual({ reason: 'daily-loss' });
  });

  it('profit target locks with "target" only with its flag', () => {
    const m = mk();
    const id = propAccount(m, { profitTarget: 3000, lockOnTarget: true });
    m.trade('AAPL', 'buy', 100, 500);
    m.mark('AAPL', 529);
    expect(m.isLocked(id)).toBeUndefined();
    m.mark('AAPL', 530);
    expect(m.isLocked(id)).toEqual({ reason: 'target' });
    expect(m.view(id)?.rules).toEqual([{ key: 'target', label: 'Target', left: 0, limit: 3000, state: 'hit' }]);
  });

  it('refuses orders on a locked account with a reason naming the lock', () => {
    const m = mk();
    const id = propAccount(m, { dailyLossLimit: 100, lockOnLoss: true });
    m.update(id, { name: 'Eval 1' });
    m.trade('AAPL', 'buy', 10, 500);
    m.mark('AAPL', 489);
    expect(m.placeOrder('AAPL', 'buy', 1, 480, 'limit')).toBe('');
    expect(m.trade('AAPL', 'buy', 1, 489)).toBe(false);
    const why = 'Account "Eval 1" is locked: daily loss hit. Flat until a new session or a reset.';
    expect(notices).toEqual([
      ['Order blocked', why],
      ['Order blocked', why],
    ]);
    expect(m.pending).toEqual([]);
  });

  it('max fills per day: the fourth fill is refused, a triggered order is removed unfilled, the next day restarts', () => {
    const m = mk();
    const id = propAccount(m, { maxTradesPerDay: 3 });
    m.update(id, { name: 'Cap' });
    m.trade('ES', 'buy', 1, 100);
    m.placeOrder('ES', 'sell', 1, 105, 'limit');
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'buy', 1, 100);
    expect(m.tradesToday(id)).toBe(3);
    const cap = 'Account "Cap" has reached its cap of 3 fills today. Trading resumes tomorrow or after a reset.';
    expect(m.trade('ES', 'buy', 1, 100)).toBe(false);
    expect(m.placeOrder('ES', 'buy', 1, 90, 'limit')).toBe('');
    m.flatten('ES', 100);
    m.trade('ES', 'buy', 1, 100); // refused
    expect(notices.map((n) => n[1])).toEqual([cap, cap, cap]);
    expect(m.active().position('ES').qty).toBe(0);
    // the resting sell limit triggers but may not fill
    m.mark('ES', 106);
    expect(m.pending).toEqual([]);
    expect(m.active().position('ES').qty).toBe(0);
    expect(notices[3][0]).toBe('Order not filled');
    clock = DAY2;
    expect(m.tradesToday(id)).toBe(0);
    expect(m.trade('ES', 'buy', 1, 100)).toBe(true);
    expect(m.tradesToday(id)).toBe(1);
  });

  it('editing the start balance moves the peak and day-start equity with it, so nothing breaches', () => {
    const m = mk();
    const id = propAccount(m, { startBalance: 100000, trailingDrawdown: 2500, dailyLossLimit: 1000, lockOnLoss: true });
    m.trade('AAPL', 'buy', 10, 500);
    m.mark('AAPL', 510);
    m.update(id, { rules: { startBalance: 50000 } });
    m.mark('AAPL', 505);
    expect(m.isLocked(id)).toBeUndefined();
    expect(m.view(id)?.rules.map((g) => g.left)).toEqual([2450, 1000]);
  });

  it('a lock lifts at the first price update after local midnight, and on reset', () => {
    const m = mk();
    const id = propAccount(m, { dailyLossLimit: 100, lockOnLoss: true });
    m.trade('AAPL', 'buy', 10, 500);
    m.mark('AAPL', 489);
    expect(m.isLocked(id)).toBeDefined();
    clock = DAY2;
    m.mark('AAPL', 490);
    expect(m.isLocked(id)).toBeUndefined();
    expect(m.day.get(id)).toEqual({ date: '2026-12-6', equity: 49890 });
    m.trade('AAPL', 'buy', 10, 490);
    m.mark('AAPL', 479);
    expect(m.isLocked(id)).toBeDefined();
    m.reset(id);
    expect([m.isLocked(id), m.peak.get(id), m.day.has(id), m.view(id)?.summary.balance]).toEqual([undefined, 50000, false, 50000]);
  });
});

describe('copy trading', () => {
  it('fans a trade out to copy accounts that fit, skips the one that does not, flattens all three', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const m = mk();
    const a = m.getActiveId();
    const b = m.add({ name: 'B', rules: { startBalance: 50000 }, copy: true });
    const c = m.add({ name: 'C', rules: { startBalance: 50000 }, copy: true });
    m.add({ name: 'D', rules: { startBalance: 50000 }, copy: false });
    m.setActive(c);
    m.trade('ES', 'buy', 95, 100);
    m.setActive(a);
    m.setCopyMode(true);
    expect(m.targets()).toEqual([a, b, c]);
    m.trade('ES', 'buy', 10, 101);
    expect([a, b, c].map((id) => m.brokers.get(id)?.position('ES').qty)).toEqual([10, 10, 95]);
    expect(warn).toHaveBeenCalledWith(
      '[risk] copy-trade: skipped "C" — This would take your position to 105 contracts, past your 100 contracts limit. Raise it in Settings if this is intended.',
    );
    m.flatten('ES', 102);
    expect([a, b, c].map((id) => m.brokers.get(id)?.position('ES').qty)).toEqual([0, 0, 0]);
  });

  it('followerFits uses the follower position and mark, else the price', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    settings = { maxPositionUsd: 1000 };
    const m = mk();
    expect(m.followerFits('nobody', 'AAPL', 'buy', 1, 100)).toBe(true);
    const id = m.getActiveId();
    expect(m.followerFits(id, 'AAPL', 'buy', 10, 100)).toBe(true);
    expect(m.followerFits(id, 'AAPL', 'buy', 11, 100)).toBe(false);
    m.mark('AAPL', 50);
    expect(m.followerFits(id, 'AAPL', 'buy', 11, 100)).toBe(true);
  });

  it('copies nothing during replay', () => {
    const m = mk();
    const b = m.add({ name: 'B', rules: { startBalance: 50000 }, copy: true });
    m.setCopyMode(true);
    m.beginReplay();
    expect(m.targets()).toEqual([REPLAY_ID]);
    m.trade('ES', 'buy', 1, 100);
    expect(m.brokers.get(b)?.position('ES').qty).toBe(0);
  });
});

// ---------------------------------------------------------------------------------------

describe('replay account', () => {
  it('starts from the paper balance setting, is never listed, and returns to the account it left', () => {
    settings = { paperBalance: '25000', paperFees: false };
    const m = mk();
    const a = m.getActiveId();
    m.beginReplay();
    expect(m.getActiveId()).toBe(REPLAY_ID);
    expect(m.activeView()?.summary.balance).toBe(25000);
    expect(m.list().map((v) => v.meta.id)).toEqual([a]);
    m.trade('ES', 'buy', 1, 100);
    m.endReplay();
    expect(m.getActiveId()).toBe(a);
    expect(m.active().position('ES').qty).toBe(0);
    expect(stored().metas.map((x: { id: string }) => x.id)).toEqual([a]);
    expect(Object.keys(stored().brokers)).toEqual([a]);
    m.beginReplay();
    expect(m.active().openSymbols()).toEqual([]);
  });

  it.each([['abc'], ['0'], ['-5'], [''], [undefined]])('falls back to 100,000 for a paper balance of %j', (bal) => {
    settings = { paperBalance: bal, paperFees: false };
    const m = mk();
    expect(m.activeView()?.summary.balance).toBe(100_000);
    m.beginReplay();
    expect(m.activeView()?.summary.balance).toBe(100_000);
  });

  it('replay prices move only the replay account; live prices never touch it', () => {
    const m = mk();
    const a = m.getActiveId();
    const live = m.placeOrder('ES', 'buy', 1, 90, 'limit');
    m.beginReplay();
    const rep = m.placeOrder('ES', 'buy', 1, 95, 'limit');
    m.mark('ES', 94);
    expect(m.active().position('ES').qty).toBe(0);
    expect(m.active().markOf('ES')).toBeUndefined();
    expect(m.pending.map((o) => o.id)).toEqual([live, rep]);
    m.mark('ES', 94.5, 'replay');
    expect(m.active().position('ES')).toMatchObject({ qty: 1, avg: 95 });
    expect(m.brokers.get(a)?.markOf('ES')).toBe(94);
    expect(m.pending.map((o) => o.id)).toEqual([live]);
    m.mark('ES', 89, 'replay');
    expect(m.pending.map((o) => o.id)).toEqual([live]);
    expect(m.brokers.get(a)?.markOf('ES')).toBe(94);
    m.mark('ES', 89);
    expect(m.brokers.get(a)?.position('ES').qty).toBe(1);
    expect(m.active().position('ES').qty).toBe(1);
  });

  it('is gone after a reload during replay; the first account is active', () => {
    const m = mk();
    const a = m.getActiveId();
    m.add({ name: 'B', rules: { startBalance: 1 } });
    m.beginReplay();
    m.placeOrder('ES', 'buy', 1, 95, 'limit');
    const again = mk();
    expect(again.getActiveId()).toBe(a);
    expect(again.brokers.has(REPLAY_ID)).toBe(false);
    expect(again.pending).toEqual([]);
  });
});

// ---------------------------------------------------------------------------------------

describe('storage', () => {
  it('seeds one "Paper" account, stored only at the first change', () => {
    settings = { paperBalance: '75000' };
    const m = mk();
    expect(m.activeMeta()).toMatchObject({ name: 'Paper', rules: { startBalance: 75000 }, copy: true });
    expect(localStorage.getItem(ACCOUNTS_KEY)).toBeNull();
    m.setCopyMode(true);
    expect(stored()).toMatchObject({ copyMode: true, metas: [{ name: 'Paper' }] });
    expect(localStorage.getItem(BACKUP_KEY)).toBeNull();
    m.trade('ES', 'buy', 1, 100);
    expect(localStorage.getItem(BACKUP_KEY)).toBe(localStorage.getItem(ACCOUNTS_KEY));
  });

  it('recovers from a corrupt primary through the backup, quarantining the bad text', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const m = mk();
    m.trade('ES', 'buy', 2, 100);
    const id = m.getActiveId();
    localStorage.setItem(ACCOUNTS_KEY, '{"rev":9,"metas":[');
    const r = mk();
    expect(r.getActiveId()).toBe(id);
    expect(r.active().position('ES').qty).toBe(2);
    expect(warn).toHaveBeenCalledWith('accounts: primary store unreadable — recovered from backup');
    expect(localStorage.getItem(CORRUPT_KEY)).toBe('{"rev":9,"metas":[');
    expect(stored().metas[0].id).toBe(id);
  });

  it('seeds the default account when primary and backup are both unreadable', () => {
    localStorage.setItem(ACCOUNTS_KEY, JSON.stringify({ metas: [] }));
    localStorage.setItem(BACKUP_KEY, 'not json');
    const m = mk();
    expect(m.list().map((v) => v.meta.name)).toEqual(['Paper']);
    expect(localStorage.getItem(CORRUPT_KEY)).toBe(JSON.stringify({ metas: [] }));
  });

  it('exports and imports; a bad import changes nothing', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.placeOrder('ES', 'sell', 1, 110, 'limit');
    const text = m.exportJSON();
    expect(text).toContain('\n  "metas"');
    const other = mk({ storage: null });
    expect(other.importJSON('nope')).toBe(false);
    expect(other.importJSON('{"metas":[]}')).toBe(false);
    expect(other.active().openSymbols()).toEqual([]);
    expect(other.importJSON(text)).toBe(true);
    expect(other.snapshot()).toEqual(m.snapshot());
  });

  it('drops stored orders of accounts that do not exist and fills gaps with defaults', () => {
    const m = mk({ storage: null });
    expect(
      m.loadData({
        metas: [{ id: 'x', name: 'X', rules: { startBalance: 10 } }],
        pending: [
          { id: 'o1', accountId: 'gone', symbol: 'ES', side: 'buy', qty: 1, price: 1, kind: 'limit' },
          { id: 'o2', accountId: 'x', symbol: 'ES', side: 'buy', qty: 1, price: 1, kind: 'limit' },
          { id: 'o3', accountId: 'x', symbol: 'ES', side: 'buy', qty: 1, price: Infinity, kind: 'limit' },
        ],
      }),
    ).toBe(true);
    expect(m.pending.map((o) => o.id)).toEqual(['o2']);
    expect([m.getActiveId(), m.copyMode, m.peak.size]).toEqual(['x', false, 0]);
  });

  it('drops pending orders whose account is gone at the next price, without failing', () => {
    const m = mk();
    m.pending.push({ id: 'z', accountId: 'ghost', symbol: 'ES', side: 'buy', qty: 1, price: 100, kind: 'limit' });
    expect(() => m.mark('ES', 99)).not.toThrow();
    expect(m.pending).toEqual([]);
  });

  it('offers a backup only when it holds more closed trades; restoring loads it', () => {
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'sell', 1, 101);
    m.add({ name: 'B', rules: { startBalance: 1 } });
    expect(m.backupInfo()).toBeUndefined();
    m.reset(m.getActiveId());
    expect(m.backupInfo()).toBeUndefined(); // reset writes the backup too
    const backup = localStorage.getItem(BACKUP_KEY);
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'sell', 1, 101);
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'sell', 1, 101);
    const rich = localStorage.getItem(BACKUP_KEY) as string;
    m.reset(m.getActiveId());
    localStorage.setItem(BACKUP_KEY, rich);
    expect(m.backupInfo()).toEqual({ accounts: 2, trades: 2 });
    expect(m.restoreBackup()).toBe(true);
    expect(m.active().getLedger()).toHaveLength(2);
    expect(backup).not.toBeNull();
  });

  it('writes ledger rows newest first with the running balance and no fees attributed', () => {
    settings = {};
    const m = mk();
    m.trade('ES', 'buy', 1, 100);
    m.trade('ES', 'sell', 1, 102);
    m.trade('ES', 'sell', 1, 102);
    m.trade('ES', 'buy', 1, 101);
    const rows = m.activeLedger();
    expect(rows.map((r) => [r.side, r.pnl, r.balanceAfter])).toEqual([
      ['short', 50, 100_000 + 150 - 10],
      ['long', 100, 100_000 + 100 - 10],
    ]);
  });
});

describe('persistence of price-driven changes', () => {
  it('stores a fill and a lockout caused by a price update at once: a reload keeps the position flat and the lock', () => {
    const m = mk();
    m.update(m.getActiveId(), { rules: { startBalance: 50000, dailyLossLimit: 100, lockOnLoss: true } });
    m.trade('AAPL', 'buy', 10, 500);
    m.mark('AAPL', 489);
    const r = mk();
    expect(r.isLocked(r.getActiveId())).toEqual({ reason: 'daily-loss' });
    expect(r.active().openSymbols()).toEqual([]);
  });

  it('stores a new trailing peak throttled, and at once on page hide', () => {
    vi.useFakeTimers({ now: DAY1 });
    const m = mk({ attach: true });
    const id = m.getActiveId();
    m.update(id, { rules: { startBalance: 50000, trailingDrawdown: 2500 } });
    m.trade('AAPL', 'buy', 10, 500);
    clock += 5000;
    m.mark('AAPL', 510);
    const peakOf = () => new Map(stored().peak).get(id);
    expect(peakOf()).toBe(50100);
    m.mark('AAPL', 520);
    expect(peakOf()).toBe(50100);
    clock += 1000;
    vi.advanceTimersByTime(1000);
    expect(peakOf()).toBe(50200);
    m.mark('AAPL', 530);
    window.dispatchEvent(new Event('pagehide'));
    expect(peakOf()).toBe(50300);
  });
});

describe('two windows', () => {
  it('each write first catches up with the other window, so neither overwrites the other', () => {
    const a = mk();
    const b = mk();
    a.trade('ES', 'buy', 1, 100);
    const id = b.placeOrder('ES', 'sell', 1, 110, 'limit');
    expect(b.active().position('ES').qty).toBe(1);
    a.cancelOrder('nothing');
    a.setCopyMode(true);
    const s = stored();
    expect(s.copyMode).toBe(true);
    expect(s.pending.map((o: PaperOrder) => o.id)).toEqual([id]);
    expect(new Map(s.brokers[a.getActiveId()].positions).get('ES')).toMatchObject({ qty: 1 });
  });

  it('a resting order both windows see fills once', () => {
    const a = mk();
    a.placeOrder('ES', 'buy', 1, 100, 'limit');
    const b = mk();
    a.mark('ES', 99);
    b.mark('ES', 99);
    expect(b.active().position('ES').qty).toBe(1);
    expect(new Map(stored().brokers[a.getActiveId()].positions).get('ES')).toMatchObject({ qty: 1 });
  });

  it('follows the other window through storage events', () => {
    const a = mk();
    const b = mk({ attach: true });
    a.trade('ES', 'buy', 3, 100);
    window.dispatchEvent(new StorageEvent('storage', { key: ACCOUNTS_KEY, newValue: localStorage.getItem(ACCOUNTS_KEY) }));
    expect(b.active().position('ES').qty).toBe(3);
  });
});
