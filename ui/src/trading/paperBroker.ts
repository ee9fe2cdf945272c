// The paper broker: simulated accounts that live entirely inside the interface. Market
// trades fill at once at the caller's price; resting limit, stop and trailing orders,
// attached exits and protective take-profit / stop-loss pairs wait in one pending list and
// fill when a streamed price crosses them. The account manager also carries the prop-firm
// rules (gauges, lockouts) and copy trading. State is kept in local storage with a backup
// copy and a quarantine copy for unreadable text.

import { pointValue, findInstrument, symbolPrefix, quantityUnit } from '../market/instruments';
import { notify } from '../alerts/notify';
import { paperBalance, paperFeesOn, readSettings } from './paperSettings';
import {
  checkRisk,
  dayKey,
  formatCount,
  lockReasonFor,
  lockWords,
  ruleGauges,
  ruleOn,
  riskLimits,
  type AccountRules,
  type LockReason,
  type RuleGauge,
  type Side,
} from './risk';

export { checkRisk, RISK_DEFAULTS } from './risk';
export type { AccountRules, RiskLimits, RiskOrder, RiskContext, RiskResult, RuleGauge, LockReason, Side } from './risk';

// ---- shapes -------------------------------------------------------------------------------

export type OrderKind = 'limit' | 'stop';
export type Liquidity = 'maker' | 'taker';
/** Where a price comes from: the live feeds, or the chart's bar replay. */
export type MarkSource = 'live' | 'replay';

export interface PositionRecord {
  qty: number;
  avg: number;
  openedAt?: number;
  banked: number;
}

export interface LedgerEntry {
  t: number;
  symbol: string;
  qty: number;
  points: number;
  avg: number;
  exit: number;
  side: 'long' | 'short';
  openedAt?: number;
}

export interface AccountMeta {
  id: string;
  name: string;
  firm?: string;
  rules: AccountRules;
  copy?: boolean;
  replay?: boolean;
}

export interface PlaceOptions {
  tif?: string;
  postOnly?: boolean;
  trail?: number;
  bracketTp?: number;
  bracketSl?: number;
}

export interface PaperOrder extends PlaceOptions {
  id: string;
  accountId: string;
  symbol: string;
  side: Side;
  qty: number;
  price: number;
  kind: OrderKind;
  oco?: string;
}

export interface MoneySummary {
  balance: number;
  equity: number;
  realizedPnl: number;
  unrealizedPnl: number;
  openPositions: number;
}

export interface LockRecord {
  reason: LockReason;
}
export interface DayRecord {
  date: string;
  equity: number;
}
export interface TradeCount {
  date: string;
  count: number;
}

export interface AccountView {
  meta: AccountMeta;
  summary: MoneySummary;
  rules: RuleGauge[];
  locked?: LockRecord;
  tradesToday: number;
}

export interface LedgerRow {
  t: number;
  symbol: string;
  qty: number;
  pnl: number;
  balanceAfter: number;
  avg: number;
  exit: number;
  side: 'long' | 'short';
  openedAt?: number;
}

export interface StoredBook {
  positions: [string, PositionRecord][];
  realized: [string, number][];
  ledger: LedgerEntry[];
  fees: number;
}

export interface StoredAccounts {
  metas: AccountMeta[];
  activeId: string;
  copyMode: boolean;
  brokers: Record<string, StoredBook>;
  peak: [string, number][];
  day: [string, DayRecord][];
  locked: [string, LockRecord][];
  trades: [string, TradeCount][];
  pending: PaperOrder[];
}

/** One fill on a book, as the book saw it. */
export interface BookFill {
  symbol: string;
  side: Side;
  qty: number;
  price: number;
  liquidity: Liquidity;
  fee: number;
  /** Signed position before and after the fill. */
  before: number;
  after: number;
}

export type FillCause = 'trade' | 'order' | 'flatten' | 'lockout';

/** One fill on an account, with what caused it. */
export interface FillEvent extends BookFill {
  accountId: string;
  cause: FillCause;
  orderId?: string;
  /** True when a protective take-profit / stop-loss leg filled. */
  protective: boolean;
}

// ---- constants --------------------------------------------------------------------------

export const ACCOUNTS_KEY = 'lodestone.accounts:v1';
export const BACKUP_KEY = `${ACCOUNTS_KEY}.bak`;
export const CORRUPT_KEY = `${ACCOUNTS_KEY}.corrupt`;
export const REPLAY_ID = 'replay';
export const LEDGER_CAP = 500;
/** Price-driven changes (trailing peaks, trailed stops) are stored at most this often. */
export const SAVE_THROTTLE_MS = 1000;

// Quantities below this are float residue of a close, not a position.
const QTY_EPS = 1e-9;

// ---- small helpers ----------------------------------------------------------------------

type Listener<T> = (value: T) => void;

/** A change notifier: subscribe returns an unsubscribe; emit calls a snapshot of listeners. */
export class Notifier<T = void> {
  private entries: { fn: Listener<T> }[] = [];

  subscribe(fn: Listener<T>): () => void {
    const entry = { fn };
    this.entries.push(entry);
    return () => {
      this.entries = this.entries.filter((e) => e !== entry);
    };
  }

  emit(value: T): void {
    for (const e of [...this.entries]) {
      try {
        e.fn(value);
      } catch {
        // a failing listener must not stop the others
      }
    }
  }
}

let idSeq = 0;

/** "acct-" + time in base 36 + "-" + a per-load sequence number (first is 1). */
export function newId(): string {
  idSeq += 1;
  return `acct-${Date.now().toString(36)}-${idSeq}`;
}

const isPos = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;
const isNum = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);
const isSide = (s: unknown): s is Side => s === 'buy' || s === 'sell';
const isKind = (k: unknown): k is OrderKind => k === 'limit' || k === 'stop';
const snapZero = (q: number) => (Math.abs(q) < QTY_EPS ? 0 : q);

// ---- pure order rules -------------------------------------------------------------------

/** Buy limit / sell stop trigger at or below their price; sell limit / buy stop at or above. */
export function isTriggered(order: { side: Side; kind: OrderKind; price: number }, price: number): boolean {
  const atOrBelow = (order.side === 'buy' && order.kind === 'limit') || (order.side === 'sell' && order.kind === 'stop');
  return atOrBelow ? price <= order.price : price >= order.price;
}

/** The trigger price after a trailing order follows the market by its trail distance. */
export function trailedPrice(order: { side: Side; price: number; trail?: number }, price: number): number {
  if (!isPos(order.trail)) return order.price;
  return order.side === 'sell' ? Math.max(order.price, price - order.trail) : Math.min(order.price, price + order.trail);
}

