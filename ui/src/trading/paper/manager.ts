// The account manager: the one object the interface talks to for paper trading. Each change
// first catches up with what another window may have stored meanwhile, then runs through
// the module that owns it (accounts, copy trading, orders, brackets, prices, replay), then
// is stored through window sync and storage; refusals reach the user through the
// notification bus. The queries and in-memory steps it inherits from ./model.

import { notify, type Notice } from '../../alerts/notify';
import { demoPriceReason, noRealPriceText } from '../../market/demoPrices';
import type { Side } from '../risk';
import * as accounts from './accounts';
import { isKind, isPos, isSide, sizeRefusal } from './basics';
import * as brackets from './brackets';
import * as copy from './copy';
import { applyPrice, fillOrder } from './marks';
import { AccountsModel } from './model';
import * as orders from './orders';
import { beginReplay, endReplay, replayPath, type TradedBar } from './replay';
import { AccountsStore, BACKUP_KEY, defaultStorage } from './storage';
import { WindowSync } from './sync';
import { parseAccountsFile } from './schema';
import { importText, loadText } from './transfer';
import {
  RELAY_FILLS_CAP,
  REPLAY_ID,
  type AccountMeta,
  type Liquidity,
  type MarkSource,
  type OrderKind,
  type PaperOrder,
  type PlaceOptions,
} from './types';

const noPriceText = (symbol: string) => `No price is known for ${symbol} yet.`;
const QTY_REFUSED = 'Order quantity must be a positive number.';

export interface PaperAccountsOptions {
  /** Local storage to use; null keeps everything in memory. Defaults to window.localStorage. */
  storage?: Storage | null;
  /** Listen to page hide (flush pending saves) and to other windows' writes. */
  attach?: boolean;
  now?: () => number;
}

export class PaperAccounts extends AccountsModel {
  private readonly store: AccountsStore;
  private readonly sync: WindowSync;

  constructor(opts: PaperAccountsOptions = {}) {
    super(opts.now ?? Date.now);
    this.store = new AccountsStore(opts.storage !== undefined ? opts.storage : defaultStorage());
    this.sync = new WindowSync(this.store, this);
    this.restore();
    if (this.metas.length === 0) this.seedDefault();
    if (opts.attach && typeof window !== 'undefined') this.sync.attach();
  }

  private tell(notice: Notice): void {
    notify(notice.title, notice.text);
  }

  /** True (after telling the user why) when a quantity or price is beyond the paper bound. */
  private refuseSize(qty: unknown, ...prices: unknown[]): boolean {
    const why = sizeRefusal(qty, ...prices);
    if (why) notify('Order refused', why);
    return why !== undefined;
  }

  /**
   * True (after telling the user why, under `title`) when the symbol's only price comes from
   * demo bars that stand in for a source that does not serve: whatever price the caller
   * passed is made up, and an order resting there would fill at it once the real market
   * crosses it. The replay account trades the chart's bars whatever they are.
   */
  private refuseDemoPrice(symbol: string | undefined, title = 'Order blocked'): boolean {
    if (symbol === undefined || this.getActiveId() === REPLAY_ID) return false;
    const why = demoPriceReason(symbol);
    if (why !== undefined) notify(title, noRealPriceText(symbol, why));
    return why !== undefined;
  }

  private symbolOf(id: string): string | undefined {
    return this.pending.find((o) => o.id === id)?.symbol;
  }

  /** True (after telling the user) when a quantity is no number above 0: never dropped silently. */
  private refuseQty(qty: unknown): boolean {
    if (isPos(qty)) return false;
    notify('Order refused', QTY_REFUSED);
    return true;
  }

  // -- accounts --

  add(meta: Omit<AccountMeta, 'id'>): string {
    this.pull();
    const id = accounts.addAccount(this, meta);
    this.commit();
    return id;
  }

  update(id: string, patch: accounts.AccountPatch): void {
    this.pull();
    if (accounts.updateAccount(this, id, patch)) this.commit();
  }

  /** Drops an account with its book, rule state and every order; refused for the last one. */
  remove(id: string): void {
    this.pull();
    if (accounts.removeAccount(this, id)) this.commitWithBackup();
  }

  setActive(id: string): void {
    this.pull();
    if (accounts.setActiveAccount(this, id)) this.commit();
  }

  setCopyMode(flag: boolean): void {
    this.pull();
    this.copyMode = !!flag;
    this.commit();
  }

  /** Clears the book and the rule state; pending entry orders stay, protective legs go. */
  reset(id: string): void {
    this.pull();
    if (accounts.resetAccount(this, id)) this.commitWithBackup();
  }

  // -- trading --

  /** A market fill on the active account and, in copy mode, its followers. */
  trade(symbol: string, side: Side, qty: number, price: number, liquidity: Liquidity = 'taker'): boolean {
    this.pull();
    if (!isPos(price)) {
      // Nothing to fill at: say so rather than drop the order.
      notify('Order blocked', noPriceText(symbol));
      return false;
    }
    if (this.refuseDemoPrice(symbol)) return false;
    if (this.refuseSize(qty, price) || this.refuseQty(qty)) return false;
    if (!isSide(side)) return false;
    const activeId = this.getActiveId();
    const block = this.blockReason(activeId);
    if (block) {
      notify('Order blocked', block);
      return false;
    }
    const filled = copy.tradeOnTargets(this, activeId, symbol, side, qty, price, liquidity);
    this.commit();
    return filled.includes(activeId);
  }

