// Flatten on a brokerage, one per contract.
//
// A brokerage flatten is sized from the position the broker last reported, so a second press
// before the first has played out would sell (or buy) it twice. One flatten per contract (the
// broker's own: ESZ6 and ESH7 are two positions of ES), in the whole program: the guard is
// stored, so a press in any window holds Flatten in every window (routerWatches). It holds
// from the press while the command is unanswered, and after an answer that took it or left
// its fate open until the broker's word about the flatten order settles it: the contract
// reported flat, or moved with no flatten order left working; the order told of working and
// then of its end; for a broker that keeps its own position, the answer finding its flatten
// order no longer working; or the end of the trading day it was sent on. A figure unchanged
// since the press never lifts it: a read may serve an old figure for a while. A refusal, or
// an answer that says the order has already ended, lifts it at once.
//
// Where the close's answer names its order (Alpaca, Kraken, tastytrade), that order alone
// settles the guard: it is read by its id until it is over, and a position read then only
// tells what its fills left. An answer lost, or one taken without its order, names none:
// where the broker can be asked, the close is looked up by its word (its client order id,
// else the day's orders) until found, and then followed as if the answer had named it; a
// moved figure settles nothing meanwhile (a part fill of the close moves it too), only flat
// or the day's end. Elsewhere the inference above holds.
// A press sends nothing while the stored guards cannot be kept or read whole (storage full,
// the list damaged or removed), and says why.
//
// A guard that lifted without flat leaves a watch on the contract: a flatten order whose fate
// was open may still fill, and once the contract is flat its exits must go all the same. The
// watch ends at flat, or when the position grows or turns (the user has traded since). Every
// flatten not yet ended is kept in local storage, so a reload or another window takes it up:
// a flatten order that fills while the window reloads still has its exits cancelled, once
// the broker has reported the contract.

import { notify } from '../alerts/notify';
import { futuresDay } from '../kit/days';
import {
  errorText,
  exitOrders,
  exitSide,
  FLAT,
  onBrokerChange,
  type BrokerAdapter,
  type Closing,
  type Sent,
  type WorkingOrder,
} from './orders';
import { POLL_MS } from './routerPolling';
import {
  ANSWER_MS,
  flatKey,
  flattening,
  follow,
  forget,
  guardFault,
  keep,
  newClientId,
  newPressId,
  onGuardsChanged,
  rewrite,
  stored,
  syncGuards,
  type GuardFault,
  type InFlight,
} from './routerWatches';

/** The contract a flatten of the symbol trades; an unreadable view answers the symbol. */
function contractOf(a: BrokerAdapter, symbol: string): string {
  try {
    return a.contractOf?.(symbol) ?? symbol;
  } catch {
    return symbol;
  }
}

function pendingOf(a: BrokerAdapter, contract: string): WorkingOrder[] {
  try {
    return a.pendingFor(contract);
  } catch {
    // an unreadable view shows nothing working
    return [];
  }
}

/** What the market exits working on the contract still have to fill (a flatten on its way). */
function workingExit(a: BrokerAdapter, contract: string, qty: number): number {
  const side = exitSide(qty);
  let left = 0;
  for (const o of pendingOf(a, contract)) if (o.kind === 'market' && o.side === side) left += Math.max(0, o.qty);
  return left;
}

/** Why a market exit working on the contract has an open fate, when one has (an answer lost). */
function unsettledExit(a: BrokerAdapter, contract: string, qty: number): string | undefined {
  const side = exitSide(qty);
  return pendingOf(a, contract).find((o) => o.kind === 'market' && o.side === side && o.unsettled)?.unsettled;
}

/** Whether a read of the contract is the broker's word (not a view still empty). */
function reported(a: BrokerAdapter, contract: string): boolean {
  try {
    return a.reported?.(contract) ?? true;
  } catch {
    return false;
  }
}

/** Whether the broker has yet to say what became of a flatten whose answer left it open. */
function fateOpen(a: BrokerAdapter, contract: string): boolean {
  try {
    return a.fateOpen?.(contract) ?? true;
  } catch {
    return true;
  }
}

function positionQty(a: BrokerAdapter, contract: string): number | undefined {
  try {
    return (a.position(contract) ?? FLAT).qty;
  } catch {
    return undefined;
  }
}

