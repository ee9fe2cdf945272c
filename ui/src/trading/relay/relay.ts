// The cloud paper relay: keeps resting paper orders on Kraken perpetuals working on the
// product's relay service while the program is closed, and books the fills it recorded when
// the program runs again. Requests go through the backend (which holds the service key);
// this model only says what to send and decides what a fill does to the paper accounts.
// Storage and notices reach it through its dependencies (see start.ts).

import { readStoredList, type TextStore } from '../../kit/persist';
import type { PaperOrder } from '../paper/types';

export const POLL_MS = 60_000;
export const DEBOUNCE_MS = 2_000;
/** A set that keeps changing is still sent at least this often. */
export const MAX_WAIT_MS = 10_000;
/** Marks trigger no eligible order before the first pull ends, at most this long. */
export const HOLD_MS = 10_000;
export const APPLIED_KEY = 'lodestone.cloudfills.applied.v1';
export const APPLIED_CAP = 500;
const REPLAY_ID = 'replay';
const PERP = /^PF_[A-Z0-9]{2,12}USD$/;

export const UNREACHABLE_TEXT = 'Cannot reach the server. Orders are only working while the app is open.';
export const NO_KEY_TEXT = 'Needs your service key. Nothing is held.';
export const FILLED_AWAY_TITLE = 'Filled while you were away';

export interface RelayPaper {
  allPending(): PaperOrder[];
  subscribe(listener: () => void): () => void;
  /**
   * Books a relay fill on the order's own account, the remainder keeping `fillKey` in its
   * `relayFills`; false when nothing was booked.
   */
  fillRestingAt(id: string, qty: number, fillPrice: number, fillKey: string): boolean;
  /** Orders a price may not trigger for now. */
  setTriggerHold(hold: ((o: PaperOrder) => boolean) | undefined): void;
}

export interface RelaySettings {
  cloudPaper: boolean;
  activeBroker: string;
}

export interface RelayDeps {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  paper: RelayPaper;
  settings: () => RelaySettings;
  subscribeSettings: (listener: () => void) => () => void;
  /** Where the applied list is stored: read entry by entry, damaged text copied aside. */
  applied: TextStore;
  notify: (title: string, text: string) => void;
  warn: (...args: unknown[]) => void;
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (t: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
}

export interface WireOrder {
  id: string;
  symbol: string;
  side: string;
  kind: string;
  qty: number;
  price: number;
}

/** A pending paper order the relay holds: a Kraken perpetual, not replay, not a protective leg. */
export function isEligible(o: PaperOrder): boolean {
  return o.accountId !== REPLAY_ID && PERP.test(o.symbol) && o.oco === undefined;
}

export function wireOrders(orders: PaperOrder[]): WireOrder[] {
  return orders
    .filter(isEligible)
    .map((o) => ({ id: o.id, symbol: o.symbol, side: o.side, kind: o.kind, qty: o.qty, price: o.price }));
}

function signature(orders: WireOrder[]): string {
  return JSON.stringify([...orders].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)));
}

/**
 * The applied list, entry by entry: a damaged text keeps every readable id, and is copied
 * aside (the user told) before the list as read is written back.
 */
export function readAppliedList(store: TextStore): string[] {
  return readStoredList(APPLIED_KEY, (x) => (typeof x === 'string' ? x : null), store) ?? [];
}

/**
 * What tells one relay fill from another: a partly filled order keeps its id for the
 * remainder, so the id alone would take the remainder's fill for one already booked. Two
 * fills alike in id, quantity, price and time are still two fills: `nth` counts the earlier
 * copies of the same fill in one answer (the first copy's key is the bare one).
 */
export function fillKey(f: Record<string, unknown>, id: string, nth = 0): string {
  const fields = [id, f.qty ?? null, f.fillPrice ?? null, f.filledAt ?? null];
  return JSON.stringify(nth === 0 ? fields : [...fields, nth]);
}

const finitePos = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/** `filledAt` (milliseconds or a date text) as "9:05 PM". */
export function fillTime(v: unknown): string {
  const d = typeof v === 'number' || typeof v === 'string' ? new Date(v) : new Date(NaN);
  if (Number.isNaN(d.getTime())) return String(v ?? '');
  return d.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit', hour12: true });
}

function errorText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

export class RelayClient {
  private started = false;
  private keyPresent = false;
  private lastSync: number | undefined;
  private syncError: string | undefined;
  private timer: unknown;
  /** When the first change not yet sent was seen; the wait never runs past it + MAX_WAIT_MS. */
  private firstChange: number | undefined;
  private sentSig: string | undefined;
  private pulled = false;
  private wasOn: boolean;

