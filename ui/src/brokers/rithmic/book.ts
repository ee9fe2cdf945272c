// The Rithmic book feed of the depth ladder. The ticker session sends "rithmic-book" with
// the product it was started for; a receiver only ever sees its own product, so while a
// replaced session winds down its old book never reaches the new chart's ladder. When the
// session's stream goes "down" every last book is passed on again marked stale, until the
// next live one. A receiver that has had no book for its product hears what the stream says
// instead, so the ladder can say why it has no depth rather than wait for one.

import { insideShell, listen } from '../../bridge/bridge';
import type { BookLevel, BookSnapshot } from '../../market/instruments';
import type { GapListener, RithmicBookFeed } from '../../market/bookFeeds';

interface BookEvent {
  product?: unknown;
  last?: unknown;
  bids?: unknown;
  asks?: unknown;
}

type Receiver = (book: BookSnapshot) => void;

const receivers = new Map<string, Set<Receiver>>();
const gapHearers = new Map<string, Set<GapListener>>();
const lastByProduct = new Map<string, BookSnapshot>();
let listening = false;

const levels = (v: unknown): BookLevel[] | null => (Array.isArray(v) ? (v as BookLevel[]) : null);

function onBook(e: BookEvent | null | undefined): void {
  if (!e || typeof e.product !== 'string') return;
  const bids = levels(e.bids);
  const asks = levels(e.asks);
  if (!bids || !asks || bids.length === 0 || asks.length === 0) return;
  const book: BookSnapshot = { last: typeof e.last === 'number' ? e.last : 0, bids, asks };
  lastByProduct.set(e.product, book);
  receivers.get(e.product)?.forEach((r) => r(book));
}

function onStream(state: unknown): void {
  if (state !== 'up' && state !== 'down') return;
  // Those still without a book hear why: up and sending none for their contract, or down.
  for (const [product, set] of gapHearers)
    if (!lastByProduct.has(product)) set.forEach((g) => g({ venue: 'Rithmic', stream: state }));
  if (state !== 'down') return;
  for (const [product, book] of lastByProduct) {
    if (book.stale) continue;
    const stale = { ...book, stale: true };
    lastByProduct.set(product, stale);
    receivers.get(product)?.forEach((r) => r(stale));
  }
}

/** Snapshots of one data symbol's book; a new receiver gets that symbol's last one at once. */
export function subscribeRithmicBook(product: string, receiver: Receiver, onGap?: GapListener): () => void {
  if (!listening && insideShell()) {
    listening = true;
    listen<BookEvent>('rithmic-book', (ev) => onBook(ev.payload));
    listen<unknown>('rithmic-stream', (ev) => onStream(ev.payload));
  }
  let set = receivers.get(product);
  if (!set) receivers.set(product, (set = new Set()));
  set.add(receiver);
  // Only what the stream says from now on: an earlier session's word may be another's.
  if (onGap) {
    let gaps = gapHearers.get(product);
    if (!gaps) gapHearers.set(product, (gaps = new Set()));
    gaps.add(onGap);
  }
  const last = lastByProduct.get(product);
  if (last) receiver(last);
  return () => {
    const cur = receivers.get(product);
    cur?.delete(receiver);
    if (cur && cur.size === 0) receivers.delete(product);
    const gaps = gapHearers.get(product);
    if (onGap) gaps?.delete(onGap);
    if (gaps && gaps.size === 0) gapHearers.delete(product);
  };
}

export const rithmicBookFeed: RithmicBookFeed = { subscribe: subscribeRithmicBook };

export function resetRithmicBookForTests(): void {
  receivers.clear();
  gapHearers.clear();
  lastByProduct.clear();
  listening = false;
}
