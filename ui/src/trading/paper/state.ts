// The state every module of the paper broker works on: the accounts, their books, their
// rule state and the one pending-order list. The account manager is one of these; the
// modules (accounts, prop rules, copy trading, orders, brackets, prices, replay) are
// functions over it, so none of them writes storage or tells the user anything itself.

import { paperBalance } from '../paperSettings';
import { Notifier, newId } from './basics';
import { PaperBook } from './book';
import type { AccountMeta, DayRecord, FillCause, FillEvent, LockRecord, PaperOrder, TradeCount } from './types';

/** Why the fills happening now happen; stamped onto each fill event. */
export interface FillTag {
  cause: FillCause;
  orderId?: string;
  protective: boolean;
}

export class AccountsState {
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
  /** Orders a price may not trigger for now (the paper relay's start-up hold); none by default. */
  triggerHold: ((o: PaperOrder) => boolean) | undefined;
  readonly changes = new Notifier<void>();
  readonly fillEvents = new Notifier<FillEvent>();

  private fillTag: FillTag = { cause: 'trade', protective: false };

  constructor(readonly now: () => number = Date.now) {}

  meta(id: string): AccountMeta | undefined {
    return this.metas.find((m) => m.id === id);
  }

  /** The accounts a person sees: all but the replay account. */
  listedMetas(): AccountMeta[] {
    return this.metas.filter((m) => !m.replay);
  }

  /** A book whose fills are reported as this account's, tagged with the current cause. */
  newBook(id: string): PaperBook {
    const book = new PaperBook(this.now);
    book.fills.subscribe((f) => this.fillEvents.emit({ ...f, accountId: id, ...this.fillTag }));
    return book;
  }

  /** Runs fn with its fills tagged; the previous tag comes back afterwards. */
  withFill<T>(tag: FillTag, fn: () => T): T {
    const prev = this.fillTag;
    this.fillTag = tag;
    try {
      return fn();
    } finally {
      this.fillTag = prev;
    }
  }

  /** Adds the default "Paper" account (a copy follower) and makes it active. */
  seedDefault(): void {
    const id = newId();
    const startBalance = paperBalance();
    this.metas = [...this.metas, { id, name: 'Paper', rules: { startBalance }, copy: true }];
    this.brokers.set(id, this.newBook(id));
    this.peak.set(id, startBalance);
    this.activeId = id;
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
}
