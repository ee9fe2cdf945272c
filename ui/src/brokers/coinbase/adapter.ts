// Coinbase (crypto spot) as the order router sees it. Coinbase reports no entry price, so the
// adapter keeps a long-only cost basis of its own market fills per product in local storage
// (lodestone.cb.basis), booked from the quantity and average price the order's answer says
// were filled. Flattening sells what was bought here (the basis), never more than the account
// holds: coins bought elsewhere are not this position's to sell.
//
// A market order whose answer could not tell its fill (the fill reads failed) is of unknown
// fate until the order history shows it: it is kept in lodestone.cb.pending, which outlives a
// reload, each refresh reads it again, and its fill is booked once it is final. While a sale
// of a product is pending, Flatten sends nothing more, so the basis is never sold twice.

import { notify } from '../../alerts/notify';
import { invoke } from '../../bridge/bridge';
import { writeText } from '../../kit/persist';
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
  type Side,
  type WorkingOrder,
} from '../../trading/orders';

const NAME = 'coinbase';
const LABEL = 'Coinbase';
const NOTHING = 'Nothing to flatten';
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

function storage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

/**
 * The stored basis, read afresh; unreadable text counts as empty. Only products with a
 * finite, non-negative quantity and average are kept, in a map without a prototype so no
 * stored key can reach an object's built-in members.
 */
export function readBasis(): Basis {
  const out: Basis = Object.create(null);
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage()?.getItem(BASIS_KEY) ?? 'null');
  } catch {
    return out;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return out;
  for (const [product, v] of Object.entries(parsed as Record<string, unknown>)) {
    if (!v || typeof v !== 'object') continue;
    const { qty, avg } = v as { qty?: unknown; avg?: unknown };
    if (okNum(qty) && okNum(avg)) out[product] = { qty, avg };
  }
  return out;
}

// A full storage makes room from the program's caches first, and says what it could not keep.
function writeBasis(b: Basis): void {
  writeText(BASIS_KEY, JSON.stringify({ ...b }));
}

/** Records a fill in the basis: buys average in, sells reduce (never below 0). */
export function recordFill(product: string, side: Side, qty: number, price: number): void {
  const b = readBasis();
  const old = b[product] ?? { qty: 0, avg: 0 };
  let next: NetPosition;
  if (side === 'buy') {
    const q = old.qty + qty;
    next = { qty: q, avg: q > 0 ? (old.avg * old.qty + price * qty) / q : 0 };
  } else {
    const q = Math.max(0, old.qty - qty);
    next = { qty: q, avg: q > 0 ? old.avg : 0 };
  }
  b[product] = next;
  writeBasis(b);
}

/** A market order sent whose fill is not known yet. */
interface Pending {
  id: string;
  product: string;
  side: Side;
  qty: number;
}

/** The pending orders, read afresh; unreadable text or entries count as none. */
function readPending(): Pending[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage()?.getItem(PENDING_KEY) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (p): p is Pending =>
      !!p &&
      typeof p === 'object' &&
      typeof p.id === 'string' &&
      typeof p.product === 'string' &&
      (p.side === 'buy' || p.side === 'sell') &&
      okNum(p.qty),
  );
}

function writePending(list: Pending[]): void {
  writeText(PENDING_KEY, JSON.stringify(list));
}

/** True when the order's answer says its fill figures are not final (the reads did not tell). */
function fillUnknown(answer: unknown): boolean {
  return !!answer && typeof answer === 'object' && (answer as { final?: unknown }).final === false;
}

/**
 * Takes a market order's answer: a final fill is booked now; a fill not known yet is kept as
 * pending and said to be of unknown state (false, after the report), to be booked later.
 */
function takeAnswer(action: string, product: string, side: Side, qty: number, answer: unknown): boolean {
  if (!fillUnknown(answer)) {
    const fill = answeredFill(answer);
    if (fill) recordFill(product, side, fill.qty, fill.price);
    return true;
  }
  const id = (answer as { order_id?: unknown }).order_id;
  const what = `the ${side === 'sell' ? 'sale' : 'buy'} of ${qty} was sent`;
  if (typeof id === 'string' && id !== '') writePending([...readPending(), { id, product, side, qty }]);
  const where = typeof id === 'string' && id !== '' ? ` as order ${id}` : '';
  return failed(
    LABEL,
    action,
    `order state unknown -- check your Coinbase orders before retrying (${what}${where}; its fill could not be read yet)`,
  );
}