/** The trading day a time falls on: days turn at 17:00 Chicago, after every day order has ended. */
const tradingDay = futuresDay;

/**
 * A flatten taken up from a window still open is mirrored: this window holds its guard and
 * never settles its record. One whose window never answered it (closed or crashed with the
 * answer on its way) is orphaned: every window's to settle, as one taken up when it began.
 */
const orphaned = (f: InFlight) => f.foreign === true && !f.answered && Date.now() - f.at > ANSWER_MS;
const mirrored = (f: InFlight) => f.foreign === true && f.restored !== true && !orphaned(f);

/** Whether the flatten's answer has come: here, or for one sent elsewhere, in its record or by now. */
function answeredNow(f: InFlight): boolean {
  return f.answered || (f.foreign === true && Date.now() - f.at > ANSWER_MS);
}

/**
 * Whether the flatten has played out: "flat", "done" (the guard lifts without flat), "gone"
 * (a watch ends: the position grew or turned), or undefined (hold).
 */
function outcome(f: InFlight): 'flat' | 'done' | 'gone' | 'over' | undefined {
  if (f.guard && f.order !== undefined) return orderOutcome(f);
  if (workingExit(f.adapter, f.contract, f.qty) > 0) {
    f.seenWorking = true;
    return undefined;
  }
  if (!answeredNow(f)) return undefined;
  // A view starts empty, a broker's orders are unknown while its session is down, and a view
  // being told the account (a reload) can show the day's fills before the position they
  // belong to: the position counts only on the broker's word, with its orders known, so that
  // flat finds the exits there to cancel and a watch never ends on a position not yet told.
  if (!reported(f.adapter, f.contract)) return undefined;
  const qty = positionQty(f.adapter, f.contract);
  if (qty === undefined) return undefined;
  if (qty === 0) return 'flat';
  if (!f.guard) return Math.sign(qty) !== Math.sign(f.qty) || Math.abs(qty) > Math.abs(f.qty) ? 'gone' : undefined;
  // A flatten another window sends and watches is that window's to settle: it alone knows
  // what the answer named. Here it holds until that window lifts it, or the day ends.
  if (mirrored(f)) return tradingDay(Date.now()) > tradingDay(f.at) ? 'done' : undefined;
  // A close looked up at the broker and not found yet may be working or have part filled:
  // a moved figure says nothing of it, and "not found" may only mean not listed yet.
  if (f.lost) return tradingDay(Date.now()) > tradingDay(f.at) ? 'done' : undefined;
  // A figure shown before the flatten could show its fill never settles it: a read may serve
  // such a figure for a while after the order filled, and an order queued or filled since
  // says nothing in it. Its order does: its fill moved the figure with no flatten order left
  // working; a stream that told of it working has told of its end; a broker that keeps its
  // own position shows its flatten order working for as long as its fate is open (read in
  // the adapter's own refresh, so answered with none working it has played out); a stream
  // that tells orders and positions as they happen (not read on demand) has told a window
  // begun after the press, or one whose sender went with the answer on its way, of every
  // order working, and none is the flatten's; or the trading day it was sent on has ended,
  // which no day order outlives.
  if (!f.before.includes(qty) || f.adapter.keepsPosition) return 'done';
  if ((f.seenWorking || f.restored || orphaned(f)) && !f.adapter.refreshesAfterCommand) return 'done';
  if (tradingDay(Date.now()) > tradingDay(f.at)) return 'done';
  return undefined;
}

/**
 * A guard whose close order the broker named follows that order alone: it holds while a
 * read of the order says it works (or none has answered yet). Ended unfilled, nothing of it
 * can trade: the guard lifts at once. Ended with fills, the position it left is awaited: a
 * read may serve the figure from before the fill, or from between two of its fills, for a
 * while (the day's end changes nothing in that), so it lifts once the position shows flat,
 * what the fills left, or a figure that neither could be (the trader has traded since).
 */
