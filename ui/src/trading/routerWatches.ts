// The flattens in flight and the watches they leave, one record per contract, kept in local
// storage (lodestone.flatten.watch) so that a reload picks each up as a watch.

import { isRecord, mergeLists, readList, readStoredList, sharedStored, writeText } from '../kit/persist';
import type { BrokerAdapter } from './orders';
import { adapters } from './routerTable';

export interface InFlight {
  adapter: BrokerAdapter;
  /** The symbol pressed, as the user reads it in notices. */
  symbol: string;
  /** The contract traded: the guard's key, and what position and orders are read by. */
  contract: string;
  /** The contract's position when pressed. */
  qty: number;
  /** False once the guard has lifted without flat: the record only watches the contract. */
  guard: boolean;
  answered: boolean;
  /** A flatten order was seen working since the press. */
  seenWorking: boolean;
  /** A read of the broker asked for after the answer came back. */
  looked: boolean;
  /** The press found a watch on the contract: over without flat, the record watches again. */
  watched?: boolean;
  /** The answer left the flatten's fate open. */
  unknown?: boolean;
  timer: ReturnType<typeof setTimeout> | null;
}

export const flattening = new Map<string, InFlight>();
const watchId = (broker: string, contract: string) => `${broker}\u0000${contract}`;
export const flatKey = (a: BrokerAdapter, contract: string) => watchId(a.name, contract);

export const WATCH_KEY = 'lodestone.flatten.watch';

interface Kept {
  broker: string;
  symbol: string;
  contract: string;
  qty: number;
}

/** One stored flatten record, or null when any field is unusable. */
function readKept(raw: unknown): Kept | null {
  if (!isRecord(raw)) return null;
  const { broker, symbol, contract, qty } = raw;
  if (typeof broker !== 'string' || typeof symbol !== 'string' || typeof contract !== 'string') return null;
  if (typeof qty !== 'number' || !Number.isFinite(qty) || qty === 0) return null;
  return { broker, symbol, contract, qty };
}

const loadKept = (): Kept[] => readStoredList(WATCH_KEY, readKept) ?? [];

// Every window keeps its flattens in the one stored list: each changes only its own records,
// over the list as stored at that moment, so a window never drops another's.
const kept = sharedStored<Kept[]>(WATCH_KEY, {
  load: loadKept,
  save: (list) => writeText(WATCH_KEY, JSON.stringify(list)),
  parse: (text) => (text === null ? [] : readList(text, readKept).list),
  merge: (base, mine, theirs) => mergeLists(base, mine, theirs, (k) => watchId(k.broker, k.contract)),
});

/** Stores this window's flatten under `key`, or its end; a refused storage keeps it for this window only. */
export function keep(key: string): void {
  const f = flattening.get(key);
  kept.update((list) => {
    const rest = list.filter((k) => watchId(k.broker, k.contract) !== key);
    return f ? [...rest, { broker: f.adapter.name, symbol: f.symbol, contract: f.contract, qty: f.qty }] : rest;
  });
}

/** The flattens an earlier window left, as watches on the adapters of this one. */
export function restoreWatches(): void {
  for (const k of loadKept()) {
    const a = adapters().find((x) => x.name === k.broker);
    if (!a) continue;
    const key = flatKey(a, k.contract);
    if (flattening.has(key)) continue;
    flattening.set(key, {
      adapter: a,
      symbol: k.symbol,
      contract: k.contract,
      qty: k.qty,
      guard: false,
      answered: true,
      seenWorking: false,
      looked: false,
      timer: null,
    });
  }
}

/** Forgets every flatten of this window (the stored list stays) and stops their timers. */
export function clearFlattens(): void {
  for (const f of flattening.values()) if (f.timer !== null) clearTimeout(f.timer);
  flattening.clear();
}