  constructor(private readonly d: RelayDeps) {
    this.wasOn = d.settings().cloudPaper === true;
  }

  active(): boolean {
    return this.d.settings().cloudPaper === true && this.keyPresent;
  }

  hasKey(): boolean {
    return this.keyPresent;
  }

  /** What the backend says about the key; the settings dialog calls it after a change. */
  setKeyPresent(present: boolean): void {
    const was = this.keyPresent;
    this.keyPresent = present;
    if (!was && present) {
      this.sentSig = undefined;
      void this.pullFills().then(() => this.scheduleSync(true));
    }
  }

  async refreshKey(): Promise<void> {
    try {
      this.setKeyPresent((await this.d.invoke('relay_key_present')) === true);
    } catch {
      this.setKeyPresent(false);
    }
  }

  /** Once per window: follows the paper broker and the setting, pulls and syncs, then every minute again. */
  start(): void {
    if (this.started) return;
    this.started = true;
    this.d.paper.subscribe(() => this.scheduleSync());
    this.d.subscribeSettings(() => this.settingsChanged());
    this.holdUntilPulled();
    void this.d
      .invoke('relay_key_present')
      .then(
        (v) => (this.keyPresent = v === true),
        () => (this.keyPresent = false),
      )
      .then(() => this.pullFills())
      .then(() => this.scheduleSync(true));
    this.d.setInterval(() => {
      void this.pullFills().then(() => this.scheduleSync(true));
    }, POLL_MS);
  }

  eligible(): WireOrder[] {
    return wireOrders(this.d.paper.allPending());
  }

  // A fill recorded by the relay must be booked before a price here can fill the same
  // order; until the first pull ends (or HOLD_MS passes) marks leave eligible orders alone.
  private holdUntilPulled(): void {
    const until = this.d.now() + HOLD_MS;
    this.d.paper.setTriggerHold((o) => !this.pulled && this.active() && isEligible(o) && this.d.now() < until);
    this.d.setTimeout(() => this.releaseHold(), HOLD_MS);
  }

  private releaseHold(): void {
    if (this.pulled) return;
    this.pulled = true;
    this.d.paper.setTriggerHold(undefined);
  }

  private settingsChanged(): void {
    const on = this.d.settings().cloudPaper === true;
    if (this.wasOn && !on && this.keyPresent) {
      // Turned off: withdraw what the relay holds so nothing fills unseen. Best effort.
      this.cancelTimer();
      this.sentSig = undefined;
      this.d.invoke('relay_sync', { orders: [] }).catch(() => {});
    }
    if (!this.wasOn && on) {
      this.sentSig = undefined;
      void this.pullFills().then(() => this.scheduleSync(true));
    }
    this.wasOn = on;
  }

  private cancelTimer(): void {
    if (this.timer !== undefined) this.d.clearTimeout(this.timer);
    this.timer = undefined;
    this.firstChange = undefined;
  }

  /**
   * Sends the eligible set 2 s after the last change, but only when it differs from the set
   * last sent, and never later than 10 s after the first unsent change; `force` sends it
   * whatever it holds (the minute pass).
   */
  scheduleSync(force = false): void {
    if (!this.active()) {
      this.cancelTimer();
      return;
    }
    const sig = signature(this.eligible());
    if (!force && sig === this.sentSig) {
      this.cancelTimer();
      return;
    }
    const now = this.d.now();
    if (this.firstChange === undefined) this.firstChange = now;
    const wait = Math.max(0, Math.min(DEBOUNCE_MS, this.firstChange + MAX_WAIT_MS - now));
    if (this.timer !== undefined) this.d.clearTimeout(this.timer);
    this.timer = this.d.setTimeout(() => {
      this.timer = undefined;
      this.firstChange = undefined;
      void this.syncNow();
    }, wait);
  }

  async syncNow(): Promise<void> {
    if (!this.active()) return;
    const orders = this.eligible();
    const sig = signature(orders);
    try {
      const r = (await this.d.invoke('relay_sync', { orders })) as { status?: unknown } | null;
      const status = typeof r?.status === 'number' ? r.status : 0;
      if (status >= 200 && status < 300) {
        this.syncError = undefined;
        this.lastSync = this.d.now();
        this.sentSig = sig;
      } else {
        this.syncError = `Server refused the sync (${status}).`;
      }
    } catch (e) {
      const text = errorText(e);
      if (text === 'no service key') {
        this.keyPresent = false;
        return;
      }
      this.syncError = text === 'unreachable' ? UNREACHABLE_TEXT : text;
    }
  }

