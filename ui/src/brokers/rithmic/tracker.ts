// What the Rithmic adapter needs of the Rithmic order tracker: its operations, and the
// tracker in use until the Rithmic module plugs in its own. The stand-in only starts the
// order sessions and knows of no order or position, so nothing is ever shown that the
// broker did not report.

import { invoke } from '../../bridge/bridge';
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

export function sessionOnlyTracker(): RithmicTracker {
  return {
    start: async () => {
      await invoke('rithmic_orders_start');
    },
    workingOrders: () => [],
    order: () => undefined,
    position: () => ({ qty: 0, avg: 0 }),
    holdings: () => [],
    subscribe: () => () => {},
  };
}
