// The broker table: every brokerage adapter in the order the router lists them. The
// application's wiring hands it to the order router.

import type { BrokerAdapter } from '../trading/orders';
import { createAlpacaAdapter } from './alpaca/adapter';
import { createCoinbaseAdapter } from './coinbase/adapter';
import { createKrakenAdapter } from './kraken/adapter';
import { createRithmicAdapter } from './rithmic/adapter';
import { rithmicTracker as sharedRithmicTracker, type RithmicTracker } from './rithmic/tracker';
import { createTastytradeAdapter } from './tastytrade/adapter';

export function createAdapters(rithmicTracker: RithmicTracker = sharedRithmicTracker()): BrokerAdapter[] {
  return [
    createAlpacaAdapter(),
    createKrakenAdapter(),
    createTastytradeAdapter(),
    createCoinbaseAdapter(),
    createRithmicAdapter(rithmicTracker),
  ];
}
