// The market orders this program sent on a broker whose close is looked up among the day's
// orders (its close takes no id of ours), kept in local storage (lodestone.orders.placed),
// which every window shares: when each was sent, on what, and the id the broker answered
// (none while its answer is on its way, or once it was lost). A close whose answer was lost
// looks like a ticket order of its side, or an earlier close of the same second, in the
// broker's list: only these records tell them apart.

import { isRecord, mergeLists, readList, readText, sharedStored, writeText } from '../kit/persist';
import { sendForFate, type Sent, type Side } from './orders';

export const PLACED_KEY = 'lodestone.orders.placed';

/**
 * How far the program's clock may be off the broker's: an order the broker stamps this much
 * before the press may still be the close, and one sent this much before it may look sent after.
 */
export const CLOCK_SLACK_MS = 10_000;

/** How long a record is kept: a close is looked up on its day, or the next one at most. */
const KEEP_MS = 3 * 86_400_000;

interface Placed {
  /** This record's own name (a close's is its press). */
  key: string;
  broker: string;
  contract: string;
  side: Side;
  at: number;
  /** The broker's id of the order, once answered. */
  id?: string;
}

function readPlaced(raw: unknown): Placed | null {
  if (!isRecord(raw)) return null;
  const { key, broker, contract, side, at, id } = raw;
  if (typeof key !== 'string' || typeof broker !== 'string' || typeof contract !== 'string') return null;
  if ((side !== 'buy' && side !== 'sell') || typeof at !== 'number' || !Number.isFinite(at)) return null;
  return { key, broker, contract, side, at, ...(typeof id === 'string' && id !== '' ? { id } : {}) };
}

const parse = (text: string | null): Placed[] => (text === null ? [] : readList(text, readPlaced).list);

// This window's own records, kept here too: a storage that refuses writes must not make
// an order this window placed look like a close.
const mine = new Map<string, Placed>();

/** Forgets this window's own records (the stored ones stay), as a window begun again has none. */
export function forgetPlacedHere(): void {
  mine.clear();
}

/** The records as stored, with this window's own; damaged, whether one may be missing. */
function records(): { list: Placed[]; damaged: boolean } {
  const text = readText(PLACED_KEY);
  const { list, faulty } = text === null ? { list: [], faulty: false } : readList(text, readPlaced);
  const all = new Map(list.map((p) => [p.key, p]));
  for (const [k, p] of mine) if (!all.get(k)?.id) all.set(k, p);
  return { list: [...all.values()], damaged: faulty };
}

const placed = sharedStored<Placed[]>(PLACED_KEY, {
  load: () => parse(readText(PLACED_KEY)),
  save: (list) => writeText(PLACED_KEY, JSON.stringify(list)),
  parse,
  merge: (base, mine, theirs) => mergeLists(base, mine, theirs, (p) => p.key),
});

const fresh = (list: Placed[]) => list.filter((p) => Date.now() - p.at < KEEP_MS);

/**
 * Records an order about to be sent; answers what to call with its outcome: the id the broker
 * named (kept), null when it placed nothing (the record goes), or undefined when its fate is
 * open (kept without an id: an order of unknown id on that side).
 */
export function placing(
  broker: string,
  contract: string,
  side: Side,
  key: string = `o-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`,
): (id: string | null | undefined) => void {
  const rec: Placed = { key, broker, contract, side, at: Date.now() };
  for (const [k, p] of mine) if (Date.now() - p.at >= KEEP_MS) mine.delete(k);
  mine.set(key, rec);
  placed.update((list) => [...fresh(list).filter((p) => p.key !== key), rec]);
  return (id) => {
    if (id !== undefined) namePlaced(key, id);
  };
}

/** Names the order placed as `key` by its id (null: nothing was placed), in every window. */
export function namePlaced(key: string, id: string | null): void {
  const p = mine.get(key);
  if (id === null) mine.delete(key);
  else if (p) mine.set(key, { ...p, id });
  placed.update((list) =>
    id === null ? list.filter((q) => q.key !== key) : list.map((q) => (q.key === key ? { ...q, id } : q)),
  );
}

/** An order a look-up found among the day's orders, as its command answers it. */
export interface Listed {
  id: string;
  qty: number;
}

/** What a look-up of a lost close made of the broker's list. */
export type Lookup = { id: string } | { among: number } | undefined;

/**
 * Tells which listed order is the close pressed as `key` (at `at`, holding at most `most`),
 * when exactly one can be: none this program placed under another record, none larger than
 * anything held, and no order of this side sent about then whose id is not known (it could be
 * any of them). Several left, or one beside an order of unknown id, or the records damaged:
 * which is not known (`among`); none: not listed (yet).
 */
export function pickClose(
  broker: string,
  close: { contract: string; side: Side; at: number; key: string; most: number },
  listed: readonly Listed[],
): Lookup {
  const { list: all, damaged } = records();
  const list = all.filter((p) => p.broker === broker && p.key !== close.key);
  const known = new Set(list.flatMap((p) => (p.id === undefined ? [] : [p.id])));
  const left = listed.filter((o) => !known.has(o.id) && o.qty <= close.most);
  const unknown = list.filter(
    (p) =>
      p.id === undefined &&
      p.contract === close.contract &&
      p.side === close.side &&
      p.at >= close.at - 2 * CLOCK_SLACK_MS,
  );
  if (left.length === 1 && unknown.length === 0 && !damaged) return { id: left[0].id };
  if (left.length === 0) return undefined;
  return { among: left.length + unknown.length };
}

/**
 * Sends one order command once, as `sendOnce`, recording the order as placed on the contract
 * and side: by the id its answer names, or of unknown id when its fate is open.
 */
export async function sendPlaced(
  broker: string,
  label: string,
  action: string,
  command: string,
  args: Record<string, unknown>,
  on: { contract: string; side: Side },
): Promise<Sent> {
  const done = placing(broker, on.contract, on.side);
  const { fate, answer } = await sendForFate(label, action, command, args);
  const id = isRecord(answer) ? answer.id : undefined;
  done(fate === 'refused' ? null : fate === 'sent' && typeof id === 'string' && id !== '' ? id : undefined);
  return fate;
}