function orderOutcome(f: InFlight): 'flat' | 'over' | 'done' | undefined {
  const w = f.word;
  if (w?.replaced) return replacedOutcome(f);
  if (!w?.over) return undefined;
  if (!(w.filled > 0)) return w.fillsMayBeMissing ? fillsUnfound(f) : 'over';
  if (!reported(f.adapter, f.contract)) return undefined;
  const qty = positionQty(f.adapter, f.contract);
  if (qty === undefined) return undefined;
  if (qty === 0) return 'flat';
  const left = f.qty - Math.sign(f.qty) * w.filled;
  if (qty === left) return 'over';
  const midFill =
    Math.sign(qty) === Math.sign(f.qty) && Math.abs(qty) > Math.abs(left) && Math.abs(qty) < Math.abs(f.qty);
  return f.before.includes(qty) || midFill ? undefined : 'over';
}

/**
 * A close over whose fills were looked up after the broker stopped listing it, none found:
 * it may have filled all the same, and a read may still serve the figure from before. It
 * settles as the broker's positions tell it: flat, or a figure other than those shown before
 * (the guard lifts, a watch stays), or the end of the trading day it was sent on.
 */
function fillsUnfound(f: InFlight): 'flat' | 'done' | undefined {
  if (!reported(f.adapter, f.contract)) return undefined;
  const qty = positionQty(f.adapter, f.contract);
  if (qty === undefined) return undefined;
  if (qty === 0) return 'flat';
  if (!f.before.includes(qty) || tradingDay(Date.now()) > tradingDay(f.at)) return 'done';
  return undefined;
}

/**
 * A close the broker replaced by another order: what the replacement fills shows only in the
 * position. It settles at flat (the exits go), or at the end of the trading day it was sent
 * on, which no day order outlives (a watch stays).
 */
function replacedOutcome(f: InFlight): 'flat' | 'done' | undefined {
  if (reported(f.adapter, f.contract) && positionQty(f.adapter, f.contract) === 0) return 'flat';
  return tradingDay(Date.now()) > tradingDay(f.at) ? 'done' : undefined;
}

/** Adds the figure shown now to those that say nothing of the flatten. */
function shownNow(f: InFlight): void {
  if (!reported(f.adapter, f.contract)) return;
  const qty = positionQty(f.adapter, f.contract);
  if (qty !== undefined && qty !== 0 && !f.before.includes(qty)) f.before.push(qty);
}

/** Ends the guard: at flat the exits go; without flat a watch stays unless nothing was placed. */
function release(key: string, f: InFlight, how: 'flat' | 'done' | 'gone' | 'over'): void {
  if (flattening.get(key) !== f) return;
  if (f.timer !== null) clearTimeout(f.timer);
  f.timer = null;
  f.following = false;
  f.seeking = false;
  // A mirrored guard lifts here alone: its exits are its window's, and so is its record.
  // Lifted by the broker's word about its close order, which every window hears alike, the
  // record is left as a watch: no window holds Flatten for it any more, and the window whose
  // record it is still cancels the exits at flat. A close
  // read as over short of flat leaves a watch too: what a read said it filled may fall short
  // of what it did (a broker's fills list can lag or drop off), and at flat its exits must go.
  // A refusal placed nothing, and leaves none but the watch the press took over.
  const own = !mirrored(f);
  const settled = !own && f.order !== undefined && f.guard;
  const readOver = f.guard && f.word?.over === true && how === 'over';
  if (own && readOver) tellOrderOver(f);
  // Another window's record is stored again only while that window has not removed it.
  if (how === 'done' || readOver || (how === 'over' && f.watched)) {
    f.guard = false;
    if (own) keep(f);
    else if (settled) rewrite(f);
    return;
  }
  flattening.delete(key);
  if (own) forget(f);
  else if (settled) {
    f.guard = false;
    rewrite(f);
  }
  if (how === 'flat' && own) void cancelExits(f);
}

/** The close order ended short of flat: what it did, and that Flatten is back. */
function tellOrderOver(f: InFlight): void {
  const filled = f.word?.filled ?? 0;
  const where = f.contract === f.symbol ? f.symbol : `${f.symbol} (${f.contract})`;
  notify(
    filled > 0 ? 'Flatten part filled' : 'Flatten ended unfilled',
    filled > 0
      ? `${where}: the close order ${f.order} ended at ${f.adapter.label} with ${filled} of ${Math.abs(f.qty)} filled; the rest of the position is still open. Flatten is available again.`
      : `${where}: the close order ${f.order} ended at ${f.adapter.label} without a fill (cancelled, rejected or expired); the position is still open. Flatten is available again.`,
  );
}