/** Kind of a click-placed order: a limit on the near side of the market, a stop beyond it. */
export function entryKind(side: Side, price: number, mark: number): OrderKind {
  if (side === 'buy') return price <= mark ? 'limit' : 'stop';
  return price >= mark ? 'limit' : 'stop';
}

/** The order that closes a position, or undefined when flat. */
export function exitOf(pos: { qty: number }): { side: Side; qty: number } | undefined {
  if (!pos.qty) return undefined;
  return { side: pos.qty > 0 ? 'sell' : 'buy', qty: Math.abs(pos.qty) };
}

/** Simulated commission of one fill, in dollars. */
export function feeFor(symbol: string, qty: number, price: number, liquidity: Liquidity = 'taker'): number {
  if (!paperFeesOn()) return 0;
  const inst = findInstrument(symbol);
  const cls = symbolPrefix(inst ? inst.dbSymbol : symbol).toLowerCase();
  if (cls === 'stock') return 0;
  if (cls === 'crypto' || cls === 'kraken' || cls === 'tt') {
    const bps = liquidity === 'maker' ? 2 : 5;
    return (Math.abs(qty) * price * bps) / 10_000;
  }
  const pv = inst && isNum(inst.pv) ? inst.pv : 1;
  return Math.abs(qty) * (pv <= 5 ? 0.85 : 2.5);
}

// ---- one account's book -----------------------------------------------------------------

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

  /** One fill. Needs a finite positive quantity and price; answers whether it filled. */
  trade(symbol: string, side: Side, qty: number, price: number, liquidity: Liquidity = 'taker'): boolean {
    if (!isPos(qty) || !isPos(price) || !isSide(side)) return false;
    const fee = feeFor(symbol, qty, price, liquidity);
    this.feesPaid += fee;
    const dir = side === 'buy' ? 1 : -1;
    const old = this.positions.get(symbol);
    const p: PositionRecord = old ? { ...old } : { qty: 0, avg: 0, banked: 0 };
    const before = p.qty;
    let remaining = qty;

    if (p.qty !== 0 && Math.sign(p.qty) !== dir) {
      const closed = Math.min(qty, Math.abs(p.qty));
      const sign = Math.sign(p.qty);
      const points = (price - p.avg) * closed * sign;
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
      this.ledger.push(entry);
      if (this.ledger.length > LEDGER_CAP) this.ledger.splice(0, this.ledger.length - LEDGER_CAP);
      p.banked += points;
      p.qty = snapZero(p.qty - sign * closed);
      if (p.qty === 0) p.avg = 0;
      remaining = snapZero(qty - closed);
    }

    if (remaining > 0) {
      const held = Math.abs(p.qty);
      p.avg = held === 0 ? price : (p.avg * held + price * remaining) / (held + remaining);
      if (held === 0) {
        p.openedAt = this.now();
        p.banked = 0;
      }
      p.qty += dir * remaining;
    }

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

  /** Takes a new price; false when it is unusable or unchanged. */
  mark(symbol: string, price: number): boolean {
    if (!isPos(price) || this.markPrice.get(symbol) === price) return false;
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
      this.positions.set(pair[0], rec);
      if (r.avg > 0) this.markPrice.set(pair[0], r.avg);
    }
    for (const pair of Array.isArray(d.realized) ? d.realized : []) {
      if (Array.isArray(pair) && typeof pair[0] === 'string' && isNum(pair[1])) this.realizedBySymbol.set(pair[0], pair[1]);
    }
    this.ledger = Array.isArray(d.ledger) ? (d.ledger.filter((e) => e && typeof e === 'object') as LedgerEntry[]) : [];
    this.feesPaid = isNum(d.fees) ? d.fees : 0;
  }
}

// ---- storage plumbing -------------------------------------------------------------------

/** Revision of a stored accounts text, written first so it can be read without parsing. */
function revOf(text: string | null | undefined): number | undefined {
  if (!text) return undefined;
  const m = /^\{"rev":(\d+)[,}]/.exec(text);
  return m ? Number(m[1]) : undefined;
}

function hasHistory(s: StoredAccounts): boolean {
  if (s.metas.length > 1) return true;
  return Object.values(s.brokers).some((b) => b.ledger.length > 0 || b.positions.length > 0);
}

function closedTrades(s: { brokers?: Record<string, { ledger?: unknown }> }): number {
  let n = 0;
  for (const b of Object.values(s.brokers ?? {})) if (b && Array.isArray(b.ledger)) n += b.ledger.length;
  return n;
}

function defaultStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function parseMeta(v: unknown): AccountMeta | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const m = v as Partial<AccountMeta>;
  if (typeof m.id !== 'string' || m.id === '' || m.id === REPLAY_ID) return undefined;
  const rules = (m.rules && typeof m.rules === 'object' ? { ...m.rules } : {}) as AccountRules;
  if (!isNum(rules.startBalance)) rules.startBalance = paperBalance();
  const meta: AccountMeta = { id: m.id, name: typeof m.name === 'string' ? m.name : m.id, rules, copy: !!m.copy };
  if (typeof m.firm === 'string' && m.firm) meta.firm = m.firm;
  return meta;
}

function parseOrder(v: unknown): PaperOrder | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const o = v as Partial<PaperOrder>;
  if (typeof o.id !== 'string' || typeof o.accountId !== 'string' || typeof o.symbol !== 'string') return undefined;
  if (!isSide(o.side) || !isKind(o.kind) || !isPos(o.qty) || !isPos(o.price)) return undefined;
  const order: PaperOrder = { id: o.id, accountId: o.accountId, symbol: o.symbol, side: o.side, qty: o.qty, price: o.price, kind: o.kind };
  if (typeof o.oco === 'string') order.oco = o.oco;
  copyOptions(o, order);
  return order;
}

/** Copies the known placing options (and nothing else) onto an order. */
function copyOptions(from: PlaceOptions, to: PaperOrder): void {
  if (isPos(from.bracketTp)) to.bracketTp = from.bracketTp;
  if (isPos(from.bracketSl)) to.bracketSl = from.bracketSl;
  if (isPos(from.trail)) to.trail = from.trail;
  if (typeof from.tif === 'string') to.tif = from.tif;
  if (typeof from.postOnly === 'boolean') to.postOnly = from.postOnly;
}

function pairs<T>(v: unknown, ok: (x: unknown) => x is T): Map<string, T> {
  const m = new Map<string, T>();
  if (!Array.isArray(v)) return m;
  for (const p of v) if (Array.isArray(p) && typeof p[0] === 'string' && ok(p[1])) m.set(p[0], p[1]);
  return m;
}
const isDay = (x: unknown): x is DayRecord =>
  !!x && typeof x === 'object' && typeof (x as DayRecord).date === 'string' && isNum((x as DayRecord).equity);
