// The flattens in flight and the watches they leave, kept in local storage
// (lodestone.flatten.watch), which every window of the program shares. A guard belongs to the
// flatten order, not to the window that sent it: every window reads the stored guards before
// it sends a flatten of its own, and a window opened or reloaded later takes them up, so a
// flatten whose fate is open holds Flatten in every window until the broker's word about
// that order settles it, whichever window hears that word first.

import { isRecord, keepCorrupt, mergeLists, readList, readText, sharedStored, writeText } from '../kit/persist';
import type { BrokerAdapter, OrderWord } from './orders';
import { adapters } from './routerTable';

export interface InFlight {
  adapter: BrokerAdapter;
  /** The press, named across windows: its stored record is this one's. */
  id: string;
  /** When it was pressed (ms since the epoch). */
  at: number;
  /** Its place among the presses of the contract, in every window (absent in older records). */
  seq?: number;
  /** The symbol pressed, as the user reads it in notices. */
  symbol: string;
  /** The contract traded: the guard's key, and what position and orders are read by. */
  contract: string;
  /** The contract's position when pressed. */
  qty: number;
  /**
   * Figures shown since the press that say nothing of the flatten: the one pressed on, and
   * the one shown when its answer came or when this window took it up. A read may serve
   * such a figure again for a while after the order filled.
   */
  before: number[];
  /** False once the guard has lifted without flat: the record only watches the contract. */
  guard: boolean;
  answered: boolean;
  /** A flatten order was seen working since the press. */
  seenWorking: boolean;
  /** The press found a watch on the contract: over without flat, the record watches again. */
  watched?: boolean;
  /** The answer left the flatten's fate open. */
  unknown?: boolean;
  /**
   * Sent by another window, or by this one before a reload: its answer reaches this window
   * only through the stored record.
   */
  foreign?: boolean;
  /** Taken up when this window began: every word of the broker heard here came after the press. */
  restored?: boolean;
  /**
   * The broker's id of the close order, when its answer named one: the guard then follows
   * that order, read by its id, and nothing else lifts it while the order works.
   */
  order?: string;
  /** What the last read of that order told. */
  word?: OrderWord;
  /** The client order id the close was sent with, for a broker that keeps one. */
  clientId?: string;
  /**
   * The answer named no order and the broker can be asked for it: the guard holds until the
   * look-up finds the close (then follows it), the contract reads flat, or the day ends.
   */
  lost?: boolean;
  /** This window looks the lost close up now and then (one loop per guard). */
  seeking?: boolean;
  /**
   * What this window's last look-up made of the broker's list: none that can be the close
   * (0), or so many orders that could each be it, with none told apart.
   */
  among?: number;
  /** This window reads that order now and then (one loop per guard). */
  following?: boolean;
  /** Since when every read of that order has failed, and why the last one did. */
  readsFailing?: { since: number; why: string; told?: boolean };
  timer: ReturnType<typeof setTimeout> | null;
}

export const flattening = new Map<string, InFlight>();
const watchId = (broker: string, contract: string) => `${broker}\u0000${contract}`;
export const flatKey = (a: BrokerAdapter, contract: string) => watchId(a.name, contract);

export const WATCH_KEY = 'lodestone.flatten.watch';

/**
 * A window that sent a flatten answers it in the stored record. One whose record stays
 * unanswered this long after the press has gone (closed, crashed or reloaded) with the answer
 * on its way: the flatten's fate is open, for any window to learn from the broker.
 */
export const ANSWER_MS = 120_000;

interface Kept {
  broker: string;
  symbol: string;
  contract: string;
  qty: number;
  /** The press; absent in records written before presses were named. */
  id?: string;
  at?: number;
  seq?: number;
  /** The guard holds: no window may send another flatten of the contract. */
  guard?: true;
  answered?: true;
  unknown?: true;
  before?: number[];
  /** The close order's id at the broker. */
  order?: string;
  /** The client order id the close was sent with. */
  client?: string;
  /** The close's answer named no order: it is looked up at the broker. */
  lost?: true;
}

/** One stored flatten record, or null when any field is unusable. */
function readKept(raw: unknown): Kept | null {
  if (!isRecord(raw)) return null;
  const { broker, symbol, contract, qty, id, at, seq, guard, answered, unknown, before, order, client, lost } = raw;
  if (typeof broker !== 'string' || typeof symbol !== 'string' || typeof contract !== 'string') return null;
  if (typeof qty !== 'number' || !Number.isFinite(qty) || qty === 0) return null;
  return {
    broker,
    symbol,
    contract,
    qty,
    ...(typeof id === 'string' && id !== '' ? { id } : {}),
    ...(typeof at === 'number' && Number.isFinite(at) && at > 0 ? { at } : {}),
    ...(typeof seq === 'number' && Number.isSafeInteger(seq) && seq > 0 ? { seq } : {}),
    ...(guard === true ? { guard } : {}),
    ...(answered === true ? { answered } : {}),
    ...(unknown === true ? { unknown } : {}),
    ...(Array.isArray(before) ? { before: before.filter((b): b is number => Number.isFinite(b)) } : {}),
    ...(typeof order === 'string' && order !== '' ? { order } : {}),
    ...(typeof client === 'string' && client !== '' ? { client } : {}),
    ...(lost === true ? { lost } : {}),
  };
}

