// The broker table: the brokerage adapters the router may send to, and which of them orders
// go to now.

import { activeBroker } from '../market/marketSettings';
import { isReplay } from './paper';
import type { BrokerAdapter } from './orders';

/** The adapters in table order; the application's wiring fills it (brokers/ sits above trading/). */
let ADAPTERS: readonly BrokerAdapter[] = [];

export function fillTable(list: readonly BrokerAdapter[]): void {
  ADAPTERS = Object.freeze([...list]);
}

export function adapters(): readonly BrokerAdapter[] {
  return ADAPTERS;
}

/** The adapter orders go to now: none while a replay runs, for "paper" or for an unknown name. */
export function activeAdapter(): BrokerAdapter | undefined {
  if (isReplay()) return undefined;
  const name = activeBroker();
  return ADAPTERS.find((a) => a.name === name);
}
