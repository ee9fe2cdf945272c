// One account's book: positions at average cost, realized points per symbol, fees paid,
// the last price per symbol and the closed-trade ledger. Every fill goes through trade(),
// which reports it on `fills`; the account manager adds which account and why.

import { pointValue } from '../../market/instruments';
import type { Side } from '../risk';
import { Notifier, isNum, isPos, isPrice, isQty, isSide, snapZero } from './basics';
import { feeFor } from './fees';
import { appendClosed } from './ledger';
import type { BookFill, LedgerEntry, Liquidity, MoneySummary, PositionRecord, StoredBook } from './types';

export class PaperBook {
  positions = new Map<string, PositionRecord>();
  realizedBySymbol = new Map<string, number>();
  feesPaid = 0;
  markPrice = new Map<string, number>();
  ledger: LedgerEntry[] = [];
  readonly changes = new Notifier<void>();
  readonly fills = new Notifier<BookFill>();

  constructor(private readonly now: () => number = Date.now) {}

  position(symbol: string): PositionRecord {
    const p = this.positions.get(symbol);
    return p ? { ...p } : { qty: 0, avg: 0, banked: 0 };
  }

  openSymbols(): string[] {
    return [...this.positions.keys()];
  }

  /** One fill. Needs a positive quantity and price within the paper bounds; answers whether it filled. */
  trade(symbol: string, side: Side, qty: number, price: number, liquidity: Liquidity = 'taker'): boolean {
    if (!isQty(qty) || !isPrice(price) || !isSide(side)) return false;
    const fee = feeFor(symbol, qty, price, liquidity);
    this.feesPaid += fee;
    const dir = side === 'buy' ? 1 : -1;
    const old = this.positions.get(symbol);
    const p: PositionRecord = old ? { ...old } : { qty: 0, avg: 0, banked: 0 };
    const before = p.qty;
    let remaining = qty;
    // This fill's fee, unless a closed trade takes it.
    let openingFee = fee;

    if (p.qty !== 0 && Math.sign(p.qty) !== dir) {
      const closed = Math.min(qty, Math.abs(p.qty));
      const sign = Math.sign(p.qty);
      const points = (price - p.avg) * closed * sign;
      openingFee = 0;
      this.realizedBySymbol.set(symbol, (this.realizedBySymbol.get(symbol) ?? 0) + points);
      const entry: LedgerEntry = {
        t: this.now(),
        symbol,
        qty: closed,
        points,
        avg: p.avg,
        exit: price,
        side: sign > 0 ? 'long' : 'short',
      };
      if (p.openedAt !== undefined) entry.openedAt = p.openedAt;
      // The trade takes every fee of this position not yet in a row, and this whole fill's,
      // also where it opens the other side or leaves some open: the account has paid them,
      // so the trades add up to its realized result and each row's balance follows the last.
      entry.fees = (p.fees ?? 0) + fee;
      entry.feesPaid = this.feesPaid;
      appendClosed(this.ledger, entry);
      p.banked += points;
      p.qty = snapZero(p.qty - sign * closed);
      if (p.qty === 0) p.avg = 0;
      p.fees = 0;
      remaining = snapZero(qty - closed);
    }

    if (remaining > 0) {
      const held = Math.abs(p.qty);
      p.avg = held === 0 ? price : (p.avg * held + price * remaining) / (held + remaining);
      if (held === 0) {
        p.openedAt = this.now();
        p.banked = 0;
        p.fees = 0;
      }
      p.qty += dir * remaining;
      if (openingFee > 0) p.fees = (p.fees ?? 0) + openingFee;
    }
    if (p.fees === 0) delete p.fees;

    if (p.qty === 0) this.positions.delete(symbol);
    else this.positions.set(symbol, p);
    this.markPrice.set(symbol, price);
    this.fills.emit({ symbol, side, qty, price, liquidity, fee, before, after: p.qty });
    this.changes.emit();
    return true;
  }

