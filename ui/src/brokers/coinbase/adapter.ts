// Coinbase (crypto spot) as the order router sees it. Coinbase reports no entry price, so the
// adapter keeps a long-only cost basis of its own market fills per product in local storage
// (lodestone.cb.basis), booked from the quantity and average price the order's answer says
// were filled. Flattening sells what was bought here (the basis), never more than the account
// holds: coins bought elsewhere are not this position's to sell.
//
// Every market order is written to lodestone.cb.pending, under the client order id the
// backend made for it, before it is sent; the record outlives a reload. An answer with the
// final fill books it and drops the record. Without one (no answer, a 5xx, fill reads that
// failed) the order's fate is open: each refresh looks it up in the order history, by its
// order id or else by its client order id in the whole history since it was sent, and books
// its fill once it is final. While a sale of a product is pending it shows as a market order
// working, and Flatten sends nothing more (saying why), so the basis is never sold twice. It
// counts as not placed only when the history, read in full NOT_PLACED_MS after sending, still
// lacks it; even then it is looked for a while longer, and booked if the history shows it late.
//
// Both records are read entry by entry: damaged text keeps every whole entry and is copied
// aside before it is written over. A write the storage refuses is told, and the record holds
// in this window until a write of it is stored.

import { notify } from '../../alerts/notify';
import { invoke } from '../../bridge/bridge';
import {
  isRecord,
  keepCorrupt,
  parseStoredObject,
  readList,
  readStoredList,
  readText,
  writeText,
} from '../../kit/persist';
import { numberOf } from '../../trading/listAdapter';
import {
  brokerChanged,
  failed,
  FLAT,
  notOffered,
  sendForFate,
  sendOnce,
  type BrokerAdapter,
  type Holding,
  type NetPosition,
  type Sent,
  type Side,
  type WorkingOrder,
} from '../../trading/orders';

const NAME = 'coinbase';
const LABEL = 'Coinbase';
const NOTHING = 'Nothing to flatten';
const UNCONFIRMED = 'unconfirmed:';
export const BASIS_KEY = 'lodestone.cb.basis';
export const PENDING_KEY = 'lodestone.cb.pending';

/**
 * The Coinbase product a symbol trades, by the backend's own rule: "PF_XBTUSD" → "BTC-USD";
 * a pair as the crypto charts name it, or a product already, keeps its quote: "BTC/USD" and
 * "BTC-USD" → "BTC-USD"; any other symbol is the base: "ETH" → "ETH-USD". XBT is BTC.
 */
export function coinbaseProduct(symbol: string): string {
  const pair = /^([^/-]*)[/-](.*)$/.exec(symbol);
  const perp = pair ? null : /^PF_(.+)USD$/.exec(symbol);
  let base = pair ? pair[1] : perp ? perp[1] : symbol;
  const quote = pair ? pair[2] : 'USD';
  if (base === 'XBT') base = 'BTC';
  return `${base}-${quote}`;
}

/** The chart a product's holding opens: "BTC-USD" → symbol "BTC", "tt:BTC/USD". */
function holdingOf(product: string): { symbol: string; dbSymbol: string } {
  const cut = product.indexOf('-');
  const base = cut < 0 ? product : product.slice(0, cut);
  const quote = cut < 0 ? 'USD' : product.slice(cut + 1);
  return { symbol: quote === 'USD' ? base : `${base}/${quote}`, dbSymbol: `tt:${base}/${quote}` };
}

type Basis = Record<string, NetPosition>;

const okNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;

/** One stored basis entry, or null unless its quantity and average are finite and not below 0. */
function basisEntry(raw: unknown): NetPosition | null {
  if (!isRecord(raw)) return null;
  const { qty, avg } = raw;
  return okNum(qty) && okNum(avg) ? { qty, avg } : null;
}

/**
 * A basis text read entry by entry, in a map without a prototype so no stored key can reach
 * an object's built-in members; `faulty` when any of it could not be read.
 */
function basisFrom(stored: string): { basis: Basis; faulty: boolean } {
  const { members, whole } = parseStoredObject(stored);
  const basis: Basis = Object.create(null);
  let faulty = !whole;
  for (const [product, raw] of members) {
    const p = basisEntry(raw);
    if (p) basis[product] = p;
    else faulty = true;
  }
  return { basis, faulty };
}

/**
 * The stored basis, read afresh: every sound entry, damaged text included. Text with any
 * fault is copied aside under "lodestone.cb.basis.corrupt" (and the user told) before the
 * basis as read is written back over it.
 */
