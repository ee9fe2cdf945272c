// Alpaca (stocks) as the order router sees it: positions and orders from the list commands,
// market and limit orders, cancel and close. Live accounts are confirmed by the backend.

import { insideShell, invoke } from '../../bridge/bridge';
import {
  closeByCommand,
  findCloseAmong,
  listView,
  numberOf,
  readOrderWord,
  toWorkingOrder,
  type BrokerOrderRecord,
} from '../../trading/listAdapter';
import { notOffered, sendOnce, type BrokerAdapter } from '../../trading/orders';
import { sendPlaced } from '../../trading/placed';

const NAME = 'alpaca';
const LABEL = 'Alpaca';

/** The statuses of an order that is over: nothing more of it fills ("done_for_day" may trade the next day). */
const FINAL: ReadonlySet<string> = new Set(['filled', 'canceled', 'expired', 'rejected']);
/** A close replaced by another order (an order change at the broker) fills no more itself. */
const REPLACED: ReadonlySet<string> = new Set(['replaced']);

interface AlpacaPosition {
  symbol?: unknown;
  qty?: unknown;
  side?: unknown;
  avg_entry?: unknown;
}

/**
 * The limit price Alpaca accepts: cents from $1 up, four decimals below (rounding 0.4567 to
 * 0.46 would be another order).
 */
export function alpacaLimitPrice(price: number): number {
  const scale = Math.abs(price) >= 1 ? 100 : 10_000;
  return Math.round(price * scale) / scale;
}

export function createAlpacaAdapter(): BrokerAdapter {
  const view = listView<AlpacaPosition, BrokerOrderRecord>({
    positionsCommand: 'alpaca_positions',
    ordersCommand: 'alpaca_orders',
    toPosition: (r) => {
      const q = Math.abs(numberOf(r.qty));
      return {
        symbol: String(r.symbol ?? ''),
        position: { qty: r.side === 'short' ? -q : q, avg: numberOf(r.avg_entry) },
      };
    },
    toOrder: (r) =>
      toWorkingOrder(
        NAME,
        r,
        r.order_type === 'limit' ? 'limit' : r.order_type === 'market' ? 'market' : 'stop',
        String(r.symbol ?? ''),
      ),
  });
  const then = async (ok: boolean) => {
    if (ok) await view.refresh();
    return ok;
  };
  return {
    name: NAME,
    label: LABEL,
    refreshesAfterCommand: true,
    ...view,
    async connected() {
      if (!insideShell()) return false;
      try {
        return (await invoke<boolean>('alpaca_connected')) === true;
      } catch {
        return false;
      }
    },
    // Kept as placed, so that a lost close is never taken to be this order.
    market: async (symbol, side, qty) => {
      const fate = await sendPlaced(
        NAME,
        LABEL,
        'market order',
        'alpaca_place_order',
        { symbol, side, qty, orderType: 'market', limitPrice: null, tif: 'day' },
        { contract: symbol, side },
      );
      await then(fate === 'sent');
      return fate;
    },
    order: async (symbol, side, qty, price, kind) => {
      if (kind === 'stop') return notOffered(LABEL, 'stop orders');
      return then(
        await sendOnce(LABEL, 'limit order', 'alpaca_place_order', {
          symbol,
          side,
          qty,
          orderType: 'limit',
          limitPrice: alpacaLimitPrice(price),
          tif: 'gtc',
        }),
      );
    },
    cancel: async (id) => then(await sendOnce(LABEL, 'cancel', 'alpaca_cancel_order', { id })),
    flatten: (symbol) => closeByCommand(LABEL, 'alpaca_close_position', { symbol }, () => view.refresh()),
    readOrder: (id) => readOrderWord('alpaca_order', id, FINAL, undefined, REPLACED),
    // Alpaca's close takes no client order id: a lost one is looked for among the day's
    // orders, from a little before the press (the clocks may differ), and told from the
    // orders this program placed.
    findClose: (close) =>
      findCloseAmong(NAME, 'alpaca_find_close', { symbol: close.contract, side: close.side }, close),
    replace: async () => notOffered(LABEL, 'drag-to-reprice (order replace)'),
    bracket: async () => notOffered(LABEL, 'brackets'),
    setTarget: async () => notOffered(LABEL, 'take-profit'),
    setStop: async () => notOffered(LABEL, 'stop-loss'),
    orderBracket: async () => notOffered(LABEL, 'order bracket'),
  };
}
