// Price alerts: levels on instruments (by display symbol) that fire once when trading
// crosses them, until re-armed. The list is kept newest first and stored whole under
// "lodestone.alerts" after every change. Prices come from the live-price layer and every
// open chart; the Alerts panel and the chart's menu add alerts.
import { keepCorrupt, mergeLists, parseStoredList, readText, sharedStored, writeText } from '../kit/persist';
import { findInstrument, isBadTick } from '../market/instruments';

export interface PriceAlert {
  id: string;
  symbol: string;
  price: number;
  /** The reference price was at or above the level: the alert waits for a fall to it. */
  startedAbove: boolean;
  note: string;
  createdAt: number;
  status: 'armed' | 'triggered';
  enabled: boolean;
}

export const ALERTS_KEY = 'lodestone.alerts';
export const ALERT_CAP = 10_000;

const usable = (price: unknown): price is number => typeof price === 'number' && Number.isFinite(price) && price > 0;

/** Alerts stored under the key: the usable entries of a stored list, else none. */
export function loadAlerts(key = ALERTS_KEY): PriceAlert[] {
  return storedAlerts(key)?.list ?? [];
}

const isAlert = (x: unknown): x is PriceAlert =>
  !!x &&
  typeof x === 'object' &&
  !Array.isArray(x) &&
  typeof (x as PriceAlert).symbol === 'string' &&
  usable((x as PriceAlert).price);

/**
 * The stored list as far as it can be read, and whether all of it could; null when nothing
 * is stored. Damaged text gives the alerts complete before the damage.
 */
function storedAlerts(key: string): { list: PriceAlert[]; whole: boolean } | null {
  const text = readText(key);
  if (text === null) return null;
  const { items, whole } = parseStoredList(text);
  const list = items.filter(isAlert);
  return { list, whole: whole && list.length === items.length };
}

export interface AlertEngineOptions {
  key?: string;
  now?: () => number;
  /** Stores the list; false (or a throw) when it was not stored. */
  write?: (key: string, text: string) => boolean | void;
  /**
   * Other windows write the same list: each change is made to the stored one, a `storage`
   * event reloads it, and a change another window made in the same moment is merged in.
   * On by default with the default writer.
   */
  shared?: boolean;
}

let idCounter = 0;

const newId = (createdAt: number, taken: (id: string) => boolean): string => {
  let id: string;
  do id = `al_${createdAt.toString(36)}_${(idCounter++).toString(36)}`;
  while (taken(id));
  return id;
};

export class AlertEngine {
  private alerts: readonly PriceAlert[];
  private readonly prices = new Map<string, number>();
  private readonly listeners = new Set<() => void>();
  private readonly fireListeners = new Set<(a: PriceAlert) => void>();
  private readonly key: string;
  private readonly now: () => number;
  private readonly write: (key: string, text: string) => boolean | void;
  private readonly sharedList: ReturnType<typeof sharedStored<PriceAlert[]>> | null = null;
  // Alerts changed since the last write that was stored: shown as not saved.
  private readonly unsaved = new Set<string>();
  private lastStored = true;
  private changing = false;

  constructor(opts: AlertEngineOptions = {}) {
    this.key = opts.key ?? ALERTS_KEY;
    this.now = opts.now ?? Date.now;
    this.write = opts.write ?? writeText;
    const stored = storedAlerts(this.key);
    this.alerts = Object.freeze(stored?.list ?? []);
    // Damaged text is copied aside (and the user told); only once the copy is stored is what
    // could be read stored back over it, so the copy is made once.
    if (stored && !stored.whole && keepCorrupt(this.key)) this.store(this.alerts);
    if (opts.shared ?? opts.write === undefined) {
      this.sharedList = sharedStored<PriceAlert[]>(this.key, {
        load: () => this.latest(),
        save: (list) => this.store(list),
        parse: (text) => (text === null ? [] : parseStoredList(text).items.filter(isAlert)),
        merge: (base, mine, theirs) =>
          mergeLists(
            base,
            mine,
            theirs,
            (a) => a.id,
            (a, taken) => ({ ...a, id: newId(a.createdAt, (id) => taken.has(id)) }),
          ),
      });
      this.sharedList.follow(() => {
        if (!this.changing) this.reload();
      });
    }
  }