export function readBasis(): Basis {
  const stored = readText(BASIS_KEY);
  if (stored === null) return Object.create(null) as Basis;
  const { basis, faulty } = basisFrom(stored);
  if (faulty && keepCorrupt(BASIS_KEY)) writeText(BASIS_KEY, JSON.stringify(basis));
  return basis;
}

/** A product's basis after a fill: buys average in, sells reduce (never below 0). */
export function foldFill(old: NetPosition | undefined, side: Side, qty: number, price: number): NetPosition {
  const was = old ?? { qty: 0, avg: 0 };
  if (side === 'buy') {
    const q = was.qty + qty;
    return { qty: q, avg: q > 0 ? (was.avg * was.qty + price * qty) / q : 0 };
  }
  const q = Math.max(0, was.qty - qty);
  return { qty: q, avg: q > 0 ? was.avg : 0 };
}

/**
 * A market order sent whose fill is not known yet. It is written down before it is sent,
 * under the client order id the backend made for it, so that an answer that never comes (or
 * a reload) cannot lose it: until the order history shows its fate, no second sale goes out.
 */
interface Pending {
  /** The client order id the order was sent with: the history is searched by it. */
  client?: string;
  /** Coinbase's order id, once an answer or the history named it. */
  id?: string;
  product: string;
  side: Side;
  qty: number;
  /** When it was sent (ms since the epoch); 0 when not known. */
  at: number;
  /**
   * Taken as not placed: the history read in full lacked it NOT_PLACED_MS after sending. It no
   * longer holds Flatten, but is still looked for, and booked should the history show it late.
   */
  unseen?: true;
}

/**
 * A sent order that the history, read in full this long after sending, lacks never reached
 * Coinbase. An order its answer left open can take up to ten minutes to show there; a minute
 * more is allowed.
 */
export const NOT_PLACED_MS = 11 * 60_000;
/** How long after sending an order taken as not placed is still looked for. */
export const LATE_WATCH_MS = 24 * 60 * 60_000;
/** How often such an order is looked for. */
export const LATE_LOOK_MS = 60_000;

const text = (v: unknown): v is string => typeof v === 'string' && v !== '';
const samePending = (p: Pending, q: Pending) =>
  (text(p.client) && p.client === q.client) || (text(p.id) && p.id === q.id);

/** One stored pending order, or null when it names no order or its product, side or size is unusable. */
function pendingEntry(raw: unknown): Pending | null {
  if (!isRecord(raw)) return null;
  const { client, id, product, side, qty, at, unseen } = raw;
  if (!(text(client) || text(id)) || typeof product !== 'string' || (side !== 'buy' && side !== 'sell') || !okNum(qty))
    return null;
  return {
    ...(text(client) ? { client } : {}),
    ...(text(id) ? { id } : {}),
    product,
    side,
    qty,
    at: okNum(at) ? at : 0,
    ...(unseen === true ? { unseen } : {}),
  };
}

/**
 * One of the adapter's stored records as this window sees it, read afresh from storage. A
 * write the storage refuses (full, or damaged text there not yet copied aside) is told by
 * writeText; the record then holds in this window, read from what it last wrote, until a
 * later write is stored, so a fill answered meanwhile is still booked and a sale still pending.
 */
interface Held<T> {
  read(): T;
  write(value: T): void;
}

function held<T>(key: string, readStored: () => T, fromText: (text: string) => T): Held<T> {
  let refused: string | null = null;
  return {
    read: () => (refused === null ? readStored() : fromText(refused)),
    write(value) {
      const json = JSON.stringify(value);
      refused = writeText(key, json) ? null : json;
    },
  };
}

/** The cost basis and the pending orders of one window. */
interface Ledger {
  basis: Held<Basis>;
  pending: Held<Pending[]>;
  /** Why each pending order's fate is still open, as this window's last look found it. */
  why: Map<string, string>;
  /** When this window last looked for each order taken as not placed. */
  looked: Map<string, number>;
}

const keyOf = (p: Pending) => (text(p.client) ? `c:${p.client}` : `i:${p.id}`);

const ledger = (): Ledger => ({
  basis: held(BASIS_KEY, readBasis, (t) => basisFrom(t).basis),
  pending: held(
    PENDING_KEY,
    () => readStoredList(PENDING_KEY, pendingEntry) ?? [],
    (t) => readList(t, pendingEntry).list,
  ),
  why: new Map(),
  looked: new Map(),
});

