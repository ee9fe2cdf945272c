// What every window of the program sent to the order plant that a late report could be
// taken for, kept in local storage, which every window shares:
// - lodestone.rithmic.sent: the baskets of the market orders whose answers named them. A
//   report of one is that order's, whichever window hears it and however late.
// - lodestone.rithmic.open: the flattens whose answer was lost and whose order no report has
//   been found to be yet. While one is listed, a report of its contract, side and size may
//   be its order's, so a later flatten's lost answer is never settled by such a report.
// Either way a window opened or reloaded after the send still knows of it.

import type { Side } from '../../trading/orders';
import { isRecord, mergeLists, readList, readStoredList, sharedStored, writeText } from '../../kit/persist';

export const SENT_KEY = 'lodestone.rithmic.sent';
export const OPEN_KEY = 'lodestone.rithmic.open';

// Reports of an order come within its day; what was sent is kept a little longer than that.
const KEEP_MS = 2 * 86_400_000;
// Enough for a busy day of market orders; the oldest go first.
const MOST = 500;

interface Sent {
  basket: string;
  /** When its answer came (ms since the epoch). */
  at: number;
}

/** A flatten sent whose order is not known. */
export interface OpenSend {
  /** Names the send across windows. */
  press: string;
  contract: string;
  side: Side;
  qty: number;
  /** When it was sent (ms since the epoch). */
  at: number;
}

function readSent(raw: unknown): Sent | null {
  if (!isRecord(raw)) return null;
  const { basket, at } = raw;
  if (typeof basket !== 'string' || basket === '' || typeof at !== 'number' || !Number.isFinite(at)) return null;
  return { basket, at };
}

function readOpen(raw: unknown): OpenSend | null {
  if (!isRecord(raw)) return null;
  const { press, contract, side, qty, at } = raw;
  if (typeof press !== 'string' || press === '' || typeof contract !== 'string') return null;
  if (side !== 'buy' && side !== 'sell') return null;
  if (typeof qty !== 'number' || !Number.isFinite(qty) || typeof at !== 'number' || !Number.isFinite(at)) return null;
  return { press, contract, side, qty, at };
}

function sharedList<T>(key: string, read: (raw: unknown) => T | null, id: (t: T) => string) {
  const load = (): T[] => readStoredList(key, read) ?? [];
  const store = sharedStored<T[]>(key, {
    load,
    save: (list) => writeText(key, JSON.stringify(list)),
    parse: (text) => (text === null ? [] : readList(text, read).list),
    merge: (base, mine, theirs) => mergeLists(base, mine, theirs, id),
  });
  return { load, update: (change: (list: T[]) => T[]) => store.update(change) };
}

const sent = sharedList(SENT_KEY, readSent, (s) => s.basket);
const open = sharedList(OPEN_KEY, readOpen, (o) => o.press);

const fresh = (at: number) => Date.now() - at < KEEP_MS;

/** Notes a market order's basket as named by the answer to its send, or as found since. */
export function noteSent(basket: string): void {
  sent.update((list) =>
    [...list.filter((s) => s.basket !== basket && fresh(s.at)), { basket, at: Date.now() }].slice(-MOST),
  );
}

/** Whether a basket is that of a market order some window sent and knows by its basket. */
export const wasSent = (basket: string): boolean => sent.load().some((s) => s.basket === basket);

/** Notes a flatten whose answer was lost. */
export function noteOpen(o: OpenSend): void {
  open.update((list) => [...list.filter((x) => x.press !== o.press && fresh(x.at)), o].slice(-MOST));
}

/** Forgets flattens whose order is now known, or known to have ended unheard. */
export function dropOpen(gone: (o: OpenSend) => boolean): void {
  if (open.load().some(gone)) open.update((list) => list.filter((o) => !gone(o)));
}

/** The flattens whose answer was lost and whose order is still not known, in any window. */
export const openSends = (): OpenSend[] => open.load().filter((o) => fresh(o.at));