const isLock = (x: unknown): x is LockRecord => !!x && typeof x === 'object' && typeof (x as LockRecord).reason === 'string';
const isCount = (x: unknown): x is TradeCount =>
  !!x && typeof x === 'object' && typeof (x as TradeCount).date === 'string' && isNum((x as TradeCount).count);

interface TouchResult {
  peak: boolean;
  day: boolean;
  locked: boolean;
}

export interface PaperAccountsOptions {
  /** Local storage to use; null keeps everything in memory. Defaults to window.localStorage. */
  storage?: Storage | null;
  /** Listen to page hide (flush pending saves) and to other windows' writes. */
  attach?: boolean;
  now?: () => number;
}

// ---- the account manager ----------------------------------------------------------------

export class PaperAccounts {
  brokers = new Map<string, PaperBook>();
  metas: AccountMeta[] = [];
  activeId = '';
  copyMode = false;
  peak = new Map<string, number>();
  day = new Map<string, DayRecord>();
  locked = new Map<string, LockRecord>();
  trades = new Map<string, TradeCount>();
  pending: PaperOrder[] = [];
  replayReturnId: string | undefined;
  replaying = false;
  readonly changes = new Notifier<void>();
  readonly fillEvents = new Notifier<FillEvent>();

  private readonly store: Storage | null;
  private readonly now: () => number;
  private seenRev = 0;
  private dirty = false;
  private saveTimer: ReturnType<typeof setTimeout> | undefined;
  private lastSaveAt = Number.NEGATIVE_INFINITY;
  private detach: () => void = () => {};
  private fillCtx: { cause: FillCause; orderId?: string; protective: boolean } = { cause: 'trade', protective: false };

  constructor(opts: PaperAccountsOptions = {}) {
    this.store = opts.storage !== undefined ? opts.storage : defaultStorage();
    this.now = opts.now ?? Date.now;
    this.restore();
    if (this.metas.length === 0) this.seedDefault();
    if (opts.attach && typeof window !== 'undefined') this.attachWindow();
  }

  // -- notifications --

  subscribe(listener: () => void): () => void {
    return this.changes.subscribe(listener);
  }

  /** Every fill on any account, with its cause; for journals, notices and checks. */
  onFill(listener: (e: FillEvent) => void): () => void {
    return this.fillEvents.subscribe(listener);
  }

  // -- accounts --

  private meta(id: string): AccountMeta | undefined {
    return this.metas.find((m) => m.id === id);
  }

  private listedMetas(): AccountMeta[] {
    return this.metas.filter((m) => !m.replay);
  }

  private newBook(id: string): PaperBook {
    const book = new PaperBook(this.now);
    book.fills.subscribe((f) => this.fillEvents.emit({ ...f, accountId: id, ...this.fillCtx }));
    return book;
  }

  private seedDefault(): void {
    const id = newId();
    const startBalance = paperBalance();
    this.metas = [...this.metas, { id, name: 'Paper', rules: { startBalance }, copy: true }];
    this.brokers.set(id, this.newBook(id));
    this.peak.set(id, startBalance);
    this.activeId = id;
  }

  list(): AccountView[] {
    return this.listedMetas()
      .map((m) => this.view(m.id))
      .filter((v): v is AccountView => v !== undefined);
  }

  view(id: string): AccountView | undefined {
    const meta = this.meta(id);
    const book = this.brokers.get(id);
    if (!meta || !book) return undefined;
    const summary = book.account(meta.rules.startBalance);
    const v: AccountView = {
      meta,
      summary,
      rules: ruleGauges(meta.rules, {
        equity: summary.equity,
        peak: this.peak.get(id),
        dayStartEquity: this.day.get(id)?.equity,
      }),
      tradesToday: this.tradesToday(id),
    };
    const lock = this.locked.get(id);
    if (lock) v.locked = lock;
    return v;
  }

  activeView(): AccountView | undefined {
    this.active();
    return this.view(this.activeId) ?? this.list()[0];
  }

  /** The active book; falls back to the first account (seeding one when none exists). */
  active(): PaperBook {
    let book = this.brokers.get(this.activeId);
    if (book && this.meta(this.activeId)) return book;
    if (this.listedMetas().length === 0) this.seedDefault();
    const first = this.listedMetas()[0];
    this.activeId = first.id;
    book = this.brokers.get(first.id);
    if (!book) {
      book = this.newBook(first.id);
      this.brokers.set(first.id, book);
    }
    return book;
  }

  getActiveId(): string {
    this.active();
    return this.activeId;
  }

  activeMeta(): AccountMeta {
    this.active();
    return this.meta(this.activeId) ?? this.listedMetas()[0];
  }

  isCopyMode(): boolean {
    return this.copyMode;
  }

  add(meta: Omit<AccountMeta, 'id'>): string {
    this.pull();
    const id = newId();
    const rules: AccountRules = { ...(meta.rules ?? {}) } as AccountRules;
    if (!isNum(rules.startBalance)) rules.startBalance = paperBalance();
    const m: AccountMeta = { ...meta, id, name: meta.name ?? 'Paper', rules, copy: !!meta.copy };
    delete m.replay;
    this.metas = [...this.metas.filter((x) => !x.replay), m, ...this.metas.filter((x) => x.replay)];
    this.brokers.set(id, this.newBook(id));
    this.peak.set(id, rules.startBalance);
    this.commit();
    return id;
  }

  update(id: string, patch: Partial<Omit<AccountMeta, 'id' | 'replay' | 'rules'>> & { rules?: Partial<AccountRules> }): void {
    this.pull();
    const i = this.metas.findIndex((m) => m.id === id);
    if (i < 0) return;
    const old = this.metas[i];
    const { rules, ...rest } = patch;
    const next: AccountMeta = { ...old, ...rest, id: old.id, rules: rules ? { ...old.rules, ...rules } : old.rules };
    if (old.replay) next.replay = true;
    if (!isNum(next.rules.startBalance)) next.rules.startBalance = old.rules.startBalance;
    // Equity moves with the start balance; the recorded peak and day-start equity move with
    // it, so an edited balance neither breaches nor hides a drawdown or daily loss.
    const shift = next.rules.startBalance - old.rules.startBalance;
    if (shift !== 0) {
      const peak = this.peak.get(id);
      if (peak !== undefined) this.peak.set(id, peak + shift);
      const day = this.day.get(id);
      if (day) this.day.set(id, { ...day, equity: day.equity + shift });
    }
    this.metas = this.metas.map((m, j) => (j === i ? next : m));
    this.commit();
  }

  /** Drops an account with its book, rule state and every order; refused for the last one. */
  remove(id: string): void {
    this.pull();
    if (id === REPLAY_ID || !this.meta(id) || this.listedMetas().length <= 1) return;
    this.metas = this.metas.filter((m) => m.id !== id);
    this.brokers.delete(id);
    this.peak.delete(id);
    this.day.delete(id);
    this.locked.delete(id);
    this.trades.delete(id);
    this.pending = this.pending.filter((o) => o.accountId !== id);
    if (this.activeId === id) this.activeId = this.listedMetas()[0].id;
    this.save();
    this.syncBackup();
    this.changes.emit();
  }