  async pullFills(): Promise<void> {
    try {
      if (!this.active()) return;
      let r: { status?: unknown; fills?: unknown } | null;
      try {
        r = (await this.d.invoke('relay_state')) as typeof r;
      } catch (e) {
        if (errorText(e) === 'no service key') this.keyPresent = false;
        return;
      }
      const status = typeof r?.status === 'number' ? r.status : 0;
      if (status < 200 || status >= 300 || !Array.isArray(r?.fills)) return;
      // The service lists what it holds each time: the n-th copy of a fill in one answer is
      // the same fill as the n-th copy in the next, and a further copy is a new fill.
      const seen = new Map<string, number>();
      for (const f of r.fills as Record<string, unknown>[]) {
        if (typeof f !== 'object' || f === null || typeof f.id !== 'string' || f.id === '') continue;
        const fill = f as Record<string, unknown> & { id: string };
        const base = fillKey(fill, fill.id);
        const nth = seen.get(base) ?? 0;
        seen.set(base, nth + 1);
        this.applyFill(fill, fillKey(fill, fill.id, nth));
      }
    } finally {
      if (this.active() || this.pulled) this.releaseHold();
    }
  }

  private ack(id: string): void {
    this.d.invoke('relay_ack', { id }).catch(() => {});
  }

  private markApplied(key: string): void {
    const list = readAppliedList(this.d.applied).filter((x) => x !== key);
    list.push(key);
    this.d.applied.write(APPLIED_KEY, JSON.stringify(list.slice(-APPLIED_CAP)));
  }

  private applyFill(f: Record<string, unknown> & { id: string }, key: string): void {
    const id = f.id;
    const applied = readAppliedList(this.d.applied);
    // A bare order id was written before fills were told apart: every fill of it counts as applied.
    if (!applied.includes(key) && !applied.includes(id)) {
      const order = this.d.paper.allPending().find((o) => o.id === id);
      // The account's own record is asked too: a fill whose entry in the list was lost (a
      // damaged list) is still known as booked from the order it was booked on, and only
      // its entry is made again.
      if (order && !order.relayFills?.includes(key)) {
        const { symbol, side, qty, fillPrice } = f;
        if (
          !isEligible(order) ||
          symbol !== order.symbol ||
          side !== order.side ||
          !finitePos(qty) ||
          !finitePos(fillPrice) ||
          qty > order.qty
        ) {
          this.d.warn(`[relay] fill ${id} does not match its order; nothing booked`);
        } else if (this.d.paper.fillRestingAt(id, qty, fillPrice, key)) {
          this.d.notify(
            FILLED_AWAY_TITLE,
            `${side} ${qty} ${symbol} at ${fillPrice} (${fillTime(f.filledAt)}, paper cloud)`,
          );
        }
      }
      this.markApplied(key);
    }
    // The acknowledgement removes every fill of the order on the service, so it waits until
    // the order rests here no more: a later fill of a partly filled order's remainder is
    // still collected, and the fills already booked stay marked applied meanwhile.
    if (!this.d.paper.allPending().some((o) => o.id === id)) this.ack(id);
  }

  /** The status line under the relay switch. */
  status(): { text: string; ok: boolean } {
    const s = this.d.settings();
    if (s.cloudPaper !== true) return { text: 'Off. Resting orders stop working when you close the app.', ok: false };
    if (!this.keyPresent) return { text: NO_KEY_TEXT, ok: false };
    const n = this.eligible().length;
    if (n === 0 && this.syncError) return { text: this.syncError, ok: false };
    if (n >= 1) {
      const ago =
        this.lastSync === undefined
          ? 'not yet'
          : `${Math.max(1, Math.round((this.d.now() - this.lastSync) / 1000))}s ago`;
      const text = `Holding ${n} order${n === 1 ? '' : 's'} (synced ${ago})`;
      if (this.syncError) return { text: `${text}. Last sync failed: ${this.syncError}`, ok: false };
      return { text, ok: true };
    }
    if (s.activeBroker === 'paper') {
      const m = this.d.paper.allPending().filter((o) => o.accountId !== REPLAY_ID).length;
      if (m > 0) return { text: `On. ${m} resting, none on Kraken perps (crypto only for now).`, ok: false };
      return { text: 'On. No resting paper orders to hold.', ok: true };
    }
    return { text: `On, but ${s.activeBroker} is your active account, so new orders are not paper orders.`, ok: false };
  }
}
