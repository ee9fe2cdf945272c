// The Rithmic order and position tracker: turns the order session's "rithmic-order" events
// into working orders and fill positions, and the PnL session's "rithmic-position" events
// into net positions. One per window, kept for the window's life.

import { invoke, listen } from '../../bridge/bridge';
import type { Holding, NetPosition, Side } from '../../trading/orders';

export interface TrackedOrder {
  /** The basket id. */
  id: string;
  /** The futures root. */
  symbol: string;
  side: Side;
  qty: number;
  filled: number;
  price: number;
  status: string;
  /** Rithmic's price type: 1 limit, 2 market, 3 stop-limit, 4 stop-market. */
  priceType?: number | null;
  /** The trigger of a stop. */
  triggerPrice?: number | null;
}

export interface RithmicTracker {
  /** Starts listening and the order sessions; rejects when they could not be started. */
  start(): Promise<void>;
  workingOrders(symbol: string): TrackedOrder[];
  order(basketId: string): TrackedOrder | undefined;
  position(symbol: string): NetPosition;
  holdings(): Holding[];
  /** Called after every order, position or stream-status event. */
  subscribe(listener: () => void): () => void;
}

// ---- wrappers of the order commands ------------------------------------------------------

export const rithmicOrdersStart = () => invoke<null>('rithmic_orders_start');

/** A failure counts as not connected. */
export async function rithmicConnected(): Promise<boolean> {
  try {
    return (await invoke<boolean>('rithmic_connected')) === true;
  } catch {
    return false;
  }
}

// ---- contract roots and statuses ---------------------------------------------------------

const CONTINUOUS = /\.[vc]\.\d+$/;
// Lazy root: the shortest prefix that leaves exactly a month code and a one- or two-digit year.
const DATED = /^([A-Z0-9]{1,4}?)[FGHJKMNQUVXZ]\d{1,2}$/;

/** ESZ5, /ESZ25 and ES.v.0 → ES; MNQH6 → MNQ; ZN stays ZN. */
export function contractRoot(symbol: string): string {
  let s = symbol.startsWith('/') ? symbol.slice(1) : symbol;
  s = s.replace(CONTINUOUS, '');
  const m = DATED.exec(s);
  return m ? m[1] : s;
}

const FINAL_WORDS = ['cancel', 'reject', 'complet', 'expire', 'fill', 'done'];

/** "partial" is working even when it also says filled; the empty status is working. */
export function isWorkingStatus(status: string): boolean {
  const s = status.toLowerCase();
  if (s.includes('partial')) return true;
  return !FINAL_WORDS.some((w) => s.includes(w));
}

// ---- the tracker --------------------------------------------------------------------------

interface OrderEvent {
  basketId?: string | null;
  symbol?: string | null;
  side?: string | null;
  qty?: number | null;
  filled?: number | null;
  price?: number | null;
  status?: string | null;
  priceType?: number | null;
  triggerPrice?: number | null;
}

interface PositionEvent {
  symbol?: string | null;
  qty?: number | null;
  avg?: number | null;
  pnl?: number | null;
}

interface PnlPosition extends NetPosition {
  pnl: number;
}

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

export function createRithmicTracker(): RithmicTracker {
  const working = new Map<string, TrackedOrder>();
  const pnlPositions = new Map<string, PnlPosition>();
  const fillPositions = new Map<string, NetPosition>();
  // Kept for the window's life, across finished orders and "down": a fill report that
  // arrives late or again after a reconnect must never count twice.
  const fillCounts = new Map<string, number>();
  const listeners = new Set<() => void>();
  let subscribed = false;

  const changed = () => listeners.forEach((l) => l());

  function onOrder(e: OrderEvent | null | undefined): void {
    if (!e || typeof e.basketId !== 'string' || !e.basketId) return;
    const id = e.basketId;
    const old = working.get(id);
    const qty = num(e.qty);
    const price = num(e.price);
    const side: Side = e.side === 'buy' || e.side === 'sell' ? e.side : (old?.side ?? 'buy');
    const rec: TrackedOrder = {
      id,
      symbol: typeof e.symbol === 'string' && e.symbol ? contractRoot(e.symbol) : (old?.symbol ?? ''),
      side,
      qty: qty !== undefined && qty > 0 ? qty : (old?.qty ?? 0),
      filled: num(e.filled) ?? old?.filled ?? 0,
      price: price !== undefined && price > 0 ? price : (old?.price ?? 0),
      status: typeof e.status === 'string' && e.status ? e.status : (old?.status ?? ''),
      priceType: num(e.priceType) ?? old?.priceType ?? null,
      triggerPrice: num(e.triggerPrice) ?? old?.triggerPrice ?? null,
    };
    const counted = fillCounts.get(id) ?? 0;
    if (rec.filled > counted && rec.price > 0 && rec.symbol) {
      const q = (rec.filled - counted) * (rec.side === 'sell' ? -1 : 1);
      fillCounts.set(id, rec.filled);
      const cur = fillPositions.get(rec.symbol) ?? { qty: 0, avg: 0 };
      const n = cur.qty + q;
      const avg =
        cur.qty === 0 || Math.sign(cur.qty) !== Math.sign(q) ? rec.price : (cur.avg * cur.qty + rec.price * q) / n;
      fillPositions.set(rec.symbol, n === 0 ? { qty: 0, avg: 0 } : { qty: n, avg });
    }
    if (isWorkingStatus(rec.status)) working.set(id, rec);
    else working.delete(id);
    changed();
  }

  function onPosition(p: PositionEvent | null | undefined): void {
    if (!p || typeof p.symbol !== 'string' || !p.symbol) return;
    pnlPositions.set(contractRoot(p.symbol), { qty: num(p.qty) ?? 0, avg: num(p.avg) ?? 0, pnl: num(p.pnl) ?? 0 });
    changed();
  }

  function onSession(state: unknown): void {
    if (state !== 'down') return;
    working.clear();
    changed();
  }

  function positionOf(root: string): NetPosition {
    const p = pnlPositions.get(root) ?? fillPositions.get(root);
    return p ? { qty: p.qty, avg: p.avg } : { qty: 0, avg: 0 };
  }

  return {
    async start() {
      if (!subscribed) {
        subscribed = true;
        listen<OrderEvent>('rithmic-order', (ev) => onOrder(ev.payload));
        listen<PositionEvent>('rithmic-position', (ev) => onPosition(ev.payload));
        listen<string>('rithmic-orders', (ev) => onSession(ev.payload));
      }
      await rithmicOrdersStart();
    },
    workingOrders(symbol) {
      const root = contractRoot(symbol);
      return [...working.values()].filter((o) => o.symbol === root);
    },
    order: (basketId) => working.get(basketId),
    position: (symbol) => positionOf(contractRoot(symbol)),
    holdings() {
      const roots = new Set([...pnlPositions.keys(), ...fillPositions.keys()]);
      const out: Holding[] = [];
      for (const root of roots) {
        const p = positionOf(root);
        if (p.qty !== 0) out.push({ symbol: root, qty: p.qty, avg: p.avg });
      }
      return out;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

let shared: RithmicTracker | null = null;

/** The window's one tracker. */
export function rithmicTracker(): RithmicTracker {
  shared ??= createRithmicTracker();
  return shared;
}
