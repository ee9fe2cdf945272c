// Whether the position a window shows may size a flatten. A close pressed in any window may
// fill at once, and a read begun before that, in this window or any other, serves the figure
// from before its fill; so may a read the broker served from its cache after it. Only the
// window that settles the close knows which read told its fills. An order sent from a ticket
// may fill at once too, and only the window that sent it hears of it. So each press of a
// contract, each settling of one, and each order sent on it stamps the contract afresh in a
// list every window shares (lodestone.flatten.heard), and each window notes, per adapter, the
// stamp it last saw of each contract and the first of its reads that began after it saw it:
// only such a read, or the one its own settling was judged on, may size a press. A read begun
// after a market order may still serve a figure from before its fill (a read the broker
// served from its cache of before an earlier close): the figures shown as it was sent are
// stored with its stamp, and a figure among them sizes no press until a read has shown the
// position moved, or the trading day the order may work on has ended.

import { isRecord, mergeLists, readList, readText, sharedStored, writeText } from '../kit/persist';
import { onBrokerChange, onReadBegins, type BrokerAdapter, type Side } from './orders';
import { futuresDay } from '../kit/days';
import { contractOf, positionQty, reported } from './routerFlattenReads';
import { adapters } from './routerTable';
import { newClientId } from './routerWatches';

export const HEARD_KEY = 'lodestone.flatten.heard';
// An order sent after a session's close works in the next one (as a close's day, routerFlattenOutcome).
const QUEUED_MS = 2 * 3_600_000;

interface Heard {
  broker: string;
  contract: string;
  stamp: string;
  /**
   * A market order's stamp: the figures shown as it was sent, the figure its fill (and those
   * of the market orders before it not shown yet) would leave, and its last trading day.
   */
  before?: number[];
  expect?: number;
  day?: number;
}

function readHeard(raw: unknown): Heard | null {
  if (!isRecord(raw)) return null;
  const { broker, contract, stamp, before, expect, day } = raw;
  if (typeof broker !== 'string' || typeof contract !== 'string' || typeof stamp !== 'string') return null;
  if (before === undefined) return { broker, contract, stamp };
  // A market order's stamp read back damaged holds until its day's end, as one never shown.
  const figures = Array.isArray(before) ? before.filter((q): q is number => typeof q === 'number') : [];
  return {
    broker,
    contract,
    stamp,
    before: figures,
    ...(typeof expect === 'number' && { expect }),
    day: typeof day === 'number' ? day : Infinity,
  };
}

const heardId = (h: Heard) => `${h.broker}\u0000${h.contract}`;
// A damaged list reads as what it still holds: a stamp lost or changed is a change, so the
// windows read again before they size a press.
const parse = (text: string | null): Heard[] => (text === null ? [] : readList(text, readHeard).list);

const heard = sharedStored<Heard[]>(HEARD_KEY, {
  load: () => parse(readText(HEARD_KEY)),
  save: (list) => writeText(HEARD_KEY, JSON.stringify(list)),
  parse,
  merge: (base, mine, theirs) => mergeLists(base, mine, theirs, heardId),
});

/** What a window saw of a contract: the stamp, and the first of its reads that may size a press. */
interface Seen {
  stamp: string | undefined;
  from: number;
  /** Where this window's own press stamped it: the first read that counted before. */
  beforePress?: number;
  /** A read here has shown the position moved since the market order stamped. */
  moved?: boolean;
}

const seen = new WeakMap<BrokerAdapter, Map<string, Seen>>();

function marksOf(a: BrokerAdapter): { shown: number; begun: number } | undefined {
  try {
    return a.readMarks?.();
  } catch {
    return undefined;
  }
}

function entryOf(a: BrokerAdapter, contract: string, list: Heard[] = parse(readText(HEARD_KEY))): Heard | undefined {
  return list.find((h) => h.broker === a.name && h.contract === contract);
}

function stampOf(a: BrokerAdapter, contract: string, list?: Heard[]): string | undefined {
  return entryOf(a, contract, list)?.stamp;
}

/**
 * Notes the stamp stored now: one changed since it was last seen asks for a read begun after.
 * Answers whether it had changed.
 */