/**
 * Reads each pending order in the order history; a final one is booked and dropped. The
 * entry is taken out and booked in one step after the read, so overlapping refreshes (or
 * windows) book a fill once. Answers whether anything changed.
 */
async function settlePending(): Promise<boolean> {
  let changed = false;
  for (const p of readPending()) {
    let answer: unknown;
    try {
      answer = await invoke<unknown>('cb_order', { id: p.id });
    } catch {
      continue;
    }
    if (!answer || typeof answer !== 'object' || fillUnknown(answer)) continue;
    const left = readPending();
    const at = left.findIndex((q) => q.id === p.id);
    if (at < 0) continue;
    left.splice(at, 1);
    writePending(left);
    const fill = answeredFill(answer);
    if (fill) recordFill(p.product, p.side, fill.qty, fill.price);
    changed = true;
  }
  return changed;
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

/** Sends one order once; answers the backend's answer, or undefined after reporting a failure. */
async function sendForAnswer(action: string, args: Record<string, unknown>): Promise<unknown> {
  const { fate, answer } = await sendForFate(LABEL, action, 'cb_place_order', args);
  if (fate === 'sent') return answer ?? null;
  return fate === 'unknown' ? UNKNOWN : undefined;
}

/** The answer of an order whose fate was left open (reported already). */
const UNKNOWN = Symbol('unknown');

interface CbOrder {
  id?: unknown;
  product?: unknown;
  side?: unknown;
  qty?: unknown;
  limit_price?: unknown;
}

export function createCoinbaseAdapter(): BrokerAdapter {
  let orders: WorkingOrder[] = [];

  async function refresh(): Promise<void> {
    const settled = await settlePending();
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
      const p = readBasis()[coinbaseProduct(symbol)];
      return p ? { ...p } : { ...FLAT };
    },
    holdings() {
      const out: Holding[] = [];
      const b = readBasis();
      for (const product of Object.keys(b)) {
        const p = b[product];
        if (p.qty === 0) continue;
        out.push({ ...holdingOf(product), qty: p.qty, avg: p.avg });
      }
      return out;
    },
    pendingFor(symbol) {
      const product = coinbaseProduct(symbol);
      return orders.filter((o) => o.symbol === product).map((o) => ({ ...o }));
    },
    async connected() {
      try {
        return (await invoke<boolean>('oauth_connected', { provider: 'coinbase' })) === true;
      } catch {
        return false;
      }
    },
    async market(symbol, side, qty) {
      const answer = await sendForAnswer('market order', {
        symbol,
        side,
        qty,
        orderType: 'market',
        limitPrice: null,
      });
      if (answer === undefined || answer === UNKNOWN) return false;
      return then(takeAnswer('market order', coinbaseProduct(symbol), side, qty, answer));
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
    cancel: async (id) => then(await sendOnce(LABEL, 'cancel', 'cb_cancel_order', { id })),
    async flatten(symbol) {
      const product = coinbaseProduct(symbol);
      const bought = readBasis()[product]?.qty ?? 0;
      if (!(bought > 0)) {
        notify(NOTHING, `${symbol}: nothing was bought here, so nothing is sold. Coins bought elsewhere stay.`);
        return 'refused';
      }
      const open = readPending().find((p) => p.product === product && p.side === 'sell');
      if (open) {
        notify(
          'Flatten already sent',
          `${symbol}: the sale sent as order ${open.id} has no known fill yet. Check your Coinbase orders; the fill comes off the basis once the order history shows it.`,
        );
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
      const answer = await sendForAnswer('flatten', {
        symbol,
        side: 'sell',
        qty,
        orderType: 'market',
        limitPrice: null,
      });
      if (answer === undefined) return 'refused';
      if (answer === UNKNOWN) return 'unknown';
      // A sale whose fill could not be read is an open fate: the guard holds until the order
      // history shows it.
      const known = takeAnswer('flatten', product, 'sell', qty, answer);
      await refresh();
      return known ? 'sent' : 'unknown';
    },
    replace: async () => notOffered(LABEL, 'drag-to-reprice (order replace)'),
    bracket: async () => notOffered(LABEL, 'brackets'),
    setTarget: async () => notOffered(LABEL, 'take-profit'),
    setStop: async () => notOffered(LABEL, 'stop-loss'),
    orderBracket: async () => notOffered(LABEL, 'order bracket'),
  };
}