/** Books a fill in the basis. */
function recordFill(l: Ledger, product: string, side: Side, qty: number, price: number): void {
  const b = l.basis.read();
  b[product] = foldFill(b[product], side, qty, price);
  l.basis.write(b);
}

/** Replaces (or with `next` absent drops) the stored entry of this order; answers whether it was there. */
function updatePending(l: Ledger, p: Pending, next?: Pending): boolean {
  const list = l.pending.read();
  const at = list.findIndex((q) => samePending(p, q));
  if (at < 0) return false;
  if (next) list[at] = next;
  else list.splice(at, 1);
  l.pending.write(list);
  return true;
}

/** True when the order's answer says its fill figures are not final (the reads did not tell). */
function fillUnknown(answer: unknown): boolean {
  return !!answer && typeof answer === 'object' && (answer as { final?: unknown }).final === false;
}

/**
 * Sends one market order once, written down as pending first. A refusal drops the record; an
 * answer with its final fill books it and drops the record ("ended"); an answer whose fill is
 * not known yet, or none at all, keeps it ("unknown", reported), to be read in the order history.
 */
async function placeMarket(
  l: Ledger,
  action: string,
  symbol: string,
  product: string,
  side: Side,
  qty: number,
): Promise<Sent> {
  let client: unknown;
  try {
    client = await invoke<unknown>('cb_client_order_id');
  } catch (e) {
    failed(LABEL, action, e);
    return 'refused';
  }
  if (!text(client)) {
    failed(LABEL, action, 'no client order id');
    return 'refused';
  }
  const p: Pending = { client, product, side, qty, at: Date.now() };
  l.pending.write([...l.pending.read(), p]);
  const { fate, answer } = await sendForFate(LABEL, action, 'cb_place_order', {
    symbol,
    side,
    qty,
    orderType: 'market',
    limitPrice: null,
    clientOrderId: client,
  });
  if (fate === 'refused') {
    updatePending(l, p);
    return 'refused';
  }
  if (fate === 'unknown') return 'unknown';
  const id = (answer as { order_id?: unknown } | null)?.order_id;
  if (!fillUnknown(answer)) {
    // Booked only if this window still holds the record: another may have read it first.
    if (updatePending(l, p)) {
      const fill = answeredFill(answer);
      if (fill) recordFill(l, product, side, fill.qty, fill.price);
    }
    return 'ended';
  }
  if (text(id)) updatePending(l, p, { ...p, id });
  const what = `the ${side === 'sell' ? 'sale' : 'buy'} of ${qty} was sent`;
  const where = text(id) ? ` as order ${id}` : '';
  failed(
    LABEL,
    action,
    `order state unknown -- check your Coinbase orders before retrying (${what}${where}; its fill could not be read yet)`,
  );
  return 'unknown';
}

/**
 * One read of a pending order in the history: its answer, or null when the history since it was
 * sent (all of it when that is not known), read through every page, has no such order.
 */
async function readOrder(p: Pending): Promise<unknown> {
  if (text(p.id)) return invoke<unknown>('cb_order', { id: p.id });
  const since = p.at > 0 ? { since: Math.floor(p.at) } : {};
  return invoke<unknown>('cb_order_by_client', { clientOrderId: p.client, product: p.product, ...since });
}

const reason = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * Whether an order taken as not placed is due another look now (`now`: looked for at once,
 * whenever it was last); one past watching is dropped.
 */
function dueLook(l: Ledger, p: Pending, now: number, atOnce = false): boolean {
  if (!p.unseen) return true;
  if (now - p.at > LATE_WATCH_MS) {
    updatePending(l, p);
    return false;
  }
  if (!atOnce && now - (l.looked.get(keyOf(p)) ?? 0) < LATE_LOOK_MS) return false;
  l.looked.set(keyOf(p), now);
  return true;
}

/**
 * Reads each pending order in the order history; a final one is booked and dropped. One that
 * the history read in full still lacks NOT_PLACED_MS after sending is taken as not placed: it
 * stops holding Flatten but is still looked for, and booked whenever the history shows it. The
 * entry is taken out and booked in one step after the read, so overlapping refreshes (or
 * windows) book a fill once. `only` looks at those orders alone, at once. Answers whether
 * anything changed, and the first read that failed.
 */