  setActive(id: string): void {
    this.pull();
    if (id === this.activeId || !this.brokers.has(id) || !this.meta(id)) return;
    if (id === REPLAY_ID && !this.replaying) return;
    this.activeId = id;
    this.commit();
  }

  setCopyMode(flag: boolean): void {
    this.pull();
    this.copyMode = !!flag;
    this.commit();
  }

  /** Clears the book and the rule state; pending entry orders stay, protective legs go. */
  reset(id: string): void {
    this.pull();
    const meta = this.meta(id);
    const book = this.brokers.get(id);
    if (!meta || !book) return;
    book.reset();
    this.locked.delete(id);
    this.trades.delete(id);
    this.day.delete(id);
    this.peak.set(id, meta.rules.startBalance);
    this.pending = this.pending.filter((o) => !(o.accountId === id && o.oco));
    this.save();
    this.syncBackup();
    this.changes.emit();
  }

  // -- prop rules --

  /** Rule check after a fill, flatten or price change of the account. */
  touch(id: string): TouchResult {
    const res: TouchResult = { peak: false, day: false, locked: false };
    const meta = this.meta(id);
    const book = this.brokers.get(id);
    if (!meta || !book) return res;
    const start = meta.rules.startBalance;
    const equity = book.account(start).equity;
    const prevPeak = this.peak.get(id);
    const peak = Math.max(prevPeak ?? start, equity);
    if (peak !== prevPeak) {
      this.peak.set(id, peak);
      res.peak = true;
    }
    const today = dayKey(new Date(this.now()));
    const d = this.day.get(id);
    if (!d || d.date !== today) {
      this.day.set(id, { date: today, equity });
      res.day = true;
      if (d) {
        this.locked.delete(id);
        // A count already begun today (the fill that led to this check) is kept.
        if (this.trades.get(id)?.date !== today) this.trades.delete(id);
      }
    }
    res.locked = this.enforce(id, meta, book, equity);
    return res;
  }

  /** Flattens and locks the account when a lock rule is breached; true when it locked. */
  enforce(id: string, meta: AccountMeta, book: PaperBook, equity: number): boolean {
    if (this.locked.has(id)) return false;
    const reason = lockReasonFor(meta.rules, {
      equity,
      peak: this.peak.get(id),
      dayStartEquity: this.day.get(id)?.equity,
    });
    if (!reason) return false;
    this.withFillCtx({ cause: 'lockout', protective: false }, () => book.flattenAll());
    this.pending = this.pending.filter((o) => o.accountId !== id);
    this.locked.set(id, { reason });
    return true;
  }

  canTrade(id: string): boolean {
    return this.blockReason(id) === undefined;
  }

  /** Why the account may not trade now (locked, or at its daily fill cap), or undefined. */
  blockReason(id: string): string | undefined {
    const meta = this.meta(id);
    const name = meta?.name || id;
    const lock = this.locked.get(id);
    if (lock) return `Account "${name}" is locked: ${lockWords(lock.reason)}. Flat until a new session or a reset.`;
    const cap = ruleOn(meta?.rules.maxTradesPerDay);
    if (cap !== undefined && this.tradesToday(id) >= cap) {
      return `Account "${name}" has reached its cap of ${formatCount(cap, 'fill')} today. Trading resumes tomorrow or after a reset.`;
    }
    return undefined;
  }

  bumpTrades(id: string): void {
    const today = dayKey(new Date(this.now()));
    const t = this.trades.get(id);
    this.trades.set(id, { date: today, count: t && t.date === today ? t.count + 1 : 1 });
  }

  tradesToday(id: string): number {
    const t = this.trades.get(id);
    return t && t.date === dayKey(new Date(this.now())) ? t.count : 0;
  }

  isLocked(id: string): LockRecord | undefined {
    return this.locked.get(id);
  }

  // -- copy trading --

  targets(): string[] {
    const active = this.getActiveId();
    if (active === REPLAY_ID || !this.copyMode) return [active];
    const out = [active];
    for (const m of this.listedMetas()) if (m.copy && !out.includes(m.id)) out.push(m.id);
    return out;
  }

  followerFits(id: string, symbol: string, side: Side, qty: number, price: number): boolean {
    const book = this.brokers.get(id);
    if (!book) return true;
    const limits = riskLimits(readSettings());
    const res = checkRisk(
      { side, qty, kind: 'market' },
      {
        positionQty: book.position(symbol).qty,
        mark: book.markOf(symbol) ?? (isPos(price) ? price : undefined),
        limits: { maxOrderQty: 0, maxOrderUsd: 0, priceBandPct: 0, maxPositionQty: limits.maxPositionQty, maxPositionUsd: limits.maxPositionUsd },
        unit: quantityUnit(symbol),
      },
    );
    if (res.ok) return true;
    console.warn(`[risk] copy-trade: skipped "${this.meta(id)?.name || id}" — ${res.reason}`);
    return false;
  }

  // -- trading --

  /** A market fill on the active account and, in copy mode, its followers. */
  trade(symbol: string, side: Side, qty: number, price: number, liquidity: Liquidity = 'taker'): boolean {
    this.pull();
    if (!isPos(qty) || !isPos(price) || !isSide(side)) return false;
    const activeId = this.getActiveId();
    const block = this.blockReason(activeId);
    if (block) {
      notify('Order blocked', block);
      return false;
    }
    const filled: string[] = [];
    for (const id of this.targets()) {
      const book = this.brokers.get(id);
      if (!book) continue;
      if (id !== activeId) {
        const why = this.blockReason(id);
        if (why) {
          console.warn(`[risk] copy-trade: skipped "${this.meta(id)?.name || id}" — ${why}`);
          continue;
        }
        if (!this.followerFits(id, symbol, side, qty, price)) continue;
      }
      const ok = this.withFillCtx({ cause: 'trade', protective: false }, () => book.trade(symbol, side, qty, price, liquidity));
      if (!ok) continue;
      this.bumpTrades(id);
      this.touch(id);
      filled.push(id);
    }
    for (const id of filled) this.resyncBracket(symbol, id);
    this.save();
    this.changes.emit();
    return filled.includes(activeId);
  }

  /** Closes the symbol on every target account at price and drops their protective legs. */
  flatten(symbol: string, price: number): void {
    this.pull();
    const ids = this.targets();
    for (const id of ids) {
      const book = this.brokers.get(id);
      if (!book) continue;
      this.withFillCtx({ cause: 'flatten', protective: false }, () => book.flatten(symbol, price));
      this.touch(id);
    }
    for (const id of ids) this.dropLegs(symbol, id);
    this.save();
    this.changes.emit();
  }