/**
 * Reads the close order by its id, at once and then every poll's time, until its word
 * settles the guard. A read that fails tells nothing: the next one may (reads failing for a
 * minute while the contract reads flat are told, with the exits they leave). Once the order
 * is over the position is read too, which may settle it.
 */
function followOrder(key: string, f: InFlight): void {
  const read = f.adapter.readOrder?.bind(f.adapter);
  const id = f.order;
  if (id === undefined || !read || f.following || !f.guard) return;
  f.following = true;
  const look = () => {
    f.timer = null;
    void read(id)
      .then(
        (w) => {
          if (flattening.get(key) !== f) return;
          f.word = w;
          f.readsFailing = undefined;
          if (w.over || w.replaced) return f.adapter.refresh().catch(() => {});
        },
        (e: unknown) => {
          // A read that fails tells nothing of the order; for long, the trader is told what
          // that leaves working.
          if (flattening.get(key) !== f) return;
          f.readsFailing = {
            since: f.readsFailing?.since ?? Date.now(),
            why: errorText(e),
            told: f.readsFailing?.told,
          };
        },
      )
      .then(() => {
        if (flattening.get(key) !== f || !f.guard || !f.following) return;
        tellReadsFailing(f);
        const how = outcome(f);
        if (how) release(key, f, how);
        else f.timer = setTimeout(look, POLL_MS);
      });
  };
  look();
}

/**
 * Looks up a close whose answer named no order, at once and then every poll's time, until
 * the broker's word finds it (it is then followed by its id) or the guard settles without
 * it (flat, or the day's end). Not found, or a look-up that fails, holds the guard.
 */
function seekOrder(key: string, f: InFlight): void {
  const find = f.adapter.findClose?.bind(f.adapter);
  const side = exitSide(f.qty);
  if (!find || !side || f.seeking || f.order !== undefined || !f.guard || mirrored(f)) return;
  f.seeking = true;
  const look = () => {
    f.timer = null;
    void find({ contract: f.contract, side, at: f.at, clientId: f.clientId ?? '' })
      .then(
        (id) => {
          if (flattening.get(key) !== f || id === undefined) return;
          f.order = id;
          keep(f);
        },
        // A look-up that fails finds nothing: the next one may.
        () => {},
      )
      .then(() => (f.order === undefined ? f.adapter.refresh().catch(() => {}) : undefined))
      .then(() => {
        if (flattening.get(key) !== f || !f.guard || !f.seeking) return;
        if (f.order !== undefined) {
          f.seeking = false;
          followOrder(key, f);
          return;
        }
        const how = outcome(f);
        if (how) release(key, f, how);
        else f.timer = setTimeout(look, POLL_MS);
      });
  };
  look();
}

function releaseReported(): void {
  heal();
  for (const [k, f] of flattening) {
    // A mirrored guard follows its record: gone there, it has played out.
    if (mirrored(f) && !follow(f)) {
      if (f.timer !== null) clearTimeout(f.timer);
      flattening.delete(k);
      continue;
    }
    const how = outcome(f);
    if (how) release(k, f, how);
    else if (f.order !== undefined) followOrder(k, f);
    else if (f.lost) seekOrder(k, f);
  }
}

onBrokerChange(releaseReported);

/**
 * Stores again each guard of this window that the stored list lost (removed, or damaged and
 * read back without it), so that other windows keep holding Flatten.
 */
let healing = false;
function heal(): void {
  // Storing one tells of the change again: that call, or one made while storage refuses, is no new loss.
  if (healing) return;
  healing = true;
  try {
    for (const f of flattening.values()) if (f.guard && !mirrored(f) && !stored(f)) keep(f);
  } finally {
    healing = false;
  }
}

onGuardsChanged(heal);

/** Why a press sends nothing while the stored guards cannot be kept or read whole. */
function guardTrouble(symbol: string, a: BrokerAdapter, fault: GuardFault | 'full'): void {
  const why =
    fault === 'full'
      ? 'the guard that holds Flatten in every window of the program could not be stored (the storage is full or refuses writes)'
      : fault === 'damaged'
        ? 'the stored flatten guards were found damaged (the text is copied aside), so a flatten sent from another window may be missing from them'
        : 'the stored flatten guards were removed, so a flatten sent from another window may be missing from them';
  const next =
    fault === 'full'
      ? `Make room in the program's storage (clear old chart caches) and press again, or close the position at ${a.label} itself.`
      : `Look at your working orders and fills at ${a.label}; press Flatten again once you have.`;
  notify('Flatten not sent', `${symbol}: nothing is sent: ${why}. ${next}`);
}

