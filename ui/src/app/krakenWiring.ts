// Plugs the Kraken book module into the places that read it without knowing brokers: the
// ladder's book route, the chart's book loader and the chart's order-flow views.
import {
  currentKrakenBook,
  currentKrakenProduct,
  krakenBookHistory,
  krakenProductOf,
  onKrakenBook,
  onKrakenHeat,
  onKrakenTrades,
  startKrakenBook,
  stopKrakenBook,
} from '../brokers/kraken/book';
import { setKrakenBookFeed } from '../market/bookFeeds';
import { setKrakenFlowSource } from '../market/krakenFlow';
import { setKrakenBookLookup } from '../market/marketData';

let installed = false;

const start = (product: string) => {
  startKrakenBook(product).catch((e: unknown) => console.warn('kraken_book_start failed:', e));
};

export function installKrakenWiring(): void {
  if (installed) return;
  installed = true;
  setKrakenBookFeed({
    start,
    // A later focus may already have started another product: only our own is stopped.
    stop: (product) => {
      if (currentKrakenProduct() === product) stopKrakenBook();
    },
    subscribe: (product, listener) =>
      onKrakenBook((b) => {
        if (currentKrakenProduct() === product) listener(b);
      }),
  });
  setKrakenBookLookup((db) => {
    const product = krakenProductOf(db);
    return product !== null && product === currentKrakenProduct() ? (currentKrakenBook() ?? undefined) : undefined;
  });
  setKrakenFlowSource({
    trades: onKrakenTrades,
    book: onKrakenBook,
    heat: onKrakenHeat,
    history: krakenBookHistory,
    product: currentKrakenProduct,
    ensure: (product) => {
      if (currentKrakenProduct() !== null) return () => {};
      start(product);
      return () => {
        if (currentKrakenProduct() === product) stopKrakenBook();
      };
    },
  });
}