  /** Places a resting order on the active account; answers its id, or "" when nothing rests. */
  placeOrder(symbol: string, side: Side, qty: number, price: number, kind: OrderKind, options: PlaceOptions = {}): string {
    this.pull();
    if (!isPos(qty) || !isPos(price) || !isSide(side) || !isKind(kind)) return '';
    const activeId = this.getActiveId();
    const block = this.blockReason(activeId);
    if (block) {
      notify('Order blocked', block);
      return '';
    }
    const id = newId();
    const mark = this.active().markOf(symbol);
    const marketable = mark !== undefined && isTriggered({ side, kind, price }, mark);
    if (options.postOnly && marketable) return '';
    if (options.tif === 'ioc') {
      // Immediate-or-cancel never rests: it trades now or not at all.
      if (marketable && mark !== undefined) this.trade(symbol, side, qty, mark, 'taker');
      return '';
    }
    const order: PaperOrder = { id, accountId: activeId, symbol, side, qty, price, kind };
    copyOptions(options, order);
    this.pending = [...this.pending, order];
    this.commit();
    return id;
  }

  allPending(): PaperOrder[] {
    return this.pending.filter((o) => o.accountId !== REPLAY_ID).map((o) => ({ ...o }));
  }

  pendingFor(symbol: string): PaperOrder[] {
    const active = this.getActiveId();
    return this.pending.filter((o) => o.accountId === active && o.symbol === symbol).map((o) => ({ ...o }));
  }

  cancelOrder(id: string): void {
    this.pull();
    const before = this.pending.length;
    this.pending = this.pending.filter((o) => o.id !== id);
    if (this.pending.length !== before) this.commit();
  }

  /** Reprices an order; a protective leg is never moved to a price that fills at once. */
  updateOrder(id: string, price: number, kind: OrderKind): boolean {
    this.pull();
    const o = this.pending.find((x) => x.id === id);
    if (!o || !isPos(price) || !isKind(kind)) return false;
    if (o.price === price && o.kind === kind) return false;
    if (o.oco) {
      const ref = this.brokers.get(o.accountId)?.markOf(o.symbol);
      if (ref !== undefined && isTriggered({ side: o.side, kind, price }, ref)) {
        notify('Order not moved', this.fillsAtOnceText(o.kind === 'limit' ? 'tp' : 'sl', price, ref));
        return false;
      }
    }
    this.pending = this.pending.map((x) => (x.id === id ? { ...x, price, kind } : x));
    this.commit();
    return true;
  }

  updateOrderQty(id: string, qty: number): boolean {
    this.pull();
    const o = this.pending.find((x) => x.id === id);
    if (!o || o.oco || !isPos(qty) || o.qty === qty) return false;
    this.pending = this.pending.map((x) => (x.id === id ? { ...x, qty } : x));
    this.commit();
    return true;
  }

  // -- protective pairs --

  private legsOf(accountId: string, symbol: string): PaperOrder[] {
    return this.pending.filter((o) => o.accountId === accountId && o.symbol === symbol && o.oco !== undefined);
  }

  private dropLegs(symbol: string, accountId: string): boolean {
    const before = this.pending.length;
    this.pending = this.pending.filter((o) => !(o.accountId === accountId && o.symbol === symbol && o.oco !== undefined));
    return this.pending.length !== before;
  }

  /** Appends a take-profit and a stop-loss leg of one new group; a leg that would fill at the reference is left out. */
  armBracketLegs(
    accountId: string,
    symbol: string,
    side: Side,
    qty: number,
    tp: number | undefined,
    sl: number | undefined,
    reference?: number,
  ): PaperOrder[] {
    if (!isPos(qty) || !isSide(side)) return [];
    const oco = newId();
    const legs: PaperOrder[] = [];
    const want: [number | undefined, OrderKind][] = [
      [tp, 'limit'],
      [sl, 'stop'],
    ];
    for (const [price, kind] of want) {
      if (!isPos(price)) continue;
      if (isPos(reference) && isTriggered({ side, kind, price }, reference)) continue;
      legs.push({ id: newId(), accountId, symbol, side, qty, price, kind, oco });
    }
    this.pending = [...this.pending, ...legs];
    return legs;
  }

  placeBracket(symbol: string, side: Side, qty: number, tp?: number, sl?: number, useMark = true): void {
    this.pull();
    const book = this.active();
    const id = this.activeId;
    this.dropLegs(symbol, id);
    if ((isPos(tp) || isPos(sl)) && isPos(qty)) {
      let reference: number | undefined;
      if (useMark) {
        const avg = book.position(symbol).avg;
        reference = book.markOf(symbol) ?? (avg > 0 ? avg : undefined);
      }
      this.armBracketLegs(id, symbol, side, qty, tp, sl, reference);
    }
    this.commit();
  }

  setTarget(symbol: string, price: number): boolean {
    return this.moveLeg(symbol, 'tp', price);
  }

  setStop(symbol: string, price: number): boolean {
    return this.moveLeg(symbol, 'sl', price);
  }

  private fillsAtOnceText(which: 'tp' | 'sl', price: number, ref: number): string {
    const what = which === 'tp' ? 'Take-profit' : 'Stop-loss';
    return `${what} at ${price} would fill at once against the market (${ref}). Your previous exits stay in place.`;
  }

  /** Moves one leg of the active position's pair, keeping the other; refused when it would fill at once. */
  private moveLeg(symbol: string, which: 'tp' | 'sl', price: number): boolean {
    this.pull();
    const book = this.active();
    const pos = book.position(symbol);
    const exit = exitOf(pos);
    if (!exit || !isPos(price)) return false;
    const kind: OrderKind = which === 'tp' ? 'limit' : 'stop';
    const ref = book.markOf(symbol) ?? (pos.avg > 0 ? pos.avg : undefined);
    if (ref !== undefined && isTriggered({ side: exit.side, kind, price }, ref)) {
      notify('Order not moved', this.fillsAtOnceText(which, price, ref));
      return false;
    }
    const tp = which === 'tp' ? price : this.bracketLeg(symbol, 'tp')?.price;
    const sl = which === 'sl' ? price : this.bracketLeg(symbol, 'sl')?.price;
    // The new leg was checked above; the kept leg stays as it was.
    this.placeBracket(symbol, exit.side, exit.qty, tp, sl, false);
    return true;
  }