/**
 * When Flatten comes back on a broker read by polling whose close named no order (its answer
 * lost): once the position moves with no close working, or at the end of the trading day.
 */
function comesBack(a: BrokerAdapter, f: InFlight): string {
  if (f.lost)
    return ` Flatten comes back once the close is found at ${a.label} and has ended, once ${a.label} shows the position flat, or when the trading day ends at 17:00 Chicago time. Orders from the ticket still go out.`;
  if (!a.refreshesAfterCommand || a.keepsPosition) return '';
  return ` Flatten comes back once ${a.label} shows the position changed with no close working, or when the trading day ends at 17:00 Chicago time. Orders from the ticket still go out.`;
}

/** Why Flatten is held by a close order the broker named, and when it comes back. */
function heldByOrder(symbol: string, a: BrokerAdapter, f: InFlight): string {
  const w = f.word;
  const ticket = 'Orders from the ticket still go out.';
  const failing = f.readsFailing;
  if (failing)
    return `${symbol}: the close order ${f.order} could not be read at ${a.label} since ${clockTime(failing.since)} (${failing.why}), so what it filled is not known and nothing more is sent. Flatten comes back once a read of it answers; if that lasts, look for it among your orders and fills at ${a.label}. ${ticket}`;
  if (w?.replaced)
    return `${symbol}: the close order ${f.order} was replaced by another order at ${a.label}, so nothing more is sent. Flatten comes back once ${a.label} shows the position flat, or when the trading day ends at 17:00 Chicago time. ${ticket}`;
  if (w?.over && w.fillsMayBeMissing && !(w.filled > 0))
    return `${symbol}: the close order ${f.order} has ended at ${a.label}, but no fill of it has been found yet, so nothing more is sent. Flatten comes back once ${a.label} shows the position changed, or when the trading day ends at 17:00 Chicago time. ${ticket}`;
  if (w?.over)
    return `${symbol}: the close order ${f.order} has filled ${w.filled}, but ${a.label} still reports the position from before it, so nothing more is sent. Flatten comes back once ${a.label} reports the position as it stands. ${ticket}`;
  const part = w && w.filled > 0 ? ` (${w.filled} of ${Math.abs(f.qty)} filled)` : '';
  return `${symbol}: the close order ${f.order} is still working at ${a.label}${part}, so nothing more is sent. Flatten comes back as soon as ${a.label} reports it filled, cancelled or rejected. ${ticket}`;
}

/** A time of day as the trader's clock shows it. */
function clockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

/** How long reads of a close order may fail before the trader is told what stays working. */
const READS_FAILING_MS = 60_000;

/**
 * Every read of the close order has failed for a while and the contract reads flat: its
 * exits stay working, since only the order's word may cancel them (a flat figure may be
 * another's). The trader is told once which, and why.
 */
function tellReadsFailing(f: InFlight): void {
  const failing = f.readsFailing;
  // The window that sent the close tells it; another only mirrors it.
  if (!failing || failing.told || mirrored(f) || Date.now() - failing.since < READS_FAILING_MS) return;
  if (!reported(f.adapter, f.contract) || positionQty(f.adapter, f.contract) !== 0) return;
  const exits = exitOrders(pendingOf(f.adapter, f.contract), f.qty);
  if (exits.length === 0) return;
  failing.told = true;
  const where = f.contract === f.symbol ? f.symbol : `${f.symbol} (${f.contract})`;
  const named = exits.map((o) => `the ${o.side} ${o.kind} ${o.qty} @ ${o.price}`).join(', ');
  notify(
    'Exits still working',
    `${where}: ${f.adapter.label} shows the position flat, but the close order ${f.order} could not be read since ${clockTime(failing.since)} (${failing.why}), so ${named} ${exits.length === 1 ? 'is' : 'are'} left working: ${exits.length === 1 ? 'it' : 'they'} could open a new position. Cancel ${exits.length === 1 ? 'it' : 'them'} at ${f.adapter.label} if the close has filled; otherwise ${exits.length === 1 ? 'it goes' : 'they go'} once a read of the order tells it filled.`,
  );
}

