// The view half shared by brokers that answer with plain lists of positions and orders
// (Alpaca, Kraken): both lists are fetched at once and replace the view only when both
// arrive; a failed refresh keeps the previous view and says nothing. Overlapping refreshes
// may finish in any order: the last to finish wins.

import { invoke } from '../bridge/bridge';
import {
  brokerChanged,
  FLAT,
  readBegins,
  sendForFate,
  type Closing,
  type Holding,
  type NetPosition,
  type OrderWord,
  type WorkingKind,
  type LostClose,
  type WorkingOrder,
} from './orders';
import { CLOCK_SLACK_MS, pickClose, type Listed } from './placed';
import { isRecord } from '../kit/persist';

/** A broker order record as the list commands answer it. */
export interface BrokerOrderRecord {
  id?: unknown;
  symbol?: unknown;
  side?: unknown;
  qty?: unknown;
  order_type?: unknown;
  limit_price?: unknown;
  stop_price?: unknown;
}

const num = (v: unknown): number =>
  typeof v === 'number' && Number.isFinite(v)
    ? v
    : typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))
      ? Number(v)
      : 0;

/** The generic conversion of a broker order record; kind and symbol are the broker's to decide. */
export function toWorkingOrder(broker: string, r: BrokerOrderRecord, kind: WorkingKind, symbol: string): WorkingOrder {
  const raw = kind === 'stop' ? r.stop_price : kind === 'limit' ? r.limit_price : null;
  return {
    id: String(r.id ?? ''),
    accountId: broker,
    symbol,
    side: r.side === 'sell' ? 'sell' : 'buy',
    qty: num(r.qty),
    price: raw === null || raw === undefined ? 0 : num(raw),
    kind,
  };
}

export { num as numberOf };

export interface ListView {
  refresh(): Promise<void>;
  position(symbol: string): NetPosition;
  holdings(): Holding[];
  pendingFor(symbol: string): WorkingOrder[];
  /** True once a refresh has read the broker. */
  reported(symbol: string): boolean;
  /** How many refreshes have read the broker in full. */
  reads(): number;
  /** The read shown now and how many have begun, numbered in the order they began. */
  readMarks(): { shown: number; begun: number };
}

export interface ListSpec<P, O> {
  positionsCommand: string;
  ordersCommand: string;
  toPosition(record: P): { symbol: string; position: NetPosition };
  toOrder(record: O): WorkingOrder;
}

export function listView<P, O>(spec: ListSpec<P, O>): ListView {
  let positions = new Map<string, NetPosition>();
  let orders: WorkingOrder[] = [];
  let loaded = false;
  let reads = 0;
  let begun = 0;
  let shown = 0;
  return {
    async refresh() {
      readBegins();
      const no = ++begun;
      let rows: [unknown, unknown];
      try {
        rows = await Promise.all([invoke<unknown>(spec.positionsCommand), invoke<unknown>(spec.ordersCommand)]);
      } catch {
        return;
      }
      const [p, o] = rows;
      if (!Array.isArray(p) || !Array.isArray(o)) return;
      const next = new Map<string, NetPosition>();
      for (const r of p as P[]) {
        const { symbol, position } = spec.toPosition(r);
        next.set(symbol, position);
      }
      positions = next;
      orders = (o as O[]).map(spec.toOrder);
      loaded = true;
      reads += 1;
      shown = no;
      brokerChanged();
    },
    position(symbol) {
      const p = positions.get(symbol);
      return p ? { ...p } : { ...FLAT };
    },
    holdings() {
      const out: Holding[] = [];
      for (const [symbol, p] of positions) if (p.qty !== 0) out.push({ symbol, qty: p.qty, avg: p.avg });
      return out;
    },
    pendingFor(symbol) {
      return orders.filter((x) => x.symbol === symbol).map((x) => ({ ...x }));
    },
    reported: () => loaded,
    reads: () => reads,
    readMarks: () => ({ shown, begun }),
  };
}

/**
 * A flatten by the broker's close command, which answers the close order ({id, ...}) or
 * nothing when nothing was sent: what became of it, with the order it named, after the view
 * is read again (unless refused: nothing changed).
 */
export async function closeByCommand(
  label: string,
  command: string,
  args: Record<string, unknown>,
  refresh: () => Promise<void>,
  nullSendsNothing = false,
): Promise<Closing> {
  const { fate, answer } = await sendForFate(label, 'flatten', command, args);
  if (fate !== 'refused') await refresh();
  // A command whose null says nothing was held by the broker's own read sent nothing: no
  // close is to be looked for.
  if (fate === 'sent' && answer === null && nullSendsNothing) return { fate: 'ended' };
  const id = (answer as { id?: unknown } | null)?.id;
  return { fate, order: typeof id === 'string' && id !== '' ? id : undefined };
}

/**
 * Reads one order by its id with `command` ({id, status, filled_qty}): over when its
 * status is one of the broker's final words, working on any other (a word not known here
 * holds, as working does). A status in `fillsUnsure` is over with fills that may fall short
 * (looked up after the order left the broker's list); one in `replaced` was replaced by
 * another order, whose fate the position tells. Rejects when the read fails or names
 * another order.
 */
export async function readOrderWord(
  command: string,
  id: string,
  final: ReadonlySet<string>,
  fillsUnsure?: ReadonlySet<string>,
  replaced?: ReadonlySet<string>,
): Promise<OrderWord> {
  const r = await invoke<unknown>(command, { id });
  const o = (r ?? {}) as { id?: unknown; status?: unknown; filled_qty?: unknown };
  if (o.id !== id) throw new Error(`${command} answered another order`);
  const status = typeof o.status === 'string' ? o.status : '';
  const word: OrderWord = { over: final.has(status), filled: Math.max(0, num(o.filled_qty)) };
  if (fillsUnsure?.has(status)) word.fillsMayBeMissing = true;
  if (replaced?.has(status)) word.replaced = true;
  return word;
}

/**
 * Looks up a close whose answer named no order with `command`, which answers the close order
 * ({id, ...}) or null while the broker has none. Any other answer is no word at all: it
 * rejects, as a failed look-up does, and the guard holds.
 */
export async function findCloseBy(command: string, args: Record<string, unknown>): Promise<string | undefined> {
  const r = await invoke<unknown>(command, args);
  if (r === null) return undefined;
  const id = typeof r === 'object' && !Array.isArray(r) ? (r as { id?: unknown }).id : undefined;
  if (typeof id !== 'string' || id === '') throw new Error(`${command} answered no order`);
  return id;
}

/**
 * Looks up a close whose answer named no order with `command`, which answers every market
 * order on the contract's closing side since a little before the press ([{id, qty, ...}]):
 * the close when exactly one of them can be it (pickClose). Any other answer is no word at
 * all: it rejects, as a failed look-up does, and the guard holds.
 */
export async function findCloseAmong(
  broker: string,
  command: string,
  args: Record<string, unknown>,
  close: LostClose,
): Promise<string | { among: number } | undefined> {
  const r = await invoke<unknown>(command, { ...args, after: close.at - CLOCK_SLACK_MS });
  if (!Array.isArray(r)) throw new Error(`${command} answered no list`);
  const listed: Listed[] = r.map((o) => {
    const { id, qty } = (isRecord(o) ? o : {}) as { id?: unknown; qty?: unknown };
    const n = num(qty);
    if (typeof id !== 'string' || id === '' || !(n > 0))
      throw new Error(`${command} answered an order without its id or size`);
    return { id, qty: n };
  });
  const found = pickClose(broker, { ...close, most: Math.abs(close.most) }, listed);
  return found && 'id' in found ? found.id : found;
}