  /** Takes the stored list (another window changed it) and tells the listeners. */
  reload(): void {
    if (this.takeStored()) this.notify();
  }

  /**
   * Takes the stored list when it reads whole; answers whether it did. Damaged or missing
   * storage never wipes the list this window holds: damaged text is copied aside, and the
   * next change writes this window's list. Alerts this window could not store stay.
   */
  private takeStored(): boolean {
    const stored = storedAlerts(this.key);
    if (stored === null) return false;
    if (!stored.whole) {
      keepCorrupt(this.key);
      return false;
    }
    const ids = new Set(stored.list.map((a) => a.id));
    const kept = this.alerts.filter((a) => this.unsaved.has(a.id) && !ids.has(a.id));
    this.alerts = Object.freeze([...kept, ...stored.list]);
    return true;
  }

  /** The list a change starts from: the stored one when windows share it, else this one. */
  private latest(): PriceAlert[] {
    if (this.sharedList) this.takeStored();
    return this.alerts.slice();
  }

  /** Whether the alert's last change could not be stored (storage full): it lasts until the window closes. */
  isUnsaved(id: string): boolean {
    return this.unsaved.has(id);
  }

  /** All alerts, newest first; the same array until the next change. */
  list(): readonly PriceAlert[] {
    return this.alerts;
  }

  alertsFor(symbol: string): PriceAlert[] {
    return this.alerts.filter((a) => a.symbol === symbol);
  }

  /** The last price the engine was given for the symbol. */
  priceFor(symbol: string): number | undefined {
    return this.prices.get(symbol);
  }

  atCap(): boolean {
    return this.alerts.length >= ALERT_CAP;
  }

  /** Runs the listener after every change of the list. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Runs the listener with each alert that fires. */
  onFire(listener: (alert: PriceAlert) => void): () => void {
    this.fireListeners.add(listener);
    return () => {
      this.fireListeners.delete(listener);
    };
  }

  /** A new armed alert at the front of the list; null at the cap or for a level not above zero. */
  add(symbol: string, price: number, note = ''): PriceAlert | null {
    if (!usable(price)) return null;
    if (this.atCap()) return null;
    const createdAt = this.now();
    const reference = this.prices.get(symbol) ?? price;
    const alert: PriceAlert = {
      id: newId(createdAt, (id) => this.alerts.some((a) => a.id === id)),
      symbol,
      price,
      startedAbove: reference >= price,
      note: typeof note === 'string' ? note : '',
      createdAt,
      status: 'armed',
      enabled: true,
    };
    this.commit((list) => [alert, ...list.filter((a) => a.id !== alert.id)], [alert.id]);
    return alert;
  }

  remove(id: string): void {
    if (this.alerts.some((a) => a.id === id)) this.commit((list) => list.filter((a) => a.id !== id), []);
  }

  /** Flips `enabled`; the status and side stay. */
  toggle(id: string): void {
    this.update(id, (a) => ({ ...a, enabled: !a.enabled }));
  }

  /** Armed and enabled again, its side taken anew from the latest price. */
  rearm(id: string): void {
    this.update(id, (a) => ({
      ...a,
      status: 'armed',
      enabled: true,
      startedAbove: (this.prices.get(a.symbol) ?? a.price) >= a.price,
    }));
  }

  clearTriggered(): void {
    if (this.alerts.some((a) => a.status === 'triggered'))
      this.commit((list) => list.filter((a) => a.status !== 'triggered'), []);
  }

  /** Records the symbol's latest price without checking its alerts (a chart's loaded history). */
  setPrice(symbol: string, price: number): void {
    if (usable(price)) this.prices.set(symbol, price);
  }