  /** Closes the symbol on every target account at price and drops their protective legs. */
  flatten(symbol: string, price: number): void {
    this.pull();
    const holds = copy.targets(this).some((id) => this.brokers.get(id)?.position(symbol).qty);
    if (!isPos(price)) {
      if (holds) notify('Order blocked', noPriceText(symbol));
      return;
    }
    if (this.refuseSize(undefined, price)) return;
    if (holds && this.refuseDemoPrice(symbol)) return;
    copy.flattenOnTargets(this, symbol, price);
    this.commit();
  }

  /** Places a resting order on the active account; answers its id, or "" when nothing rests. */
  placeOrder(
    symbol: string,
    side: Side,
    qty: number,
    price: number,
    kind: OrderKind,
    options: PlaceOptions = {},
  ): string {
    this.pull();
    if (this.refuseSize(qty, price, options.bracketTp, options.bracketSl, options.trail) || this.refuseQty(qty))
      return '';
    if (!isPos(price) || !isSide(side) || !isKind(kind)) return '';
    if (this.refuseDemoPrice(symbol)) return '';
    const activeId = this.getActiveId();
    const block = this.blockReason(activeId);
    if (block) {
      notify('Order blocked', block);
      return '';
    }
    const placed = orders.restOrder(this, activeId, symbol, side, qty, price, kind, options);
    if (placed.takeAt !== undefined) this.trade(symbol, side, qty, placed.takeAt, 'taker');
    if (placed.id) this.commit();
    return placed.id;
  }

  cancelOrder(id: string): void {
    this.pull();
    if (orders.cancelOrder(this, id)) this.commit();
  }

  /**
   * Books a fill recorded elsewhere (the paper relay, while the app was closed) for the
   * resting order `id`, on that order's own account, as a price crossing it here would: at
   * `fillPrice`, maker for a limit, taker for a stop, counted, its exits armed, or cancelled
   * with "Order not filled" on a locked account. The order leaves the list in the same step,
   * so a fill can be booked once only; a smaller fill leaves the remainder resting, and the
   * remainder keeps `fillKey` among its `relayFills`, so the fill is known as booked from
   * the account itself should any other record of it be lost.
   * Answers false when no such order rests or nothing could be booked.
   */
  fillRestingAt(id: string, qty: number, fillPrice: number, fillKey?: string): boolean {
    this.pull();
    const o = this.pending.find((x) => x.id === id);
    if (!o || !isPos(qty) || !isPos(fillPrice) || qty > o.qty) return false;
    this.pending = this.pending.filter((x) => x.id !== id);
    const booked = fillOrder(this, o, fillPrice, fillPrice, (notice) => this.tell(notice), qty);
    if (booked && qty < o.qty) {
      const rest: PaperOrder = { ...o, qty: o.qty - qty };
      if (fillKey !== undefined) rest.relayFills = [...(o.relayFills ?? []), fillKey].slice(-RELAY_FILLS_CAP);
      this.pending.push(rest);
    }
    brackets.resyncBracket(this, o.symbol, o.accountId);
    this.commit();
    return booked;
  }

  /** Reprices an order; a protective leg is never moved to a price that fills at once. */
  updateOrder(id: string, price: number, kind: OrderKind): boolean {
    this.pull();
    if (this.refuseSize(undefined, price)) return false;
    if (this.refuseDemoPrice(this.symbolOf(id), 'Order not moved')) return false;
    const done = orders.repriceOrder(this, id, price, kind);
    if (typeof done === 'object') {
      this.tell(done);
      return false;
    }
    if (done) this.commit();
    return done;
  }

  updateOrderQty(id: string, qty: number): boolean {
    this.pull();
    if (this.refuseSize(qty) || this.refuseQty(qty)) return false;
    if (!orders.resizeOrder(this, id, qty)) return false;
    this.commit();
    return true;
  }

  // -- protective pairs --

  placeBracket(symbol: string, side: Side, qty: number, tp?: number, sl?: number, useMark = true): void {
    this.pull();
    if (this.refuseSize(qty, tp, sl)) return;
    if ((isPos(tp) || isPos(sl)) && this.refuseDemoPrice(symbol, 'Exit not set')) return;
    brackets.placeBracket(this, symbol, side, qty, tp, sl, useMark);
    this.commit();
  }

  setTarget(symbol: string, price: number): boolean {
    return this.moveLeg(symbol, 'tp', price);
  }

  setStop(symbol: string, price: number): boolean {
    return this.moveLeg(symbol, 'sl', price);
  }