/** Why the stored guards cannot be read as they stand: damaged text, or the list removed. */
export type GuardFault = 'damaged' | 'removed';

// Set once this window has seen the list stored: absent later, it was removed.
let listSeen = false;
// Set when a read of this window found the list damaged: its next press is refused.
let damageSeen = false;

/**
 * The stored flattens, and why they cannot be trusted whole when they cannot: damaged text
 * (copied aside and written back as read, so the next read is clean) or a list removed
 * since this window saw it.
 */
function readGuards(): { list: Kept[]; fault?: GuardFault } {
  const text = readText(WATCH_KEY);
  if (text === null) return listSeen ? { list: [], fault: 'removed' } : { list: [] };
  listSeen = true;
  const { list, faulty } = readList(text, readKept);
  if (!faulty) return { list };
  if (keepCorrupt(WATCH_KEY)) writeText(WATCH_KEY, JSON.stringify(list));
  damageSeen = true;
  return { list, fault: 'damaged' };
}

const loadKept = (): Kept[] => readGuards().list;

/**
 * Reads the stored guards before a press: what keeps them from being read whole, when
 * anything does. A list found removed is made again, empty, so that guards can be stored.
 */
export function guardFault(): GuardFault | undefined {
  const { fault } = readGuards();
  if (fault === 'removed') writeText(WATCH_KEY, '[]');
  const damaged = damageSeen;
  damageSeen = false;
  return fault ?? (damaged ? 'damaged' : undefined);
}

/** Makes the stored list when there is none, so that one removed later is told from one never made. */
export function markGuardList(): void {
  if (readText(WATCH_KEY) !== null || writeText(WATCH_KEY, '[]')) listSeen = true;
}
const recordId = (k: Kept) => `${watchId(k.broker, k.contract)}\u0000${k.id ?? ''}`;

// Every window keeps its flattens in the one stored list: each changes only its own records,
// over the list as stored at that moment, so a window never drops another's.
const kept = sharedStored<Kept[]>(WATCH_KEY, {
  load: loadKept,
  save: (list) => writeText(WATCH_KEY, JSON.stringify(list)),
  parse: (text) => (text === null ? [] : readList(text, readKept).list),
  merge: (base, mine, theirs) => mergeLists(base, mine, theirs, recordId),
});

const recordOf = (f: InFlight): Kept => ({
  broker: f.adapter.name,
  symbol: f.symbol,
  contract: f.contract,
  qty: f.qty,
  id: f.id,
  at: f.at,
  ...(f.seq !== undefined ? { seq: f.seq } : {}),
  ...(f.guard ? { guard: true as const } : {}),
  ...(f.answered ? { answered: true as const } : {}),
  ...(f.unknown ? { unknown: true as const } : {}),
  ...(f.guard ? { before: f.before } : {}),
  ...(f.order !== undefined ? { order: f.order } : {}),
  ...(f.clientId !== undefined ? { client: f.clientId } : {}),
  ...(f.lost ? { lost: true as const } : {}),
});

// Another press of the contract made since: numbered after it (clocks of one millisecond
// can't order two presses).
const laterPress = (k: Kept, f: InFlight) =>
  k.broker === f.adapter.name && k.contract === f.contract && (k.seq ?? 0) > (f.seq ?? 0);

/** The number of a new press of the contract: after every press of it stored or held here. */
export function nextSeq(a: BrokerAdapter, contract: string): number {
  let top = flattening.get(flatKey(a, contract))?.seq ?? 0;
  for (const k of loadKept()) if (k.broker === a.name && k.contract === contract) top = Math.max(top, k.seq ?? 0);
  return top + 1;
}

const sameRecord = (k: Kept, f: InFlight) =>
  k.broker === f.adapter.name && k.contract === f.contract && (k.id ?? '') === f.id;

/**
 * Stores a flatten as it stands now; a refused storage keeps it for this window only.
 * Answers whether the stored list holds its record afterwards.
 */
export function keep(f: InFlight): boolean {
  // A press on a flat view sizes nothing that another window could send twice; its record
  // would not be read back.
  if (f.qty === 0) return true;
  kept.update((list) => {
    const at = list.findIndex((k) => sameRecord(k, f));
    // Gone from the list while a later press of the contract is there: a window let it go
    // when it took the contract over, and stored again it would hold Flatten with a stale guard.
    if (at < 0 && list.some((k) => laterPress(k, f))) return list;
    if (at < 0) return [...list, recordOf(f)];
    const next = [...list];
    next[at] = recordOf(f);
    return next;
  });
  return stored(f);
}

