// What the chart's order-flow views take from the Kraken module: the trade tape of one
// product, the live book and its heat levels, and the recorded book history. The Kraken
// module plugs itself in here when the window starts; until it does, Kraken symbols simply
// get no trades, no book and no history.
import type { BookSnapshot } from './instruments';

export interface FlowTrade {
  price: number;
  qty: number;
  side: 'buy' | 'sell';
  /** Unix milliseconds. */
  time: number;
}

export interface KrakenFlowSource {
  trades(product: string, handler: (t: FlowTrade) => void): () => void;
  book(listener: (b: BookSnapshot) => void): () => void;
  heat(listener: (b: BookSnapshot) => void): () => void;
  /** Recorded columns, oldest first: time and width (`t`, `w`) in milliseconds. */
  history(product: string): Promise<Array<{ t: number; mid: number; w: number; levels: Array<[number, number]> }>>;
  /** The product whose book runs in this window, if any: books and heat belong to it. */
  product(): string | null;
  /**
   * Makes sure a book runs for the product when none runs yet (a detached chart window has
   * no focus to start one); the answer stops it again if this call started it.
   */
  ensure(product: string): () => void;
}

const none: KrakenFlowSource = {
  trades: () => () => {},
  book: () => () => {},
  heat: () => () => {},
  history: async () => [],
  product: () => null,
  ensure: () => () => {},
};

let source: KrakenFlowSource = none;

export function setKrakenFlowSource(s: KrakenFlowSource | null): void {
  source = s ?? none;
}

export function krakenFlow(): KrakenFlowSource {
  return source;
}
