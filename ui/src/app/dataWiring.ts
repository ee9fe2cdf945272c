// The shell's share of the window's data wiring, apart from React so it can be tested: the
// data epoch, the reaction to broker changes, the one-time broker choice, and the prices
// the paper broker needs for symbols that no chart cell shows.
import type { Instrument } from '../market/instruments';
import { REPLAY_ID, type PaperOrder, type PaperBook, type AccountMeta } from '../trading/paper';

// ---- data epoch ------------------------------------------------------------------------

/** A counter that every market-data loader is keyed on; 0 when the window opens. */
export function createEpoch() {
  let value = 0;
  const listeners = new Set<(v: number) => void>();
  return {
    get: () => value,
    bump(): void {
      value += 1;
      for (const l of [...listeners]) {
        try {
          l(value);
        } catch (e) {
          console.error(e);
        }
      }
    },
    subscribe(l: (v: number) => void): () => void {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

export const dataEpoch = createEpoch();

/** What a broker change or a browser sign-in result does to live data. */
export interface BrokerChangeDeps {
  restartLive: () => void;
  bumpEpoch: () => void;
}

/**
 * The active broker changed, or a broker connected or disconnected: live subscriptions
 * restart and every loader is made anew. (The order routing re-reads its broker on the same
 * triggers, installed before the shell, so it has run by now.)
 */
export function onBrokerChange(d: BrokerChangeDeps): void {
  d.restartLive();
  d.bumpEpoch();
}

// ---- one-time broker choice --------------------------------------------------------------

export const MIGRATED_KEY = 'lodestone.broker.migrated';

export interface MigrationDeps {
  read(key: string): string | null;
  write(key: string, text: string): void;
  /** The Alpaca connected check; rejects when the check itself fails. */
  check(): Promise<boolean>;
  setBroker(id: string): void;
}

/** Once per installation: a connected Alpaca account becomes the active broker. */
export async function runBrokerMigration(d: MigrationDeps): Promise<void> {
  if (d.read(MIGRATED_KEY) !== null) return;
  let connected: boolean;
  try {
    connected = (await d.check()) === true;
  } catch {
    return; // tried again at the next start
  }
  d.write(MIGRATED_KEY, '1');
  if (connected) d.setBroker('alpaca');
}

// ---- paper prices for symbols no cell shows ------------------------------------------------

export interface PaperHoldings {
  metas: readonly AccountMeta[];
  brokers: ReadonlyMap<string, PaperBook>;
  pending: readonly PaperOrder[];
}

/** Symbols of open positions and of pending orders on every paper account but replay. */
export function paperSymbols(p: PaperHoldings): string[] {
  const listed = new Set(p.metas.filter((m) => !m.replay && m.id !== REPLAY_ID).map((m) => m.id));
  const out = new Set<string>();
  for (const id of listed) {
    const book = p.brokers.get(id);
    if (!book) continue;
    for (const [sym, pos] of book.positions) if (pos.qty !== 0) out.add(sym);
  }
  for (const o of p.pending) if (listed.has(o.accountId)) out.add(o.symbol);
  return [...out].sort();
}

/** The paper symbols that no cell shows, as instruments (unknown symbols drop). */
export function unshownInstruments(
  symbols: readonly string[],
  shown: ReadonlySet<string>,
  lookup: (s: string) => Instrument | undefined,
): Instrument[] {
  const out: Instrument[] = [];
  for (const s of symbols) {
    if (shown.has(s)) continue;
    const i = lookup(s);
    if (i) out.push(i);
  }
  return out;
}

/** Passes each instrument's registry price to the router's mark; answers how many were marked. */
export function markFromRegistry(
  list: readonly Instrument[],
  priceOf: (dbSymbol: string) => number | undefined,
  mark: (symbol: string, price: number) => void,
): number {
  let n = 0;
  for (const i of list) {
    const p = priceOf(i.dbSymbol);
    if (p === undefined) continue;
    mark(i.symbol, p);
    n++;
  }
  return n;
}