/** Whether the stored list holds the flatten's record. */
export function stored(f: InFlight): boolean {
  return loadKept().some((k) => sameRecord(k, f));
}

/** Calls back whenever the stored list changes, in this window or another. */
export const onGuardsChanged = (fn: () => void): (() => void) => kept.follow(fn);

/**
 * Stores a record again only while the stored list still holds it: another window's record,
 * removed there, has played out, and written back it would cancel orders placed since.
 */
export function rewrite(f: InFlight): void {
  kept.update((list) => {
    const at = list.findIndex((k) => sameRecord(k, f));
    if (at < 0) return list;
    const next = [...list];
    next[at] = recordOf(f);
    return next;
  });
}

/** Drops a flatten's stored record (it has played out). */
export function forget(f: InFlight): void {
  kept.update((list) => list.filter((k) => !sameRecord(k, f)));
}

let pressCount = 0;

/** A client order id for a close: 32 hexadecimal digits from the system's random source. */
export function newClientId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** A name for a new press, unlike any other window's. */
export function newPressId(): string {
  pressCount += 1;
  return `${Date.now().toString(36)}-${pressCount.toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

function adopted(a: BrokerAdapter, k: Kept): InFlight {
  return {
    adapter: a,
    id: k.id ?? '',
    at: k.at ?? 0,
    ...(k.seq !== undefined ? { seq: k.seq } : {}),
    symbol: k.symbol,
    contract: k.contract,
    qty: k.qty,
    before: [k.qty, ...(k.before ?? [])],
    guard: k.guard === true,
    // A record without a press time is one written before guards were shared: a watch.
    answered: k.answered === true || k.guard !== true,
    unknown: k.unknown === true || (k.guard === true && k.answered !== true),
    seenWorking: false,
    foreign: true,
    ...(k.order !== undefined ? { order: k.order } : {}),
    ...(k.client !== undefined ? { clientId: k.client } : {}),
    ...(k.lost ? { lost: true } : {}),
    timer: null,
  };
}

/**
 * Brings a flatten taken up from another window in line with its stored record, as that
 * window (or any other) last wrote it. False once the record is gone: it has played out there.
 */
export function follow(f: InFlight): boolean {
  const k = loadKept().find((r) => r.broker === f.adapter.name && r.contract === f.contract && (r.id ?? '') === f.id);
  if (!k) return false;
  if (!k.guard) f.guard = false;
  if (k.answered) f.answered = true;
  if (k.answered && !k.unknown) f.unknown = false;
  if (k.order !== undefined) f.order = k.order;
  if (k.lost) f.lost = true;
  for (const b of k.before ?? []) if (!f.before.includes(b)) f.before.push(b);
  return true;
}

/**
 * Brings this window's record of the contract in line with the stored guards, before a
 * press is judged: a guard another window stored is taken up here; one taken up earlier that
 * its window, or any other, has since seen play out is let go as it was there.
 */
export function syncGuards(a: BrokerAdapter, contract: string): void {
  const key = flatKey(a, contract);
  const mine = flattening.get(key);
  const stored = loadKept().filter((k) => k.broker === a.name && k.contract === contract);
  if (mine?.foreign && mine.guard && !follow(mine)) {
    if (mine.timer !== null) clearTimeout(mine.timer);
    flattening.delete(key);
  }
  const held = flattening.get(key);
  if (held?.guard) return;
  const other = stored.find((k) => k.guard && (k.id ?? '') !== held?.id);
  if (!other) return;
  const f = adopted(a, other);
  if (held) {
    // The guard takes over the watch this window kept: its window cancels the exits at flat.
    if (held.timer !== null) clearTimeout(held.timer);
    f.watched = true;
    if (!held.foreign || held.restored) forget(held);
  }
  flattening.set(key, f);
}

/** The flattens an earlier or another window left: guards stay guards, the rest watches. */
export function restoreWatches(): void {
  markGuardList();
  const list = loadKept();
  // A guard first: it holds Flatten; a watch of the same contract is part of it.
  const ordered = [...list.filter((k) => k.guard), ...list.filter((k) => !k.guard)];
  for (const k of ordered) {
    const a = adapters().find((x) => x.name === k.broker);
    if (!a) continue;
    const key = flatKey(a, k.contract);
    const had = flattening.get(key);
    if (had) {
      if (!k.guard && had.foreign && had.guard) had.watched = true;
      continue;
    }
    flattening.set(key, { ...adopted(a, k), restored: true });
  }
}

/** Forgets every flatten of this window (the stored list stays) and stops their timers. */
export function clearFlattens(): void {
  for (const f of flattening.values()) if (f.timer !== null) clearTimeout(f.timer);
  flattening.clear();
}
