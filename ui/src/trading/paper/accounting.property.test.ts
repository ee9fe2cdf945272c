// @vitest-environment jsdom
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PaperAccounts, type FillEvent, type OrderKind, type Side } from './index';
import { pointValue } from '../../market/instruments';
import { setSettingsReader } from '../paperSettings';

const SYMBOLS = ['ES', 'PF_XBTUSD', 'AAPL'] as const;
type Sym = (typeof SYMBOLS)[number];

type Op =
  | { t: 'trade'; s: Sym; side: Side; qty: number; price: number }
  | {
      t: 'order';
      s: Sym;
      side: Side;
      qty: number;
      price: number;
      kind: OrderKind;
      tp?: number;
      sl?: number;
      trail?: number;
    }
  | { t: 'bracket'; s: Sym; side: Side; qty: number; tp?: number; sl?: number; useMark: boolean }
  | { t: 'move'; s: Sym; which: 'tp' | 'sl'; price: number }
  | { t: 'mark'; s: Sym; price: number }
  | { t: 'flatten'; s: Sym; price: number }
  | { t: 'switch' }
  | { t: 'copy'; on: boolean };

const sym = fc.constantFrom(...SYMBOLS);
const side = fc.constantFrom<Side>('buy', 'sell');
const qty = fc.oneof(fc.integer({ min: 1, max: 5 }), fc.constantFrom(0.1, 0.25, 1.5));
const price = fc.integer({ min: 900, max: 1100 }).map((p) => p / 10);
const maybe = fc.option(price, { nil: undefined });

const op: fc.Arbitrary<Op> = fc.oneof(
  fc.record({ t: fc.constant('trade' as const), s: sym, side, qty, price }),
  fc.record({
    t: fc.constant('order' as const),
    s: sym,
    side,
    qty,
    price,
    kind: fc.constantFrom<OrderKind>('limit', 'stop'),
    tp: maybe,
    sl: maybe,
    trail: fc.option(fc.constantFrom(0.5, 2), { nil: undefined }),
  }),
  fc.record({ t: fc.constant('bracket' as const), s: sym, side, qty, tp: maybe, sl: maybe, useMark: fc.boolean() }),
  fc.record({ t: fc.constant('move' as const), s: sym, which: fc.constantFrom<'tp' | 'sl'>('tp', 'sl'), price }),
  fc.record({ t: fc.constant('mark' as const), s: sym, price }),
  fc.record({ t: fc.constant('mark' as const), s: sym, price }),
  fc.record({ t: fc.constant('flatten' as const), s: sym, price }),
  fc.record({ t: fc.constant('switch' as const) }),
  fc.record({ t: fc.constant('copy' as const), on: fc.boolean() }),
);

beforeEach(() => {
  setSettingsReader(() => ({}));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  setSettingsReader(null);
  vi.restoreAllMocks();
});

describe('paper accounting', () => {
  it('realized + unrealized − fees equals the cash flows marked at the final price; legs never open positions', () => {
    fc.assert(
      fc.property(
        fc.array(op, { maxLength: 40 }),
        fc.record({ ES: price, PF_XBTUSD: price, AAPL: price }),
        (ops, finalPx) => {
          const m = new PaperAccounts({ storage: null, now: () => 1_800_000_000_000 });
          const a = m.getActiveId();
          const b = m.add({
            name: 'B',
            rules: { startBalance: 50000, dailyLossLimit: 5000, lockOnLoss: true },
            copy: true,
          });
          const cash = new Map<string, number>();
          const fees = new Map<string, number>();
          const held = new Map<string, number>();
          const leaks: FillEvent[] = [];
          m.onFill((e) => {
            const pv = pointValue(e.symbol);
            cash.set(e.accountId, (cash.get(e.accountId) ?? 0) - (e.side === 'buy' ? 1 : -1) * e.qty * e.price * pv);
            fees.set(e.accountId, (fees.get(e.accountId) ?? 0) + e.fee);
            held.set(`${e.accountId}|${e.symbol}`, e.after);
            const opened =
              Math.abs(e.after) > Math.abs(e.before) + 1e-9 || Math.sign(e.after) * Math.sign(e.before) < 0;
            if (e.protective && opened) leaks.push(e);
          });
          for (const o of ops) {
            switch (o.t) {
              case 'trade':
                m.trade(o.s, o.side, o.qty, o.price);
                break;
              case 'order': {
                const id = m.placeOrder(o.s, o.side, o.qty, o.price, o.kind, { trail: o.trail });
                if (id && o.tp) m.setOrderBracket(id, 'tp', o.tp);
                if (id && o.sl) m.setOrderBracket(id, 'sl', o.sl);
                break;
              }
              case 'bracket':
                m.placeBracket(o.s, o.side, o.qty, o.tp, o.sl, o.useMark);
                break;
              case 'move':
                if (o.which === 'tp') m.setTarget(o.s, o.price);
                else m.setStop(o.s, o.price);
                break;
              case 'mark':
                m.mark(o.s, o.price);
                break;
              case 'flatten':
                m.flatten(o.s, o.price);
                break;
              case 'switch':
                m.setActive(m.getActiveId() === a ? b : a);
                break;
              case 'copy':
                m.setCopyMode(o.on);
                break;
            }
          }
          expect(leaks).toEqual([]);
          for (const id of [a, b]) {
            const book = m.brokers.get(id) as NonNullable<ReturnType<typeof m.brokers.get>>;
            let books = -book.feesPaid;
            let flows = (cash.get(id) ?? 0) - (fees.get(id) ?? 0);
            for (const [s, pts] of book.realizedBySymbol) books += pts * pointValue(s);
            for (const s of SYMBOLS) {
              books += book.unrealized(s, finalPx[s]) * pointValue(s);
              flows += book.position(s).qty * finalPx[s] * pointValue(s);
              expect(book.position(s).qty).toBeCloseTo(held.get(`${id}|${s}`) ?? 0, 9);
            }
            expect(book.feesPaid).toBeCloseTo(fees.get(id) ?? 0, 6);
            expect(books).toBeCloseTo(flows, 4);
          }
        },
      ),
      { numRuns: 300 },
    );
  });
});
