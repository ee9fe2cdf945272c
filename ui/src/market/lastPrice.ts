// The window's last-price registry: the latest traded price of every instrument the live
// prices follow, keyed by data symbol ("ES.v.0", "stock:AAPL"). The watchlist, ticker
// tape, tracker and grid read it; only the live-price layer writes it. Listeners are told
// through one coalesced call per repaint interval, so a burst of ticks costs one redraw.
import { coalesced } from '../settings/store';

export interface LastPrice {
  last: number;
  /** The price before `last`. */
  prev: number;
  /** The first price seen for the key since the page loaded or the key was forgotten. */
  ref: number;
}

/** Wraps a run of the listeners into the trigger that schedules it. */
export type Scheduler = (run: () => void) => () => void;

export class LastPriceRegistry {
  private readonly prices = new Map<string, LastPrice>();
  private readonly listeners = new Set<() => void>();
  private ver = 0;
  private trigger: () => void;

  constructor(private readonly schedule: Scheduler = (run) => coalesced(run)) {
    this.trigger = schedule(() => this.tell());
  }

  /** Records a trade price; ignored unless above zero, and when it equals the last one. */
  set(key: string, price: number): void {
    if (typeof price !== 'number' || !Number.isFinite(price) || price <= 0) return;
    const cur = this.prices.get(key);
    if (cur) {
      if (cur.last === price) return;
      this.prices.set(key, { last: price, prev: cur.last, ref: cur.ref });
    } else {
      this.prices.set(key, { last: price, prev: price, ref: price });
    }
    this.changed();
  }

  get(key: string): LastPrice | undefined {
    const p = this.prices.get(key);
    return p ? { ...p } : undefined;
  }

  /**
   * The stored entry itself, for views that redraw only when their own key changed: an entry
   * is never changed in place, each new price stores a new one. Not to be modified.
   */
  entry(key: string): Readonly<LastPrice> | undefined {
    return this.prices.get(key);
  }

  forget(key: string): void {
    if (this.prices.delete(key)) this.changed();
  }

  /** Change since the first price seen, in percent; undefined without a usable reference. */
  changePercent(key: string): number | undefined {
    const p = this.prices.get(key);
    if (!p || !(p.ref > 0)) return undefined;
    return ((p.last - p.ref) / p.ref) * 100;
  }

  /** Raised on every change; views compare it to know when to redraw. */
  version(): number {
    return this.ver;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Back to empty, without telling anyone; for tests. */
  clear(): void {
    this.prices.clear();
  }

  /** Back to a fresh page for tests: empty, no listeners, and a new pacing trigger (a
   * call still pending under a discarded fake clock would otherwise never run). */
  reset(): void {
    this.prices.clear();
    this.listeners.clear();
    this.ver = 0;
    this.trigger = this.schedule(() => this.tell());
  }

  private changed(): void {
    this.ver++;
    this.trigger();
  }

  private tell(): void {
    for (const l of [...this.listeners]) {
      try {
        l();
      } catch (e) {
        console.error(e);
      }
    }
  }
}

/** The window's registry. */
export const lastPrices = new LastPriceRegistry();

export const setLastPrice = (key: string, price: number): void => lastPrices.set(key, price);
export const getLastPrice = (key: string): LastPrice | undefined => lastPrices.get(key);
export const forgetLastPrice = (key: string): void => lastPrices.forget(key);
export const lastPriceChangePercent = (key: string): number | undefined => lastPrices.changePercent(key);
export const lastPricesVersion = (): number => lastPrices.version();
export const subscribeLastPrices = (listener: () => void): (() => void) => lastPrices.subscribe(listener);