  /** Re-arms an account's pair to cover its whole position, or drops it when flat. */
  resyncBracket(symbol: string, accountId: string = this.getActiveId()): void {
    const legs = this.legsOf(accountId, symbol);
    if (legs.length === 0) return;
    const book = this.brokers.get(accountId);
    const exit = book ? exitOf(book.position(symbol)) : undefined;
    if (!exit) {
      this.dropLegs(symbol, accountId);
      return;
    }
    if (legs.every((l) => l.side === exit.side && l.qty === exit.qty) && new Set(legs.map((l) => l.oco)).size === 1) return;
    const tp = legs.find((l) => l.kind === 'limit')?.price;
    const sl = legs.find((l) => l.kind === 'stop')?.price;
    this.dropLegs(symbol, accountId);
    this.armBracketLegs(accountId, symbol, exit.side, exit.qty, tp, sl);
  }

  dropBrackets(symbol: string): void {
    this.pull();
    if (this.dropLegs(symbol, this.getActiveId())) this.commit();
  }

  /** Sets or clears (price undefined) the exit attached to a resting entry order. */
  setOrderBracket(id: string, which: 'tp' | 'sl', price?: number | null): boolean {
    this.pull();
    const o = this.pending.find((x) => x.id === id);
    if (!o || o.oco) return false;
    const field = which === 'tp' ? 'bracketTp' : 'bracketSl';
    const next = { ...o };
    if (price === undefined || price === null) delete next[field];
    else if (isPos(price)) next[field] = price;
    else return false;
    this.pending = this.pending.map((x) => (x.id === id ? next : x));
    this.commit();
    return true;
  }

  bracketLeg(symbol: string, kind: 'tp' | 'sl' | OrderKind): PaperOrder | undefined {
    const k: OrderKind = kind === 'tp' || kind === 'limit' ? 'limit' : 'stop';
    const leg = this.legsOf(this.getActiveId(), symbol).find((o) => o.kind === k);
    return leg ? { ...leg } : undefined;
  }

  exitFor(symbol: string): { side: Side; qty: number } | undefined {
    return exitOf(this.active().position(symbol));
  }

  // -- prices --

  /**
   * A price update. Live prices move every account except the replay account; replay prices
   * move only the replay account. Marks books, runs the rule checks, trails and fills orders.
   */
  mark(symbol: string, price: number, source: MarkSource = 'live'): void {
    this.markOnce(symbol, price, source, true);
  }

  private markOnce(symbol: string, price: number, source: MarkSource, retry: boolean): void {
    if (!isPos(price)) return;
    const wantReplay = source === 'replay';
    const inScope = (accountId: string) => (accountId === REPLAY_ID) === wantReplay;
    let changed = false;
    let storeNow = false;
    let storeSoon = false;

    for (const [id, book] of this.brokers) {
      if (!inScope(id) || !book.mark(symbol, price)) continue;
      changed = true;
      const t = this.touch(id);
      if (t.locked || t.day) storeNow = true;
      else if (t.peak) storeSoon = true;
    }

    // Orders whose account is gone can never fill.
    const orphans = this.pending.filter((o) => !this.brokers.has(o.accountId));
    if (orphans.length) {
      this.pending = this.pending.filter((o) => this.brokers.has(o.accountId));
      changed = storeNow = true;
    }

    this.pending = this.pending.map((o) => {
      if (o.symbol !== symbol || !inScope(o.accountId) || !isPos(o.trail)) return o;
      const np = trailedPrice(o, price);
      if (np === o.price) return o;
      changed = storeSoon = true;
      return { ...o, price: np };
    });

    const triggered = this.pending.filter((o) => o.symbol === symbol && inScope(o.accountId) && isTriggered(o, price));
    const gone = new Set<string>();
    const groups = new Set<string>();
    const touchedAccounts = new Set<string>();
    for (const o of triggered) {
      gone.add(o.id);
      if (o.oco !== undefined) {
        // One leg of a group per update: its sibling is cancelled, never filled too.
        if (groups.has(o.oco)) continue;
        groups.add(o.oco);
      }
      if (!this.pending.some((x) => x.id === o.id)) continue; // removed by a lockout above
      const book = this.brokers.get(o.accountId);
      if (!book) continue;
      touchedAccounts.add(o.accountId);
      const why = this.blockReason(o.accountId);
      if (why) {
        notify('Order not filled', `${o.side === 'buy' ? 'Buy' : 'Sell'} ${o.kind} ${o.qty} ${o.symbol} @ ${o.price} was cancelled. ${why}`);
        continue;
      }
      let qty = o.qty;
      if (o.oco !== undefined) {
        // Protective legs only ever reduce the position they protect.
        const pos = book.position(symbol).qty;
        const closable = o.side === 'sell' ? Math.max(0, pos) : Math.max(0, -pos);
        qty = Math.min(qty, closable);
        if (!(qty > 0)) continue;
      }
      const isStop = o.kind === 'stop';
      const ok = this.withFillCtx({ cause: 'order', orderId: o.id, protective: o.oco !== undefined }, () =>
        book.trade(symbol, o.side, qty, isStop ? price : o.price, isStop ? 'taker' : 'maker'),
      );
      if (!ok) continue;
      // A limit fills at its own price, but the market is where this update says it is.
      book.markPrice.set(symbol, price);
      this.bumpTrades(o.accountId);
      this.touch(o.accountId);
      const fillPrice = isStop ? price : o.price;
      if (o.oco === undefined && (isPos(o.bracketTp) || isPos(o.bracketSl))) {
        this.armBracketLegs(o.accountId, symbol, o.side === 'buy' ? 'sell' : 'buy', o.qty, o.bracketTp, o.bracketSl, fillPrice);
      }
    }

    if (triggered.length) {
      this.pending = this.pending.filter((o) => !gone.has(o.id) && !(o.oco !== undefined && groups.has(o.oco)));
      touchedAccounts.add(this.getActiveId());
      for (const id of touchedAccounts) this.resyncBracket(symbol, id);
      changed = storeNow = true;
    }

    if (storeNow) {
      if (this.persistState() === 'adopted' && retry) {
        // Another window wrote first: its state was adopted; apply this price to it once more.
        this.markOnce(symbol, price, source, false);
        return;
      }
    } else if (storeSoon) this.scheduleSave();
    if (changed) this.changes.emit();
  }

  // -- ledger --

  activeLedger(): LedgerRow[] {
    const meta = this.activeMeta();
    const book = this.active();
    let balance = book.account(meta.rules.startBalance).balance;
    const rows: LedgerRow[] = [];
    const ledger = book.getLedger();
    for (let i = ledger.length - 1; i >= 0; i--) {
      const e = ledger[i];
      const pnl = e.points * pointValue(e.symbol);
      const row: LedgerRow = { t: e.t, symbol: e.symbol, qty: e.qty, pnl, balanceAfter: balance, avg: e.avg, exit: e.exit, side: e.side };
      if (e.openedAt !== undefined) row.openedAt = e.openedAt;
      rows.push(row);
      balance -= pnl;
    }
    return rows;
  }