function look(a: BrokerAdapter, contract: string, list?: Heard[]): boolean {
  const marks = marksOf(a);
  if (!marks) return false;
  const mine = seen.get(a) ?? new Map<string, Seen>();
  seen.set(a, mine);
  const stamp = stampOf(a, contract, list);
  // A contract never stamped, as this window began: every read of it counts.
  const was = mine.get(contract) ?? { stamp: undefined, from: 0 };
  if (was.stamp !== stamp) mine.set(contract, { stamp, from: marks.begun + 1 });
  else if (!mine.has(contract)) mine.set(contract, was);
  return was.stamp !== stamp;
}

/** Notes every stamp of the adapters' brokers as stored now (a window begins, or another wrote). */
export function lookAll(list: readonly BrokerAdapter[]): void {
  const stored = parse(readText(HEARD_KEY));
  for (const a of list) {
    const contracts = new Set(stored.filter((h) => h.broker === a.name).map((h) => h.contract));
    for (const c of seen.get(a)?.keys() ?? []) contracts.add(c);
    for (const c of contracts) look(a, c, stored);
  }
}

/**
 * Whether the read the adapter shows may size a flatten of the contract: it began after this
 * window last saw a flatten of it pressed or settled anywhere. An adapter that does not number
 * its reads (a stream that tells each fill as it happens) always may.
 */
export function readSinceHeard(a: BrokerAdapter, contract: string): boolean {
  look(a, contract);
  const marks = marksOf(a);
  if (!marks) return true;
  const was = seen.get(a)?.get(contract);
  if (marks.shown < (was?.from ?? 0)) return false;
  return !was || orderShown(a, contract, was);
}

/**
 * Whether the market order last stamped on the contract, if any, has shown in a read here
 * begun after it: the figure is the one its fill leaves or differs from those shown as it was
 * sent, or its trading day has ended. Once shown, it stays shown for this window.
 */
function orderShown(a: BrokerAdapter, contract: string, was: Seen, list?: Heard[]): boolean {
  const entry = entryOf(a, contract, list);
  if (!entry?.before || was.moved || entry.stamp !== was.stamp) return true;
  const marks = marksOf(a);
  if (!marks || marks.shown < was.from) return false;
  const qty = reported(a, contract) ? positionQty(a, contract) : undefined;
  const shown = qty !== undefined && (qty === entry.expect || !entry.before.includes(qty));
  if (shown || futuresDay(Date.now()) > (entry.day ?? Infinity)) was.moved = true;
  return was.moved === true;
}

/** Whether the contract waits for a read that shows a market order sent on it (see readSinceHeard). */
export function orderUnshown(a: BrokerAdapter, contract: string): boolean {
  const was = seen.get(a)?.get(contract);
  const marks = marksOf(a);
  return marks !== undefined && was !== undefined && marks.shown >= was.from && !orderShown(a, contract, was);
}

/**
 * Whether the figure the adapter shows may predate the contract's last press (or settling):
 * its read began before this window saw it, or the adapter does not number its reads.
 */
export function shownMayPredate(a: BrokerAdapter, contract: string): boolean {
  return marksOf(a) === undefined || !readSinceHeard(a, contract);
}

/** The stamp of a market order on the contract that no read here has shown yet, if any. */
function unshownMarket(
  a: BrokerAdapter,
  contract: string,
  was: Seen | undefined = seen.get(a)?.get(contract),
): (Heard & { before: number[] }) | undefined {
  const old = entryOf(a, contract);
  if (old?.before === undefined || was?.moved === true || was?.stamp !== old.stamp) return undefined;
  return { ...old, before: old.before };
}

/**
 * What a flatten of the contract here, or an order sent on it, tells every window's reads.
 * Pressed, or ordered: it may fill at once, so every window (this one too) sizes only from a
 * read begun after it (an order is no press a refusal could take back). Judged: it
 * settled on a read here that showed what it filled, which counts here; every other window
 * reads again. Untraded: refused or ended unfilled, it changed nothing, so this window's reads
 * count as before the press unless another stamp came since. Unjudged: it settled without a
 * read showing its fills (the day's end), which tells no window anything new.
 * Answers whether the stamp, where one is written, was stored.
 */