  /** Moves one leg of the active position's pair, keeping the other; refused when it would fill at once. */
  private moveLeg(symbol: string, which: 'tp' | 'sl', price: number): boolean {
    this.pull();
    if (this.refuseSize(undefined, price)) return false;
    if (this.refuseDemoPrice(symbol, 'Order not moved')) return false;
    const move = brackets.planLegMove(this, symbol, which, price);
    if (!move.ok) {
      if (move.notice) this.tell(move.notice);
      return false;
    }
    // The new leg was checked above; the kept leg stays as it was.
    this.placeBracket(symbol, move.side, move.qty, move.tp, move.sl, false);
    return true;
  }

  dropBrackets(symbol: string): void {
    this.pull();
    if (brackets.dropLegs(this, symbol, this.getActiveId())) this.commit();
  }

  /** Sets or clears (price undefined) the exit attached to a resting entry order. */
  setOrderBracket(id: string, which: 'tp' | 'sl', price?: number | null): boolean {
    this.pull();
    if (this.refuseSize(undefined, price)) return false;
    // Clearing an exit prices nothing; setting one does.
    if (isPos(price) && this.refuseDemoPrice(this.symbolOf(id), 'Exit not set')) return false;
    const done = orders.setOrderBracket(this, id, which, price);
    if (typeof done === 'object') {
      this.tell(done);
      return false;
    }
    if (!done) return false;
    this.commit();
    return true;
  }

  // -- prices --

  /**
   * A price update. Live prices move every account except the replay account; replay prices
   * move only the replay account. Marks books, runs the rule checks, trails and fills orders.
   */
  mark(symbol: string, price: number, source: MarkSource = 'live'): void {
    this.markPath(symbol, source, [{ price }], true);
  }

  /**
   * Replayed bars, newest last: their highs and lows traded too, so the replay account's
   * orders fill where the bars' run reaches them (`replayPath`). Nothing outside a replay.
   */
  markReplayed(symbol: string, bars: readonly TradedBar[], continued?: TradedBar): void {
    if (!this.replaying || bars.length === 0) return;
    // With nothing resting or open there, only where the run ends matters.
    const busy =
      this.pending.some((o) => o.accountId === REPLAY_ID && o.symbol === symbol) ||
      this.brokers.get(REPLAY_ID)?.position(symbol).qty !== 0;
    const path = busy ? replayPath(bars, continued) : [{ price: bars[bars.length - 1].close }];
    this.markPath(symbol, 'replay', path, true);
  }

  /** Prices in order, stored and told once; `from` as `applyPrice` takes it. */
  private markPath(
    symbol: string,
    source: MarkSource,
    path: readonly { price: number; from?: number }[],
    retry: boolean,
  ): void {
    const done = { changed: false, storeNow: false, storeSoon: false };
    for (const p of path) {
      const one = applyPrice(this, symbol, p.price, source, (notice) => this.tell(notice), p.from);
      done.changed ||= one.changed;
      done.storeNow ||= one.storeNow;
      done.storeSoon ||= one.storeSoon;
    }
    if (done.storeNow) {
      if (this.sync.persist() === 'adopted' && retry) {
        // Another window wrote first: its state was adopted; apply these prices to it once more.
        this.markPath(symbol, source, path, false);
        return;
      }
    } else if (done.storeSoon) this.sync.scheduleSave();
    if (done.changed) this.changes.emit();
  }

  // -- replay --

  beginReplay(): void {
    this.pull();
    beginReplay(this);
    this.commit();
  }

  endReplay(): void {
    this.pull();
    endReplay(this);
    this.commit();
  }

  // -- storage --

  /**
   * Writes the state, and the backup when it holds history. Another window may have written
   * since this one last read: then its state is adopted instead and false is answered, so no
   * window overwrites another's newer state.
   */
  save(): boolean {
    return this.sync.save();
  }

  syncBackup(): void {
    this.sync.syncBackup();
  }

  /** Writes any change still waiting for its throttled store. */
  flush(): void {
    this.sync.flush();
  }

  /** Stops listening to the window and drops a waiting throttled store (after flushing it). */
  dispose(): void {
    this.sync.dispose();
  }

  private pull(): void {
    this.sync.pull();
  }

  private commit(): void {
    this.save();
    this.changes.emit();
  }

  // A whole-account change (removal, reset, import) also refreshes the backup.
  private commitWithBackup(): void {
    this.save();
    this.syncBackup();
    this.changes.emit();
  }

  loadFrom(key: string): boolean {
    return loadText(this, this.store.read(key));
  }

  /** Start-up load: the primary, else (quarantining the primary's text) the backup. */
  restore(): boolean {
    return this.sync.restore();
  }

  importJSON(text: string): boolean {
    this.pull();
    if (!importText(this, text)) return false;
    this.commitWithBackup();
    return true;
  }

  /** A backup worth offering: more closed trades than the current state holds. */
  backupInfo(): { accounts: number; trades: number } | undefined {
    return this.store.backupOffer(() => this.snapshot());
  }

  restoreBackup(): boolean {
    this.pull();
    const data = parseAccountsFile(this.store.read(BACKUP_KEY) ?? '');
    if (data === undefined || !this.loadData(data)) return false;
    this.commit();
    return true;
  }
}