  // -- replay --

  beginReplay(): void {
    this.pull();
    this.replaying = true;
    const current = this.getActiveId();
    if (current !== REPLAY_ID) this.replayReturnId = current;
    const startBalance = paperBalance();
    let meta = this.meta(REPLAY_ID);
    if (!meta) {
      meta = { id: REPLAY_ID, name: 'Replay', rules: { startBalance }, copy: false, replay: true };
      this.metas = [...this.metas, meta];
    } else {
      meta = { ...meta, rules: { ...meta.rules, startBalance } };
      const m = meta;
      this.metas = this.metas.map((x) => (x.id === REPLAY_ID ? m : x));
    }
    let book = this.brokers.get(REPLAY_ID);
    if (!book) {
      book = this.newBook(REPLAY_ID);
      this.brokers.set(REPLAY_ID, book);
    }
    book.reset();
    this.locked.delete(REPLAY_ID);
    this.trades.delete(REPLAY_ID);
    this.day.delete(REPLAY_ID);
    this.peak.set(REPLAY_ID, startBalance);
    this.pending = this.pending.filter((o) => o.accountId !== REPLAY_ID);
    this.activeId = REPLAY_ID;
    this.commit();
  }

  endReplay(): void {
    this.pull();
    this.replaying = false;
    const back = this.replayReturnId;
    const ok = back !== undefined && back !== REPLAY_ID && this.brokers.has(back) && this.meta(back);
    this.activeId = ok ? back : (this.listedMetas()[0]?.id ?? '');
    this.active();
    this.commit();
  }

  // -- storage --

  snapshot(): StoredAccounts {
    const metas = this.listedMetas().map((m) => ({ ...m, rules: { ...m.rules } }));
    const brokers: Record<string, StoredBook> = {};
    for (const m of metas) {
      const b = this.brokers.get(m.id);
      if (b) brokers[m.id] = b.toJSON();
    }
    return {
      metas,
      activeId: this.activeId,
      copyMode: this.copyMode,
      brokers,
      peak: [...this.peak],
      day: [...this.day].map(([k, v]) => [k, { ...v }]),
      locked: [...this.locked].map(([k, v]) => [k, { ...v }]),
      trades: [...this.trades].map(([k, v]) => [k, { ...v }]),
      pending: this.pending.map((o) => ({ ...o })),
    };
  }