  /** Closes the symbol at price (at the mark, else the average, when price is unusable). */
  flatten(symbol: string, price: number): boolean {
    const p = this.positions.get(symbol);
    if (!p || p.qty === 0) return false;
    const at = isPos(price) ? price : (this.markOf(symbol) ?? p.avg);
    return this.trade(symbol, p.qty > 0 ? 'sell' : 'buy', Math.abs(p.qty), at, 'taker');
  }

  flattenAll(): void {
    for (const s of this.openSymbols()) {
      const p = this.positions.get(s);
      if (p) this.flatten(s, this.markOf(s) ?? p.avg);
    }
  }

  reset(): void {
    this.positions.clear();
    this.realizedBySymbol.clear();
    this.markPrice.clear();
    this.feesPaid = 0;
    this.ledger = [];
    this.changes.emit();
  }

  /** Open result in price points × quantity. */
  unrealized(symbol: string, price: number): number {
    const p = this.positions.get(symbol);
    return p ? (price - p.avg) * p.qty : 0;
  }

  realizedOnPosition(symbol: string): number {
    return this.positions.get(symbol)?.banked ?? 0;
  }

  /** Takes a new price; false when it is unusable (beyond the paper bound too) or unchanged. */
  mark(symbol: string, price: number): boolean {
    if (!isPrice(price) || this.markPrice.get(symbol) === price) return false;
    this.markPrice.set(symbol, price);
    this.changes.emit();
    return true;
  }

  markOf(symbol: string): number | undefined {
    return this.markPrice.get(symbol);
  }

  account(startBalance: number, pv: (symbol: string) => number = pointValue): MoneySummary {
    let realized = 0;
    for (const [s, pts] of this.realizedBySymbol) realized += pts * pv(s);
    const realizedPnl = realized - this.feesPaid;
    let unrealizedPnl = 0;
    for (const [s, p] of this.positions) unrealizedPnl += ((this.markOf(s) ?? p.avg) - p.avg) * p.qty * pv(s);
    const balance = startBalance + realizedPnl;
    return { balance, equity: balance + unrealizedPnl, realizedPnl, unrealizedPnl, openPositions: this.positions.size };
  }

  getLedger(): LedgerEntry[] {
    return this.ledger;
  }

  toJSON(): StoredBook {
    return {
      positions: [...this.positions].map(([s, p]) => [s, { ...p }]),
      realized: [...this.realizedBySymbol],
      ledger: this.ledger.map((e) => ({ ...e })),
      fees: this.feesPaid,
    };
  }

  /** Loads the stored form; every open position's mark starts at its average price. */
  loadJSON(data: unknown): void {
    const d = (data && typeof data === 'object' ? data : {}) as Partial<Record<keyof StoredBook, unknown>>;
    this.positions.clear();
    this.realizedBySymbol.clear();
    this.markPrice.clear();
    for (const pair of Array.isArray(d.positions) ? d.positions : []) {
      if (!Array.isArray(pair) || typeof pair[0] !== 'string') continue;
      const r = pair[1] as Partial<PositionRecord> | null;
      if (!r || !isNum(r.qty) || r.qty === 0 || !isNum(r.avg)) continue;
      const rec: PositionRecord = { qty: r.qty, avg: r.avg, banked: isNum(r.banked) ? r.banked : 0 };
      if (isNum(r.openedAt)) rec.openedAt = r.openedAt;
      if (isNum(r.fees) && r.fees > 0) rec.fees = r.fees;
      this.positions.set(pair[0], rec);
      if (r.avg > 0) this.markPrice.set(pair[0], r.avg);
    }
    for (const pair of Array.isArray(d.realized) ? d.realized : []) {
      if (Array.isArray(pair) && typeof pair[0] === 'string' && isNum(pair[1]))
        this.realizedBySymbol.set(pair[0], pair[1]);
    }
    this.ledger = Array.isArray(d.ledger) ? (d.ledger.filter((e) => e && typeof e === 'object') as LedgerEntry[]) : [];
    this.feesPaid = isNum(d.fees) ? d.fees : 0;
  }
}