async function settlePending(
  l: Ledger,
  only?: (p: Pending) => boolean,
): Promise<{ changed: boolean; failure?: string }> {
  let changed = false;
  let failure: string | undefined;
  for (const p of l.pending.read()) {
    if (only && !only(p)) continue;
    if (!dueLook(l, p, Date.now(), only !== undefined)) continue;
    const key = keyOf(p);
    let answer: unknown;
    try {
      answer = await readOrder(p);
    } catch (e) {
      failure ??= reason(e);
      l.why.set(
        key,
        text(p.id)
          ? `its order could not be read (${reason(e)})`
          : `the order history since it was sent could not be read in full (${reason(e)})`,
      );
      continue;
    }
    if (answer === null) {
      if (p.unseen) continue;
      if (Date.now() - p.at > NOT_PLACED_MS) {
        if (updatePending(l, p, { ...p, unseen: true })) changed = true;
        l.looked.set(key, Date.now());
      } else
        l.why.set(
          key,
          `the order history since it was sent does not show it yet; it counts as not placed if the history read in full still lacks it ${NOT_PLACED_MS / 60_000} minutes after sending`,
        );
      continue;
    }
    if (!answer || typeof answer !== 'object') continue;
    const id = (answer as { order_id?: unknown }).order_id;
    if (fillUnknown(answer)) {
      // Shown after all, still working: it holds Flatten again until its fill is known.
      if ((!text(p.id) && text(id)) || p.unseen) {
        const { unseen: _seen, ...rest } = p;
        if (updatePending(l, p, { ...rest, ...(text(id) ? { id } : {}) })) changed = true;
      }
      l.why.set(key, 'Coinbase shows it, its fill not final yet');
      continue;
    }
    if (!updatePending(l, p)) continue;
    const fill = answeredFill(answer);
    if (fill) recordFill(l, p.product, p.side, fill.qty, fill.price);
    changed = true;
  }
  return { changed, failure };
}

/** Why a pending order's fate is open (and a sale holds Flatten), in the user's words. */
function heldSale(l: Ledger, p: Pending): string {
  const named = text(p.id) ? `as order ${p.id}` : `with client order id ${p.client}`;
  const why = l.why.get(keyOf(p));
  return `the ${p.side === 'sell' ? 'sale' : 'buy'} of ${p.qty} sent ${named} has no known fill yet${why ? `: ${why}` : ''}. Check your Coinbase orders; nothing more is sold until the order history shows its fate.`;
}

/** The fill an order's answer reports, or null unless both its quantity and price are above 0. */
export function answeredFill(answer: unknown): { qty: number; price: number } | null {
  if (!answer || typeof answer !== 'object') return null;
  const { filled_qty: qty, avg_price: price } = answer as { filled_qty?: unknown; avg_price?: unknown };
  const pos = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
  return pos(qty) && pos(price) ? { qty, price } : null;
}

/** The coin balance of `product`'s base in a `cb_account` answer; 0 when none is held. */
export function heldCoins(account: unknown, product: string): number {
  const base = product.split('-')[0];
  const list = (account as { holdings?: unknown } | null)?.holdings;
  if (!Array.isArray(list)) return 0;
  for (const h of list as { currency?: unknown; qty?: unknown }[]) {
    if (h && h.currency === base && typeof h.qty === 'number' && Number.isFinite(h.qty) && h.qty > 0) return h.qty;
  }
  return 0;
}

interface CbOrder {
  id?: unknown;
  product?: unknown;
  side?: unknown;
  qty?: unknown;
  limit_price?: unknown;
}