export function stampHeard(
  a: BrokerAdapter,
  contract: string,
  how: 'pressed' | 'ordered' | 'market' | 'judged' | 'untraded' | 'unjudged',
  moves = 0,
): boolean {
  // A stamp another window wrote since this one looked is seen first: the read judged on
  // may have begun before it, and counts no more than any other.
  const news = look(a, contract);
  const marks = marksOf(a);
  const mine = seen.get(a);
  const was = mine?.get(contract);
  if (how === 'unjudged') return true;
  if (how === 'untraded') {
    if (mine && was?.beforePress !== undefined) mine.set(contract, { stamp: was.stamp, from: was.beforePress });
    return true;
  }
  const stamp = newClientId();
  if (marks && mine)
    mine.set(
      contract,
      how === 'pressed'
        ? { stamp, from: marks.begun + 1, beforePress: was?.from ?? 0 }
        : how === 'ordered' || how === 'market' || news
          ? { stamp, from: marks.begun + 1 }
          : { stamp, from: marks.shown },
    );
  const entry: Heard = { broker: a.name, contract, stamp };
  // A market order not shown here yet still holds after another order is sent.
  const old = unshownMarket(a, contract, was);
  const unshown = old !== undefined;
  if (how === 'ordered' && unshown) Object.assign(entry, { before: old.before, expect: old.expect, day: old.day });
  if (how === 'market') {
    // A figure shown here now, or stored with an earlier market order not shown here yet, may
    // be served again from before this order's fill.
    const qty = reported(a, contract) ? positionQty(a, contract) : undefined;
    const figures = new Set([...(unshown ? old.before : []), ...(qty === undefined ? [] : [qty])]);
    entry.before = [...figures];
    const base = unshown ? old.expect : qty;
    if (base !== undefined) entry.expect = base + moves;
    entry.day = Math.max(futuresDay(Date.now() + QUEUED_MS), unshown ? (old.day ?? Infinity) : 0);
  }
  heard.update((list) => [...list.filter((h) => !(h.broker === a.name && h.contract === contract)), entry]);
  return stampOf(a, contract) === stamp;
}

// Another window's stamp is seen as it lands, or at the latest as a read here begins (that
// read then counts) or ends (the next one does).
heard.follow(() => lookAll(adapters()));
onReadBegins(() => lookAll(adapters()));
onBrokerChange(() => {
  lookAll(adapters());
  // A read that shows a market order is noted as it comes: a later one may show the figure
  // from before it again, the trader having traded back.
  const stored = parse(readText(HEARD_KEY));
  for (const a of adapters()) for (const [c, was] of seen.get(a) ?? []) orderShown(a, c, was, stored);
});

/**
 * An order of the symbol about to be sent from the ticket (or moved): it may fill at once,
 * and no other window hears of it, so every window sizes a flatten of its contract only from
 * a read begun after this. Answers what to call when the broker refused a market order: it
 * placed nothing, so no read need show it (a market order sent before it still must).
 */
export function orderSent(a: BrokerAdapter, symbol: string, market?: { side: Side; qty: number }): () => void {
  const moves = market ? (market.side === 'buy' ? market.qty : -market.qty) : 0;
  const contract = contractOf(a, symbol);
  // The market order this one is stacked on, as the stamp will see it: another window's
  // stamp landed since this one looked counts too.
  look(a, contract);
  const old = unshownMarket(a, contract);
  stampHeard(a, contract, market ? 'market' : 'ordered', moves);
  const stamp = stampOf(a, contract);
  return () => {
    if (!market || stamp === undefined) return;
    heard.update((list) =>
      list.map((h) => {
        if (h.broker !== a.name || h.contract !== contract || h.stamp !== stamp) return h;
        if (!old) return { broker: h.broker, contract, stamp };
        const { expect: _dropped, ...rest } = h;
        return old.expect === undefined ? rest : { ...rest, expect: old.expect };
      }),
    );
  };
}
