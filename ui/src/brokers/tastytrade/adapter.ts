// tastytrade (stocks, futures, crypto) as the order router sees it. Futures arrive under
// their contract symbol (/ESZ5) and are shown under their root (ES); a root held in several
// months is shown as one position per month (ESZ5, ESH6), its root standing for the nearest.
// Flatten closes the contract held, never a root the broker would resolve for itself. Exits are changed by
// replacing the whole exit pair: the old exits are cancelled, the new pair placed, and when
// the broker refuses it the old pair is put back; if that fails too the user is told the
// position is unprotected.

import { notify } from '../../alerts/notify';
import { invoke } from '../../bridge/bridge';
import { findInstrument } from '../../market/instruments';
import { nearestFirst } from '../../market/months';
import {
  closeByCommand,
  findCloseAmong,
  numberOf,
  readOrderWord,
  toWorkingOrder,
  type BrokerOrderRecord,
} from '../../trading/listAdapter';
import {
  brokerChanged,
  readBegins,
  exitSide,
  failed,
  FLAT,
  isPrice,
  notOffered,
  sendOnce,
  type BrokerAdapter,
  type Holding,
  type NetPosition,
  type Side,
  type WorkingOrder,
} from '../../trading/orders';
import { sendPlaced } from '../../trading/placed';

const NAME = 'tastytrade';
const LABEL = 'tastytrade';

/** The statuses of an order that is over: nothing more of it fills. */
const FINAL: ReadonlySet<string> = new Set([
  'Filled',
  'Cancelled',
  'Expired',
  'Rejected',
  'Removed',
  'Partially Removed',
]);

const CONTRACT = /^([A-Z0-9]{1,4}?)[FGHJKMNQUVXZ]\d{1,2}$/;

/** The futures root of a tastytrade symbol: "/ESZ5" → "ES"; symbols without "/" unchanged. */
export function futuresRoot(symbol: string): string {
  if (!symbol.startsWith('/')) return symbol;
  const rest = symbol.slice(1);
  const m = CONTRACT.exec(rest);
  return m ? m[1] : rest;
}

// The backend resolves "stock:X" as an equity without a futures lookup; a bare ticker that
// happens to be a futures root (ZM, HE) would otherwise be sent as a futures order.
function orderSymbol(symbol: string): string {
  const db = findInstrument(symbol)?.dbSymbol;
  return db !== undefined && db.startsWith('stock:') ? db : symbol;
}

// A position's broker symbol without "/" is an equity (futures and crypto both carry one).
function bracketSymbol(symbol: string, broker: string | undefined): string {
  if (broker === undefined) return orderSymbol(symbol);
  return broker.includes('/') ? broker : `stock:${broker}`;
}

interface TastyOrderRecord extends BrokerOrderRecord {
  complex_id?: unknown;
}

interface TastyPosition {
  symbol?: unknown;
  qty?: unknown;
  avg?: unknown;
}