  private read(key: string): string | null {
    try {
      return this.store?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private write(key: string, text: string): void {
    try {
      this.store?.setItem(key, text);
    } catch {
      // storage full or unavailable: memory stays authoritative until reload
    }
  }

  /**
   * Writes the state, and the backup when it holds history. Another window may have written
   * since this one last read: then its state is adopted instead and false is answered, so no
   * window overwrites another's newer state.
   */
  save(): boolean {
    return this.persistState() === 'written';
  }

  private persistState(): 'written' | 'adopted' | 'off' {
    this.dirty = false;
    this.lastSaveAt = this.now();
    if (!this.store) return 'off';
    const current = this.read(ACCOUNTS_KEY);
    const rev = revOf(current);
    if (rev !== undefined && rev > this.seenRev && current !== null && this.adopt(current)) return 'adopted';
    const next = Math.max(this.seenRev, rev ?? 0) + 1;
    const snap = this.snapshot();
    const text = JSON.stringify({ rev: next, ...snap });
    this.write(ACCOUNTS_KEY, text);
    this.seenRev = next;
    if (hasHistory(snap)) this.write(BACKUP_KEY, text);
    return 'written';
  }

  syncBackup(): void {
    if (!this.store) return;
    this.write(BACKUP_KEY, JSON.stringify({ rev: this.seenRev, ...this.snapshot() }));
  }

  /** Stores now unless a throttled store is due soon; page hide flushes it. */
  private scheduleSave(): void {
    this.dirty = true;
    if (this.saveTimer !== undefined || !this.store) return;
    const wait = Math.max(0, this.lastSaveAt + SAVE_THROTTLE_MS - this.now());
    if (wait === 0) {
      this.save();
      return;
    }
    this.saveTimer = setTimeout(() => {
      this.saveTimer = undefined;
      if (this.dirty) this.save();
    }, wait);
  }

  /** Writes any change still waiting for its throttled store. */
  flush(): void {
    if (this.dirty) this.save();
  }

  private commit(): void {
    this.save();
    this.changes.emit();
  }

  private attachWindow(): void {
    const flush = () => this.flush();
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    const onStorage = (e: StorageEvent) => {
      if (e.key !== ACCOUNTS_KEY || !e.newValue) return;
      const rev = revOf(e.newValue);
      if (rev !== undefined && rev > this.seenRev) this.adopt(e.newValue);
    };
    window.addEventListener('pagehide', flush);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('storage', onStorage);
    this.detach = () => {
      window.removeEventListener('pagehide', flush);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('storage', onStorage);
    };
  }

  /** Stops listening to the window and drops a waiting throttled store (after flushing it). */
  dispose(): void {
    this.flush();
    if (this.saveTimer !== undefined) clearTimeout(this.saveTimer);
    this.saveTimer = undefined;
    this.detach();
    this.detach = () => {};
  }

  /** Catches up with a newer state another window stored, before this one changes anything. */
  private pull(): void {
    if (!this.store) return;
    const text = this.read(ACCOUNTS_KEY);
    const rev = revOf(text);
    if (rev !== undefined && rev > this.seenRev && text !== null) this.adopt(text);
  }

  /** Takes over another window's stored state, keeping this window's prices and replay account. */
  private adopt(text: string): boolean {
    let data: unknown;
    try {
      data = JSON.parse(text);
    } catch {
      return false;
    }
    const marks = new Map([...this.brokers].map(([id, b]) => [id, new Map(b.markPrice)] as const));
    if (!this.loadData(data)) return false;
    for (const [id, b] of this.brokers) {
      for (const [s, p] of marks.get(id) ?? []) b.markPrice.set(s, p);
    }
    this.seenRev = revOf(text) ?? this.seenRev;
    this.changes.emit();
    return true;
  }

  /** Replaces the whole state from the stored form; false (state unchanged) when it has no accounts. */
  loadData(data: unknown): boolean {
    if (!data || typeof data !== 'object') return false;
    const d = data as Partial<Record<keyof StoredAccounts, unknown>>;
    if (!Array.isArray(d.metas) || d.metas.length === 0) return false;
    const metas: AccountMeta[] = [];
    for (const v of d.metas) {
      const m = parseMeta(v);
      if (m && !metas.some((x) => x.id === m.id)) metas.push(m);
    }
    if (metas.length === 0) return false;

    const storedBooks = (d.brokers && typeof d.brokers === 'object' ? d.brokers : {}) as Record<string, unknown>;
    const brokers = new Map<string, PaperBook>();
    for (const m of metas) {
      const b = this.newBook(m.id);
      b.loadJSON(storedBooks[m.id]);
      brokers.set(m.id, b);
    }
    const peak = pairs(d.peak, isNum);
    const day = pairs(d.day, isDay);
    const locked = pairs(d.locked, isLock) as Map<string, LockRecord>;
    const trades = pairs(d.trades, isCount);
    let pending = (Array.isArray(d.pending) ? d.pending : []).map(parseOrder).filter((o): o is PaperOrder => !!o);

    // The replay account lives in this window's memory only; it survives a whole-state load.
    const replayMeta = this.meta(REPLAY_ID);
    const replayBook = this.brokers.get(REPLAY_ID);
    if (replayMeta && replayBook) {
      metas.push(replayMeta);
      brokers.set(REPLAY_ID, replayBook);
      for (const [map, mine] of [
        [peak, this.peak],
        [day, this.day],
        [locked, this.locked],
        [trades, this.trades],
      ] as [Map<string, unknown>, Map<string, unknown>][]) {
        map.delete(REPLAY_ID);
        if (mine.has(REPLAY_ID)) map.set(REPLAY_ID, mine.get(REPLAY_ID));
      }
      pending = [...pending.filter((o) => o.accountId !== REPLAY_ID), ...this.pending.filter((o) => o.accountId === REPLAY_ID)];
    }
    // Orders of accounts that no longer exist can never fill.
    pending = pending.filter((o) => brokers.has(o.accountId));

    this.metas = metas;
    this.brokers = brokers;
    this.peak = peak;
    this.day = day;
    this.locked = locked;
    this.trades = trades;
    this.pending = pending;
    this.copyMode = !!d.copyMode;
    const wanted = typeof d.activeId === 'string' ? d.activeId : '';
    if (this.replaying && replayMeta) this.activeId = REPLAY_ID;
    else this.activeId = brokers.has(wanted) && wanted !== REPLAY_ID ? wanted : metas[0].id;
    return true;
  }

  loadFrom(key: string): boolean {
    const text = this.read(key);
    if (!text) return false;
    try {
      return this.loadData(JSON.parse(text));
    } catch {
      return false;
    }
  }

  /** Start-up load: the primary, else (quarantining the primary's text) the backup. */
  restore(): boolean {
    const primary = this.read(ACCOUNTS_KEY);
    if (this.loadFrom(ACCOUNTS_KEY)) {
      this.seenRev = revOf(primary) ?? 0;
      return true;
    }
    if (primary) this.write(CORRUPT_KEY, primary);
    if (this.loadFrom(BACKUP_KEY)) {
      console.warn('accounts: primary store unreadable — recovered from backup');
      this.save();
      return true;
    }
    return false;
  }

  exportJSON(): string {
    return JSON.stringify(this.snapshot(), null, 2);
  }

  importJSON(text: string): boolean {
    this.pull();
    let data: unknown;
    try {
      data = JSON.parse(text);
    } catch {
      return false;
    }
    if (!this.loadData(data)) return false;
    this.save();
    this.syncBackup();
    this.changes.emit();
    return true;
  }

  /** A backup worth offering: more closed trades than the current state holds. */
  backupInfo(): { accounts: number; trades: number } | undefined {
    const text = this.read(BACKUP_KEY);
    if (!text) return undefined;
    let data: StoredAccounts;
    try {
      data = JSON.parse(text) as StoredAccounts;
    } catch {
      return undefined;
    }
    if (!data || !Array.isArray(data.metas) || !data.brokers || typeof data.brokers !== 'object') return undefined;
    const shaped: StoredAccounts = {
      ...data,
      brokers: Object.fromEntries(
        Object.entries(data.brokers).map(([k, b]) => [
          k,
          {
            positions: Array.isArray(b?.positions) ? b.positions : [],
            realized: [],
            ledger: Array.isArray(b?.ledger) ? b.ledger : [],
            fees: 0,
          },
        ]),
      ),
    };
    if (!hasHistory(shaped)) return undefined;
    const trades = closedTrades(shaped);
    if (trades <= closedTrades(this.snapshot())) return undefined;
    return { accounts: data.metas.length, trades };
  }

  restoreBackup(): boolean {
    this.pull();
    if (!this.loadFrom(BACKUP_KEY)) return false;
    this.save();
    this.changes.emit();
    return true;
  }

  private withFillCtx<T>(ctx: { cause: FillCause; orderId?: string; protective: boolean }, fn: () => T): T {
    const prev = this.fillCtx;
    this.fillCtx = ctx;
    try {
      return fn();
    } finally {
      this.fillCtx = prev;
    }
  }
}

// ---- the window's instance and the active-account facade --------------------------------

/** The one account manager of this window. */
export const paperAccounts = new PaperAccounts({ attach: true });

export function isReplay(): boolean {
  return paperAccounts.replaying;
}

export type ActivePaperApi = ReturnType<typeof createActivePaper>;

/** What other modules use for the active paper account. */
export function createActivePaper(m: PaperAccounts) {
  return {
    subscribe: (listener: () => void) => m.subscribe(listener),
    position: (symbol: string) => m.active().position(symbol),
    openSymbols: () => m.active().openSymbols(),
    unrealized: (symbol: string, price: number) => m.active().unrealized(symbol, price),
    realizedOnPosition: (symbol: string) => m.active().realizedOnPosition(symbol),
    markOf: (symbol: string) => m.active().markOf(symbol),
    trade: (symbol: string, side: Side, qty: number, price: number, liquidity: Liquidity = 'taker') =>
      m.trade(symbol, side, qty, price, liquidity),
    flatten: (symbol: string, price: number) => m.flatten(symbol, price),
    mark: (symbol: string, price: number, source: MarkSource = 'live') => m.mark(symbol, price, source),
    placeBracket: (symbol: string, side: Side, qty: number, tp?: number, sl?: number) => m.placeBracket(symbol, side, qty, tp, sl),
    setTarget: (symbol: string, price: number) => m.setTarget(symbol, price),
    setStop: (symbol: string, price: number) => m.setStop(symbol, price),
    setOrderBracket: (id: string, which: 'tp' | 'sl', price?: number | null) => m.setOrderBracket(id, which, price),
    // Resting orders and the account's figures, for the order router and the pages.
    placeOrder: (symbol: string, side: Side, qty: number, price: number, kind: OrderKind) =>
      m.placeOrder(symbol, side, qty, price, kind),
    cancelOrder: (id: string) => m.cancelOrder(id),
    pendingFor: (symbol: string) => m.pendingFor(symbol),
    view: () => m.activeView(),
    ledger: () => m.activeLedger(),
  };
}

export const ActivePaper = createActivePaper(paperAccounts);
