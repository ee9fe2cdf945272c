// Kraken Futures (crypto perpetuals) as the order router sees it: positions and orders from
// the list commands, market and limit orders, cancel and close. Live accounts are
// confirmed by the backend.

import { insideShell, invoke } from '../../bridge/bridge';
import {
  closeByCommand,
  findCloseBy,
  listView,
  numberOf,
  readOrderWord,
  toWorkingOrder,
  type BrokerOrderRecord,
} from '../../trading/listAdapter';
import { notOffered, sendForFate, sendOnce, type BrokerAdapter } from '../../trading/orders';

const NAME = 'kraken';
const LABEL = 'Kraken';

/** The statuses of an order that is over ("closed": no longer listed, its fills counted). */
const FINAL: ReadonlySet<string> = new Set([
  'FULLY_EXECUTED',
  'CANCELLED',
  'REJECTED',
  'TRIGGER_ACTIVATION_FAILURE',
  'closed',
]);

/**
 * The status of an order read once Kraken no longer lists it: ended, with the fills found for
 * it in the account's fills list, which can lag or have moved past them.
 */
const FILLS_LOOKED_UP: ReadonlySet<string> = new Set(['closed']);

interface KrakenPosition {
  symbol?: unknown;
  qty?: unknown;
  avg_entry?: unknown;
}

const STOP_TYPES = new Set(['stp', 'take_profit', 'trailing_stop']);

export function createKrakenAdapter(): BrokerAdapter {
  const view = listView<KrakenPosition, BrokerOrderRecord>({
    positionsCommand: 'kraken_positions',
    ordersCommand: 'kraken_orders',
    // The quantity arrives signed: already negative for a short.
    toPosition: (r) => ({
      symbol: String(r.symbol ?? ''),
      position: { qty: numberOf(r.qty), avg: numberOf(r.avg_entry) },
    }),
    toOrder: (r) =>
      toWorkingOrder(
        NAME,
        r,
        typeof r.order_type === 'string' && STOP_TYPES.has(r.order_type)
          ? 'stop'
          : r.order_type === 'mkt'
            ? 'market'
            : 'limit',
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
        return (await invoke<boolean>('kraken_connected')) === true;
      } catch {
        return false;
      }
    },
    market: async (symbol, side, qty) => {
      const { fate } = await sendForFate(LABEL, 'market order', 'kraken_place_order', {
        symbol,
        side,
        qty,
        orderType: 'market',
        limitPrice: null,
      });
      await then(fate === 'sent');
      return fate;
    },
    order: async (symbol, side, qty, price, kind) => {
      if (kind === 'stop') return notOffered(LABEL, 'stop orders');
      return then(
        await sendOnce(LABEL, 'limit order', 'kraken_place_order', {
          symbol,
          side,
          qty,
          orderType: 'limit',
          limitPrice: price,
        }),
      );
    },
    cancel: async (id) => then(await sendOnce(LABEL, 'cancel', 'kraken_cancel_order', { id })),
    // The close carries the client order id it is found by when its answer is lost.
    flatten: (symbol, clientId) =>
      closeByCommand(LABEL, 'kraken_close_position', { symbol, ...(clientId ? { clientId } : {}) }, () =>
        view.refresh(),
      ),
    readOrder: (id) => readOrderWord('kraken_order', id, FINAL, FILLS_LOOKED_UP),
    findClose: ({ clientId }) => findCloseBy('kraken_find_order', { clientId }),
    replace: async () => notOffered(LABEL, 'drag-to-reprice (order replace)'),
    bracket: async () => notOffered(LABEL, 'brackets'),
    setTarget: async () => notOffered(LABEL, 'take-profit'),
    setStop: async () => notOffered(LABEL, 'stop-loss'),
    orderBracket: async () => notOffered(LABEL, 'order bracket'),
  };
}