export function createTastytradeAdapter(): BrokerAdapter {
  let positions = new Map<string, NetPosition>();
  let brokerSymbol = new Map<string, string>();
  let lines: Holding[] = [];
  // A month's key (ESZ5) → its root; a month's key, or a root held in several months → the
  // contract whose orders it shows.
  let rootOf = new Map<string, string>();
  let monthOf = new Map<string, string>();
  let orders: WorkingOrder[] = [];
  let contractOf = new Map<string, string>();
  let complexOf = new Map<string, string>();
  // Every contract key (ESZ6, AAPL) ever read held → its broker symbol (/ESZ6, AAPL): a close
  // looked up after the position went flat still names what it closed.
  const heldAs = new Map<string, string>();
  // One exit replacement per symbol at a time: two overlapping ones would leave two pairs.
  const replacing = new Set<string>();
  let loaded = false;
  let reads = 0;
  // The reads in the order they began, and the one whose figures are shown.
  let begun = 0;
  let shownRead = 0;

  async function refresh(): Promise<void> {
    readBegins();
    const no = ++begun;
    let rows: [unknown, unknown];
    try {
      rows = await Promise.all([invoke<unknown>('tasty_positions'), invoke<unknown>('tasty_orders')]);
    } catch {
      return;
    }
    const [p, o] = rows;
    if (!Array.isArray(p) || !Array.isArray(o)) return;
    const nextPos = new Map<string, NetPosition>();
    const nextBroker = new Map<string, string>();
    const nextRootOf = new Map<string, string>();
    const nextMonthOf = new Map<string, string>();
    const nextLines: Holding[] = [];
    const byRoot = new Map<string, { sym: string; pos: NetPosition }[]>();
    for (const r of p as TastyPosition[]) {
      const sym = String(r.symbol ?? '');
      heldAs.set(sym.startsWith('/') ? sym.slice(1) : sym, sym);
      const root = futuresRoot(sym);
      const pos = { qty: numberOf(r.qty), avg: numberOf(r.avg) };
      byRoot.set(root, [...(byRoot.get(root) ?? []), { sym, pos }]);
      const month = sym.slice(1);
      if (sym.startsWith('/') && month !== root) {
        nextPos.set(month, pos);
        nextBroker.set(month, sym);
        nextRootOf.set(month, root);
        nextMonthOf.set(month, sym);
      }
    }
    for (const [root, rows] of byRoot) {
      const held = rows.filter((x) => x.pos.qty !== 0);
      const order = nearestFirst(
        held.map((x) => x.sym),
        new Date(),
      );
      // The root stands for its one month held, the nearest of several, else the last row.
      const shown = held.find((x) => x.sym === order[0]) ?? rows[rows.length - 1];
      nextPos.set(root, shown.pos);
      nextBroker.set(root, shown.sym);
      if (held.length > 1) nextMonthOf.set(root, shown.sym);
      for (const x of held)
        nextLines.push({ symbol: held.length > 1 ? x.sym.slice(1) : root, qty: x.pos.qty, avg: x.pos.avg });
    }
    const nextComplex = new Map<string, string>();
    const nextContract = new Map<string, string>();
    const nextOrders = (o as TastyOrderRecord[]).map((r) => {
      const type = typeof r.order_type === 'string' ? r.order_type : '';
      const kind = type === 'Market' ? 'market' : type.startsWith('Stop') ? 'stop' : 'limit';
      const w = toWorkingOrder(NAME, r, kind, futuresRoot(String(r.symbol ?? '')));
      nextContract.set(w.id, String(r.symbol ?? ''));
      if (r.complex_id !== null && r.complex_id !== undefined && r.complex_id !== '')
        nextComplex.set(w.id, String(r.complex_id));
      return w;
    });
    positions = nextPos;
    brokerSymbol = nextBroker;
    rootOf = nextRootOf;
    monthOf = nextMonthOf;
    lines = nextLines;
    orders = nextOrders;
    contractOf = nextContract;
    complexOf = nextComplex;
    loaded = true;
    reads += 1;
    shownRead = no;
    brokerChanged();
  }

  const position = (symbol: string): NetPosition => {
    const p = positions.get(symbol);
    return p ? { ...p } : { ...FLAT };
  };

  const fmt = (n: number) => String(n);

  /**
   * The orders a symbol shows: its root's, or only its month's where it names one or stands for
   * one of several. A month no longer held still names its own orders (the exits a flatten
   * of it leaves behind).
   */
  function ordersOf(symbol: string): WorkingOrder[] {
    const month = monthOf.get(symbol) ?? (rootOf.has(symbol) || positions.has(symbol) ? undefined : monthNamed(symbol));
    if (month !== undefined) return orders.filter((o) => contractOf.get(o.id) === month);
    return orders.filter((o) => o.symbol === symbol);
  }

  /** The broker symbol of a month that only orders name (ESZ6 → /ESZ6). */
  function monthNamed(symbol: string): string | undefined {
    const contract = `/${symbol}`;
    return futuresRoot(contract) !== symbol && [...contractOf.values()].includes(contract) ? contract : undefined;
  }

  /** The exits currently resting for a position's exit: the ones a replacement cancels. */
  function matchingExits(symbol: string, side: Side, qty: number): WorkingOrder[] {
    return ordersOf(symbol).filter(
      (o) => o.side === side && (complexOf.has(o.id) || o.kind === 'stop' || o.qty === qty),
    );
  }

  async function replaceExits(
    symbol: string,
    side: Side,
    qty: number,
    tp: number | undefined,
    sl: number | undefined,
  ): Promise<boolean> {
    if (replacing.has(symbol)) {
      notify('Bracket not changed', `${symbol}: the previous bracket change is still running.`);
      return false;
    }
    replacing.add(symbol);
    try {
      const matching = matchingExits(symbol, side, qty);
      const prevTp = matching.find((o) => o.kind === 'limit')?.price;
      const prevSl = matching.find((o) => o.kind === 'stop')?.price;
      const target = bracketSymbol(symbol, brokerSymbol.get(symbol));

      const complexes = new Set<string>();
      const singles: string[] = [];
      for (const o of matching) {
        const c = complexOf.get(o.id);
        if (c !== undefined) complexes.add(c);
        else singles.push(o.id);
      }
      const cancels = [
        ...[...complexes].map((id) => invoke('tasty_cancel_complex', { id })),
        ...singles.map((id) => invoke('tasty_cancel_order', { id })),
      ];
      const outcomes = await Promise.allSettled(cancels);
      if (outcomes.some((r) => r.status === 'rejected')) {
        failed(
          LABEL,
          'bracket',
          `couldn't cancel the existing orders on ${symbol} — check your working orders before retrying`,
        );
        await refresh();
        return false;
      }

      try {
        await invoke('tasty_place_bracket', { symbol: target, exitSide: side, qty, tp: tp ?? null, sl: sl ?? null });
      } catch (e) {
        failed(LABEL, 'bracket', e);
        if (prevTp !== undefined || prevSl !== undefined) {
          try {
            await invoke('tasty_place_bracket', {
              symbol: target,
              exitSide: side,
              qty,
              tp: prevTp ?? null,
              sl: prevSl ?? null,
            });
            notify('Bracket restored', `${symbol} kept its previous exits after the change was rejected`);
          } catch {
            notify(
              'POSITION UNPROTECTED',
              `${symbol}: the old exits were cancelled and neither the new nor the old bracket could be placed. Set a stop manually.`,
            );
          }
        }
        await refresh();
        return false;
      }
      const parts: string[] = [];
      if (isPrice(tp)) parts.push(`TP ${fmt(tp)}`);
      if (isPrice(sl)) parts.push(`SL ${fmt(sl)}`);
      const text = parts.join(' / ');
      if (text) notify('Bracket placed', `${symbol} ${text} (tastytrade)`);
      await refresh();
      return true;
    } finally {
      replacing.delete(symbol);
    }
  }

  async function moveLeg(symbol: string, which: 'tp' | 'sl', price: number | null | undefined): Promise<boolean> {
    const pos = position(symbol);
    const side = exitSide(pos.qty);
    if (!side) return false;
    const qty = Math.abs(pos.qty);
    const matching = matchingExits(symbol, side, qty);
    const curTp = matching.find((o) => o.kind === 'limit')?.price;
    const curSl = matching.find((o) => o.kind === 'stop')?.price;
    const given = isPrice(price) ? price : undefined;
    return which === 'tp'
      ? replaceExits(symbol, side, qty, given, curSl)
      : replaceExits(symbol, side, qty, curTp, given);
  }

  const then = async (ok: boolean) => {
    if (ok) await refresh();
    return ok;
  };

  /** A future's month (ESZ6) or the symbol itself: the key its position and orders are read by. */
  const heldContract = (symbol: string): string => {
    const held = brokerSymbol.get(symbol);
    return held !== undefined && held.startsWith('/') ? held.slice(1) : symbol;
  };
  return {
    name: NAME,
    label: LABEL,
    refreshesAfterCommand: true,
    refresh,
    position,
    holdings: (): Holding[] => lines.map((h) => ({ ...h })),
    pendingFor: (symbol) => ordersOf(symbol).map((o) => ({ ...o, symbol })),
    async connected() {
      try {
        return (await invoke<boolean>('oauth_connected', { provider: 'tastytrade' })) === true;
      } catch {
        return false;
      }
    },
    async market(symbol, side, qty) {
      // Kept as placed, so that a lost close is never taken to be this order.
      const fate = await sendPlaced(
        NAME,
        LABEL,
        'market order',
        'tasty_place_order',
        { symbol: orderSymbol(symbol), side, qty, orderType: 'market', limitPrice: null, stopPrice: null },
        { contract: heldContract(symbol), side },
      );
      if (fate === 'sent') notify('Order placed', `${side} ${qty} ${symbol} at market (tastytrade)`);
      await then(fate === 'sent');
      return fate;
    },
    async order(symbol, side, qty, price, kind) {
      const ok = await sendOnce(LABEL, `${kind} order`, 'tasty_place_order', {
        symbol: orderSymbol(symbol),
        side,
        qty,
        orderType: kind,
        limitPrice: kind === 'limit' ? price : null,
        stopPrice: kind === 'stop' ? price : null,
      });
      if (ok) notify('Order placed', `${side} ${qty} ${symbol} ${kind} ${price} (tastytrade)`);
      return then(ok);
    },
    cancel: async (id) => then(await sendOnce(LABEL, 'cancel', 'tasty_cancel_order', { id })),
    reported: () => loaded,
    reads: () => reads,
    readMarks: () => ({ shown: shownRead, begun }),
    contractOf: heldContract,
    async flatten(symbol) {
      // The contract held; with none known there is nothing of this symbol to close.
      const held = brokerSymbol.get(symbol);
      if (held === undefined) {
        notOffered(LABEL, 'flatten while flat');
        return 'refused';
      }
      // Its null answer means tastytrade's own read held none: nothing was sent.
      return closeByCommand(LABEL, 'tasty_close_position', { symbol: held }, refresh, true);
    },
    readOrder: (id) => readOrderWord('tasty_order', id, FINAL),
    // tastytrade's orders carry no id of ours: a close whose answer named none is found
    // among the day's orders.
    findClose: (close) =>
      findCloseAmong(
        NAME,
        'tasty_find_close',
        { symbol: heldAs.get(close.contract) ?? close.contract, side: close.side },
        close,
      ),
    bracket: (symbol, side, qty, tp, sl) =>
      replaceExits(symbol, side, qty, isPrice(tp) ? tp : undefined, isPrice(sl) ? sl : undefined),
    setTarget: (symbol, price) => moveLeg(symbol, 'tp', price),
    setStop: (symbol, price) => moveLeg(symbol, 'sl', price),
    replace: async () => notOffered(LABEL, 'drag-to-reprice (order replace)'),
    orderBracket: async () => notOffered(LABEL, 'exits on a resting entry order'),
  };
}
