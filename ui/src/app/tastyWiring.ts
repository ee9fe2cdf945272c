// Plugs the tastytrade pieces into the places that read them without knowing brokers: the
// quote lookup of the quick-trade box and the synthetic book, and (main window only) the
// crypto pairs in the catalogue and the shell's reaction to every browser sign-in outcome.
import { loadTastyCrypto, tastyQuote } from '../brokers/tastytrade/api';
import { listen } from '../bridge/bridge';
import { resubscribeAll } from '../market/livefeed';
import { setTastyQuoteLookup } from '../market/marketData';
import { dataEpoch } from './dataWiring';

let quotesInstalled = false;
let shellInstalled = false;

export function installTastyQuotes(): void {
  if (quotesInstalled) return;
  quotesInstalled = true;
  setTastyQuoteLookup(tastyQuote);
}

/**
 * Any sign-in outcome (any provider, success or not) may change what the live feeds and
 * the catalogue can offer: reload the crypto pairs, restart live data and reload every chart.
 */
export function installTastyShell(): void {
  if (shellInstalled) return;
  shellInstalled = true;
  void loadTastyCrypto();
  listen('oauth-result', () => {
    void loadTastyCrypto();
    resubscribeAll();
    dataEpoch.bump();
  });
}
