// Rithmic (futures) as the order router sees it, built on the Rithmic order tracker. Its
// view follows the tracker's order and position events, so no command is followed by a
// refresh; every working order is shown as a limit.

import { notify } from '../../alerts/notify';
import { invoke } from '../../bridge/bridge';
import { brokerChanged, exitSide, isPrice, notOffered, sendOnce, type BrokerAdapter } from '../../trading/orders';
import type { RithmicTracker } from './tracker';

const NAME = 'rithmic';
const LABEL = 'Rithmic';

export function createRithmicAdapter(tracker: RithmicTracker): BrokerAdapter {
  // The tracker's changes are the router's from the start.
  tracker.subscribe(() => brokerChanged());
  let started = false;
  let starting: Promise<void> | null = null;

  function refresh(): Promise<void> {
    if (started) return Promise.resolve();
    if (!starting) {
      starting = tracker.start().then(
        () => {
          started = true;
          starting = null;
        },
        () => {
          // the next refresh tries again
          starting = null;
        },
      );
    }
    return starting;
  }

  async function leg(symbol: string, which: 'target' | 'stop', price: number | null | undefined): Promise<boolean> {
    if (!isPrice(price)) return notOffered(LABEL, `removing a ${which} (needs bracket-leg tracking)`);
    const pos = tracker.position(symbol);
    const side = exitSide(pos.qty);
    if (!side) return notOffered(LABEL, `a ${which} with no position to protect`);
    const ok = await sendOnce(LABEL, which, 'rithmic_place_bracket', {
      symbol,
      side,
      qty: Math.abs(pos.qty),
      takeProfit: which === 'target' ? price : null,
      stopLoss: which === 'stop' ? price : null,
    });
    if (ok) notify(`${which === 'target' ? 'Target' : 'Stop'} placed`, `${symbol} at ${price} (Rithmic)`);
    return ok;
  }

  return {
    name: NAME,
    label: LABEL,
    refreshesAfterCommand: false,
    refresh,
    position: (symbol) => {
      const p = tracker.position(symbol);
      return { qty: p.qty, avg: p.avg };
    },
    holdings: () => tracker.holdings(),
    async connected() {
      try {
        return (await invoke<boolean>('rithmic_connected')) === true;
      } catch {
        return false;
      }
    },
    pendingFor: (symbol) =>
      tracker.workingOrders(symbol).map((o) => ({
        id: o.id,
        accountId: NAME,
        symbol,
        side: o.side,
        qty: o.qty,
        price: o.price,
        kind: 'limit' as const,
      })),
    async market(symbol, side, qty) {
      const ok = await sendOnce(LABEL, 'market order', 'rithmic_place_order', {
        symbol,
        side,
        qty,
        orderType: 'market',
        limitPrice: null,
      });
      if (ok) notify('Order placed', `${side} ${qty} ${symbol} at market (Rithmic)`);
      return ok;
    },
    async order(symbol, side, qty, price, kind) {
      const ok = await sendOnce(LABEL, `${kind} order`, 'rithmic_place_order', {
        symbol,
        side,
        qty,
        orderType: kind,
        limitPrice: price,
      });
      if (ok) notify('Order placed', `${side} ${qty} ${symbol} ${kind} ${price} (Rithmic)`);
      return ok;
    },
    cancel: (id) => sendOnce(LABEL, 'cancel', 'rithmic_cancel_order', { basketId: id }),
    async replace(id, price, kind) {
      if (kind === 'stop') return notOffered(LABEL, 'repricing a stop');
      const rec = tracker.order(id);
      if (!rec) return notOffered(LABEL, 'reprice of an order it has no record of');
      return sendOnce(LABEL, 'reprice', 'rithmic_modify_order', {
        basketId: id,
        symbol: rec.symbol,
        qty: rec.qty,
        limitPrice: price,
      });
    },
    async flatten(symbol) {
      const pos = tracker.position(symbol);
      const side = exitSide(pos.qty);
      if (!side) return notOffered(LABEL, 'flatten while flat');
      return sendOnce(LABEL, 'flatten', 'rithmic_place_order', {
        symbol,
        side,
        qty: Math.abs(pos.qty),
        orderType: 'market',
        limitPrice: null,
      });
    },
    async bracket(symbol, side, qty, tp, sl) {
      const t = isPrice(tp) ? tp : null;
      const s = isPrice(sl) ? sl : null;
      if (t === null && s === null) return false;
      const ok = await sendOnce(LABEL, 'bracket', 'rithmic_place_bracket', {
        symbol,
        side,
        qty,
        takeProfit: t,
        stopLoss: s,
      });
      if (ok) notify('Bracket placed', `${symbol} target ${t ?? 'none'} / stop ${s ?? 'none'} (Rithmic)`);
      return ok;
    },
    setTarget: (symbol, price) => leg(symbol, 'target', price),
    setStop: (symbol, price) => leg(symbol, 'stop', price),
    orderBracket: async () => notOffered(LABEL, 'brackets on a resting order'),
  };
}