  /**
   * A new trade price: every enabled armed alert of the symbol whose previous price lay
   * strictly on its starting side and which the new price reaches or passes fires once.
   * A bad print (more than 4 times or under a quarter of the last price) is ignored
   * whoever hands it in: the charts refuse it too.
   */
  check(symbol: string, price: number): void {
    if (!usable(price)) return;
    const prev = this.prices.get(symbol);
    if (prev !== undefined && isBadTick(prev, price)) return;
    this.prices.set(symbol, price);
    if (prev === undefined) return;
    const fired: PriceAlert[] = [];
    for (const a of this.alerts) {
      if (a.symbol !== symbol || !a.enabled || a.status !== 'armed') continue;
      const crossed = a.startedAbove ? prev > a.price && price <= a.price : prev < a.price && price >= a.price;
      if (crossed) fired.push({ ...a, status: 'triggered' });
    }
    if (fired.length === 0) return;
    // Only the fired alerts change: laid over the stored list, which may hold other windows' changes.
    const ids = new Set(fired.map((a) => a.id));
    this.commit(
      (list) => list.map((a) => (ids.has(a.id) && a.status === 'armed' ? { ...a, status: 'triggered' as const } : a)),
      [...ids],
    );
    for (const a of fired) {
      for (const l of [...this.fireListeners]) {
        try {
          l(a);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  private update(id: string, change: (a: PriceAlert) => PriceAlert): void {
    if (!this.alerts.some((a) => a.id === id)) return;
    this.commit((list) => list.map((a) => (a.id === id ? change(a) : a)), [id]);
  }

  /**
   * Makes a change to the list (the stored one when windows share it), stores it and tells
   * the listeners. `touched` are the alerts it changes: shown as not saved while the list
   * cannot be stored.
   */
  private commit(change: (list: PriceAlert[]) => PriceAlert[], touched: string[]): void {
    this.changing = true;
    try {
      if (this.sharedList) this.alerts = Object.freeze(this.sharedList.update(change));
      else {
        this.alerts = Object.freeze(change(this.alerts.slice()));
        this.store(this.alerts);
      }
    } finally {
      this.changing = false;
    }
    if (this.lastStored) this.unsaved.clear();
    else for (const id of touched) this.unsaved.add(id);
    this.notify();
  }

  /** Stores the list; the alerts still change state when storage fails. */
  private store(list: readonly PriceAlert[]): boolean {
    try {
      this.lastStored = this.write(this.key, JSON.stringify(list)) !== false;
    } catch {
      this.lastStored = false;
    }
    return this.lastStored;
  }

  private notify(): void {
    for (const l of [...this.listeners]) {
      try {
        l();
      } catch (e) {
        console.error(e);
      }
    }
  }
}

/** The window's alert engine. */
export const alertEngine = new AlertEngine();

/** Decimals of a price increment: 2 when missing or not positive, else the increment's own. */
export function incrementDecimals(step: number | undefined): number {
  if (typeof step !== 'number' || !Number.isFinite(step) || step <= 0) return 2;
  const text = String(step);
  const exp = /^(\d+)(?:\.(\d+))?e-(\d+)$/.exec(text);
  if (exp) return (exp[2]?.length ?? 0) + Number(exp[3]);
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

/**
 * Decimals of a symbol's prices: those of its instrument's tick (price increment), two when
 * the symbol is not known. Not the quantity step: an XRP level of 0.5123 is no "1".
 */
export function priceDecimals(symbol: string): number {
  return incrementDecimals(findInstrument(symbol)?.tick);
}

/** An alert level as the panel, toasts and desktop notifications write it. */
export function levelText(symbol: string, price: number): string {
  return price.toFixed(priceDecimals(symbol));
}

/** Toast and desktop-notification texts of a fired alert; plain text, never markup. */
export function alertNotice(
  alert: Pick<PriceAlert, 'symbol' | 'price'>,
  decimals = 2,
): { title: string; text: string } {
  const d = Number.isInteger(decimals) ? Math.min(Math.max(decimals, 0), 100) : 2;
  return { title: `${alert.symbol} price alert`, text: `crossed ${alert.price.toFixed(d)}` };
}
