// Which venue book the depth ladder follows for the focused instrument. The Kraken and
// Rithmic modules plug their feeds in here; until one does, its symbols simply get no
// subscription and the ladder lives on the focused chart's book reports alone.
import type { BookSnapshot } from './instruments';

export type BookListener = (book: BookSnapshot) => void;

/**
 * Why a venue that should send the focused instrument's book has sent none: its market data
 * is up yet no book came for the contract, or its session is down. Null once nothing is known.
 */
export interface BookGap {
  venue: 'Rithmic';
  stream: 'up' | 'down';
}
export type GapListener = (gap: BookGap | null) => void;

export interface KrakenBookFeed {
  /** Starts the venue book for a product ("PF_XBTUSD", or a spot pair from a `tt:` symbol). */
  start(product: string): void;
  stop(product: string): void;
  /** Snapshots of a started perpetual's book; answers the unsubscribe. */
  subscribe(product: string, listener: BookListener): () => void;
}

export interface RithmicBookFeed {
  /** `onGap` hears what the session's stream says while no book has come for the symbol. */
  subscribe(dbSymbol: string, listener: BookListener, onGap?: GapListener): () => void;
}

let kraken: KrakenBookFeed | null = null;
let rithmic: RithmicBookFeed | null = null;

export function setKrakenBookFeed(feed: KrakenBookFeed | null): void {
  kraken = feed;
}

export function setRithmicBookFeed(feed: RithmicBookFeed | null): void {
  rithmic = feed;
}

export type BookRoute =
  { venue: 'kraken'; product: string; ladder: boolean } | { venue: 'rithmic' } | { venue: 'none' };

/** "kraken:" and "tt:" go to Kraken (only "kraken:" feeds the ladder), no prefix to Rithmic, the rest nowhere. */
export function bookRoute(dbSymbol: string): BookRoute {
  if (dbSymbol.startsWith('kraken:'))
    return { venue: 'kraken', product: dbSymbol.slice('kraken:'.length), ladder: true };
  if (dbSymbol.startsWith('tt:')) return { venue: 'kraken', product: dbSymbol.slice('tt:'.length), ladder: false };
  if (!dbSymbol.includes(':')) return { venue: 'rithmic' };
  return { venue: 'none' };
}

/** Starts what the focused data symbol needs; the answer undoes it when the focus moves on. */
export function followBook(dbSymbol: string, listener: BookListener, onGap?: GapListener): () => void {
  const route = bookRoute(dbSymbol);
  if (route.venue === 'kraken') {
    const feed = kraken;
    if (!feed) return () => {};
    feed.start(route.product);
    const unsub = route.ladder ? feed.subscribe(route.product, listener) : () => {};
    return () => {
      unsub();
      feed.stop(route.product);
    };
  }
  if (route.venue === 'rithmic') return rithmic ? rithmic.subscribe(dbSymbol, listener, onGap) : () => {};
  return () => {};
}