export function createCoinbaseAdapter(): BrokerAdapter {
  // One adapter per window: what it holds of the records that storage refused is this window's.
  const l = ledger();
  let orders: WorkingOrder[] = [];

  async function refresh(): Promise<void> {
    const { changed: settled } = await settlePending(l);
    let rows: unknown;
    try {
      rows = await invoke<unknown>('cb_orders');
    } catch {
      rows = undefined;
    }
    if (!Array.isArray(rows)) {
      if (settled) brokerChanged();
      return;
    }
    orders = (rows as CbOrder[]).map((r) => ({
      id: String(r.id ?? ''),
      accountId: NAME,
      symbol: String(r.product ?? ''),
      side: r.side === 'sell' ? 'sell' : 'buy',
      qty: numberOf(r.qty),
      price: r.limit_price === null || r.limit_price === undefined ? 0 : numberOf(r.limit_price),
      kind: 'limit',
    }));
    brokerChanged();
  }

  const then = async (ok: boolean) => {
    if (ok) await refresh();
    return ok;
  };

  return {
    name: NAME,
    label: LABEL,
    refreshesAfterCommand: true,
    keepsPosition: true,
    refresh,
    position(symbol) {
      const p = l.basis.read()[coinbaseProduct(symbol)];
      return p ? { ...p } : { ...FLAT };
    },
    holdings() {
      const out: Holding[] = [];
      const b = l.basis.read();
      for (const product of Object.keys(b)) {
        const p = b[product];
        if (p.qty === 0) continue;
        out.push({ ...holdingOf(product), qty: p.qty, avg: p.avg });
      }
      return out;
    },
    // The resting orders, and the market orders sent whose fate the history has not shown yet.
    pendingFor(symbol) {
      const product = coinbaseProduct(symbol);
      return [
        ...orders.filter((o) => o.symbol === product).map((o) => ({ ...o })),
        ...l.pending
          .read()
          .filter((p) => p.product === product && !p.unseen)
          .map((p): WorkingOrder => ({
            id: p.id ?? `${UNCONFIRMED}${p.client}`,
            accountId: NAME,
            symbol: product,
            side: p.side,
            qty: p.qty,
            price: 0,
            kind: 'market',
            unsettled: heldSale(l, p),
          })),
      ];
    },
    contractOf: (symbol) => coinbaseProduct(symbol),
    async connected() {
      try {
        return (await invoke<boolean>('oauth_connected', { provider: 'coinbase' })) === true;
      } catch {
        return false;
      }
    },
    async market(symbol, side, qty) {
      const fate = await placeMarket(l, 'market order', symbol, coinbaseProduct(symbol), side, qty);
      if (fate === 'refused' || fate === 'unknown') return fate;
      await refresh();
      return 'sent';
    },
    async order(symbol, side, qty, price, kind) {
      if (kind === 'stop') return notOffered(LABEL, 'stop orders');
      return then(
        await sendOnce(LABEL, 'limit order', 'cb_place_order', {
          symbol,
          side,
          qty,
          orderType: 'limit',
          limitPrice: price,
        }),
      );
    },
    cancel: async (id) => {
      if (id.startsWith(UNCONFIRMED)) return notOffered(LABEL, 'cancelling an order Coinbase has not confirmed');
      return then(await sendOnce(LABEL, 'cancel', 'cb_cancel_order', { id }));
    },
    async flatten(symbol) {
      const product = coinbaseProduct(symbol);
      // An order of the product taken as not placed may yet show in the history, and a sale
      // there has sold part of the basis: it is looked for now, in the history since it was
      // sent, and what is found booked before anything is sized.
      const late = l.pending.read().filter((p) => p.product === product && p.unseen);
      if (late.length > 0) {
        const { changed, failure } = await settlePending(l, (p) => late.some((q) => samePending(p, q)));
        if (changed) brokerChanged();
        if (failure !== undefined) {
          notify(
            'Flatten not sent',
            `${symbol}: an earlier order of ${product} may still show in the Coinbase order history, which could not be read now (${failure}). Nothing is sold until it can be; check your Coinbase orders.`,
          );
          return 'refused';
        }
      }
      const bought = l.basis.read()[product]?.qty ?? 0;
      if (!(bought > 0)) {
        notify(NOTHING, `${symbol}: nothing was bought here, so nothing is sold. Coins bought elsewhere stay.`);
        return 'refused';
      }
      const open = l.pending.read().find((p) => p.product === product && p.side === 'sell' && !p.unseen);
      if (open) {
        notify('Flatten already sent', `${symbol}: ${heldSale(l, open)}`);
        return 'refused';
      }
      let account: unknown;
      try {
        account = await invoke<unknown>('cb_account');
      } catch (e) {
        failed(LABEL, 'flatten', e);
        return 'refused';
      }
      const coins = heldCoins(account, product);
      if (coins <= 0) {
        notify(NOTHING, `${symbol}: the Coinbase account holds no ${product.split('-')[0]} to sell.`);
        return 'refused';
      }
      const qty = Math.min(bought, coins);
      const fate = await placeMarket(l, 'flatten', symbol, product, 'sell', qty);
      if (fate !== 'refused') await refresh();
      return fate;
    },
    replace: async () => notOffered(LABEL, 'drag-to-reprice (order replace)'),
    bracket: async () => notOffered(LABEL, 'brackets'),
    setTarget: async () => notOffered(LABEL, 'take-profit'),
    setStop: async () => notOffered(LABEL, 'stop-loss'),
    orderBracket: async () => notOffered(LABEL, 'order bracket'),
  };
}