/**
 * Once a flatten has taken the contract to flat, every order of it on the exit side would open
 * a position the other way: each is cancelled, whatever its size, never before (the position
 * is never unprotected while open). Entries on the other side stay. A cancel that fails is
 * told by name.
 */
async function cancelExits(f: InFlight): Promise<void> {
  const exits = exitOrders(pendingOf(f.adapter, f.contract), f.qty);
  const where = f.contract === f.symbol ? f.symbol : `${f.symbol} (${f.contract})`;
  const failed: WorkingOrder[] = [];
  await Promise.all(
    exits.map(async (o) => {
      const ok = await f.adapter.cancel(o.id).catch(() => false);
      if (!ok) failed.push(o);
    }),
  );
  if (failed.length === 0) return;
  // A cancel refused for an order already gone (another window cancelled it, or it ended)
  // leaves nothing working: a broker read on demand tells, read again in full, which still
  // work. Any other tells each failure.
  let still: Set<string> | undefined;
  const before = f.adapter.refreshesAfterCommand ? readsOf(f.adapter) : undefined;
  if (before !== undefined) {
    await f.adapter.refresh().catch(() => {});
    if (readsOf(f.adapter) !== before) still = new Set(pendingOf(f.adapter, f.contract).map((o) => o.id));
  }
  for (const o of failed)
    if (!still || still.has(o.id))
      notify(
        'Exit still working',
        `${where}: the ${o.side} ${o.kind} ${o.qty} @ ${o.price} that protected the flattened position could not be cancelled at ${f.adapter.label}; it could open a new position. Cancel it there.`,
      );
}

/** How many full reads of the broker the adapter has made, when it counts them. */
function readsOf(a: BrokerAdapter): number | undefined {
  try {
    return a.reads?.();
  } catch {
    return undefined;
  }
}

/**
 * A broker whose view is read on demand is read once more, a poll's time after the answer;
 * a read that failed shows nothing new, so it is tried again a poll's time later.
 */
function lookAgain(key: string, f: InFlight): void {
  if (!f.adapter.refreshesAfterCommand || f.adapter.keepsPosition) return;
  f.timer = setTimeout(() => {
    f.timer = null;
    const before = readsOf(f.adapter);
    void f.adapter
      .refresh()
      .catch(() => {})
      .then(() => {
        if (flattening.get(key) !== f || !f.guard) return;
        if (before !== undefined && readsOf(f.adapter) === before) {
          lookAgain(key, f);
          return;
        }
        const how = outcome(f);
        if (how) release(key, f, how);
      });
  }, POLL_MS);
}

/** A press of Flatten on the symbol with a brokerage as the destination. */
export function flattenAt(a: BrokerAdapter, symbol: string): void {
  const contract = contractOf(a, symbol);
  const key = flatKey(a, contract);
  // Another window's flatten holds this one too: the stored guards are read before judging.
  syncGuards(a, contract);
  const held = flattening.get(key);
  // A flatten sent elsewhere is judged by what this window has heard since: the figure it
  // shows may be from before its fill, and its answer may be overdue.
  if (held?.foreign && held.guard) {
    shownNow(held);
    const how = outcome(held);
    if (how) release(key, held, how);
  }
  if (held?.guard && flattening.get(key) === held) {
    // A close order the broker named holds until its own word; one whose fate is open says
    // why, and where to look: in the adapter's words when it knows them.
    const why = unsettledExit(a, contract, held.qty);
    if (held.order !== undefined) {
      notify('Flatten already sent', heldByOrder(symbol, a, held));
      followOrder(key, held);
    } else if (why) notify('Flatten already sent', `${symbol}: ${why}`);
    else if (held.unknown && fateOpen(a, contract))
      notify(
        'Flatten already sent',
        a.fateOpenText?.(symbol) ??
          `${symbol}: whether the earlier flatten was placed is not known yet, so nothing more is sent. Look for it among your working orders and fills at ${a.label} before you flatten again.${comesBack(a, held)}`,
      );
    else if (answeredNow(held))
      notify(
        'Flatten already sent',
        `${symbol}: what became of the earlier flatten is not known yet: ${a.label} has not reported it filled or ended, so nothing more is sent. Look for it among your working orders and fills at ${a.label} before you flatten again.${comesBack(a, held)}`,
      );
    else notify('Flatten already sent', `${symbol}: waiting for ${a.label} to report the position.`);
    return;
  }
  // Whether a flatten was sent from another window is known only from the stored guards:
  // while they cannot be read whole, nothing is sent.
  const fault = guardFault();
  if (fault) {
    guardTrouble(symbol, a, fault);
    return;
  }
  const shown = positionQty(a, contract) ?? 0;
  // A view not read yet shows nothing held: the broker would close a position whose size
  // and exits this window does not know, and the exits would be left working at flat.
  if (shown === 0 && !reported(a, contract)) {
    notify(
      'Flatten not sent',
      `${symbol}: ${a.label} has not reported this position yet, so its size is not known. Try again once it shows.`,
    );
    return;
  }
  // A watch an earlier flatten left stays with the new press: its order may still work, or
  // have taken the contract flat before the view shows its fill, so its exits still go at
  // flat and the record watches again when the press ends without flat.
  const old = flattening.get(key);
  const watch = old && (shown === 0 || Math.sign(shown) === Math.sign(old.qty)) ? old : undefined;
  const qty = shown !== 0 ? shown : (watch?.qty ?? 0);
  const working = workingExit(a, contract, qty);
  if (working > 0) {
    // A flatten order still has to fill: the position less it is all that is left to close.
    // One whose fate is not known yet says why, and where to look.
    const why = unsettledExit(a, contract, qty);
    if (why) notify('Flatten already sent', `${symbol}: ${why}`);
    else
      notify(
        'Flatten already working',
        `${symbol}: a market exit of ${working} is still working at ${a.label}; nothing more is sent.`,
      );
    return;
  }
  if (old?.timer) clearTimeout(old.timer);
  const entry: InFlight = {
    adapter: a,
    id: newPressId(),
    at: Date.now(),
    symbol,
    contract,
    qty,
    before: [qty],
    guard: true,
    answered: false,
    seenWorking: false,
    timer: null,
    watched: watch !== undefined,
    clientId: newClientId(),
  };
  flattening.set(key, entry);
  // Stored before it is sent, so that every window holds it from now on. It takes over the
  // watch this window kept (another window's record stays that window's).
  if (old && !mirrored(old)) forget(old);
  // A guard the storage would not take holds this window alone: nothing is sent.
  if (!keep(entry)) {
    flattening.delete(key);
    if (old) {
      flattening.set(key, old);
      if (!mirrored(old)) keep(old);
    }
    guardTrouble(symbol, a, 'full');
    return;
  }
  let sent: Promise<Sent | Closing>;
  try {
    sent = a.flatten(symbol, entry.clientId);
  } catch (e) {
    flattening.delete(key);
    forget(entry);
    throw e;
  }
  const settle = (answer: Sent | Closing) => {
    if (flattening.get(key) !== entry) return;
    const { fate, order } = typeof answer === 'string' ? { fate: answer, order: undefined } : answer;
    entry.answered = true;
    entry.unknown = fate === 'unknown';
    // The broker named the close order: its own word settles the guard. An answer lost
    // names none, and the position and working orders are all there is to go by.
    if (fate === 'sent' && typeof order === 'string' && order !== '' && a.readOrder) entry.order = order;
    // Taken or open without its order: where the broker can be asked, its word finds it.
    else if ((fate === 'sent' || fate === 'unknown') && a.findClose && a.readOrder) entry.lost = true;
    shownNow(entry);
    keep(entry);
    // Refused: nothing is working. Ended: whatever it filled is in the position. Taken, or
    // its fate open: held until it has played out, which may already have happened while
    // the command was on its way.
    if (fate === 'refused') {
      release(key, entry, 'over');
      return;
    }
    const how = outcome(entry);
    if (fate === 'ended') release(key, entry, how === 'flat' ? 'flat' : 'over');
    else if (how) release(key, entry, how);
    else if (entry.order !== undefined) followOrder(key, entry);
    else if (entry.lost) seekOrder(key, entry);
    else lookAgain(key, entry);
  };
  void sent.then(settle, () => settle('unknown'));
}
