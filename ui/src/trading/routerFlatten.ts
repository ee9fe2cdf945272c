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
import { exitSide, type BrokerAdapter, type Closing, type Sent } from './orders';
import { placing } from './placed';
import { followOrder, lookAgain, release, seekOrder } from './routerFlattenFollow';
import { answeredNow, mirrored, outcome, shownNow } from './routerFlattenOutcome';
import {
  askedOf,
  contractOf,
  fateOpen,
  notReported,
  positionQty,
  reported,
  unsettledExit,
  workingExit,
} from './routerFlattenReads';
import { orderUnshown, readSinceHeard, shownMayPredate, stampHeard } from './routerFlattenHeard';
import { comesBack, guardTrouble, heldByOrder } from './routerFlattenTell';
import {
  flatKey,
  flattening,
  forget,
  guardFault,
  keep,
  newClientId,
  newPressId,
  nextSeq,
  syncGuards,
  type InFlight,
} from './routerWatches';

/** A press of Flatten on the symbol with a brokerage as the destination. */
export function flattenAt(a: BrokerAdapter, symbol: string): void {
  const contract = contractOf(a, symbol);
  const key = flatKey(a, contract);
  // Another window's flatten holds this one too: the stored guards are read before judging.
  syncGuards(a, contract);
  const held = flattening.get(key);
  // A flatten sent elsewhere is judged by what this window has heard since: the figure it
  // shows may be from before its fill, and its answer may be overdue. A figure read after
  // this window saw the press is no such figure: before the close filled it showed what the
  // close was sized on, already known; after, it holds the fills (and any trade since), and
  // taken for one from before them it would hold Flatten for good.
  if (held?.foreign && held.guard) {
    if (shownMayPredate(a, contract)) shownNow(held);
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
    else if (answeredNow(held) && !reported(a, contract))
      // What became of the flatten may have been heard: the position since is what is missing.
      notify(
        'Flatten already sent',
        `${symbol}: ${a.label} has not confirmed the position since the earlier flatten, so nothing more is sent.${askedOf(a, contract)} Flatten comes back once ${a.label} reports the position as it stands. Orders from the ticket still go out.`,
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
      notReported(a, symbol) ??
        `${symbol}: ${a.label} has not reported this position yet, so its size is not known. Try again once it shows.`,
    );
    return;
  }
  // A flatten of the contract pressed or settled, or an order sent on it, since the view shown
  // was read (here or in another window) may have filled: the figure may be from before its
  // fill, and the broker's close would then trade what it no longer holds. Read again first.
  // A market order sent on it shows in a read that moved the figure: until then a read may be
  // one the broker served from before its fill.
  if (!readSinceHeard(a, contract)) {
    void a.refresh().catch(() => {});
    notify(
      'Flatten not sent',
      orderUnshown(a, contract)
        ? `${symbol}: ${a.label} has not shown the market order sent on this position in its positions yet, so the size shown may be from before its fill. The position is being read again; press Flatten again once it shows. Look for the order among your fills at ${a.label} if it does not.`
        : `${symbol}: an order or a flatten of this position was sent or settled since ${a.label} last reported it here, so the size shown may be from before its fills. The position is being read again; press Flatten again once it shows.`,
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
    seq: nextSeq(a, contract),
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
  // A guard the storage would not take holds this window alone: nothing is sent. Nor does a
  // press the other windows cannot hear of: their views may then size another close.
  if (!keep(entry) || !stampHeard(a, contract, 'pressed')) {
    flattening.delete(key);
    forget(entry);
    if (old) {
      flattening.set(key, old);
      if (!mirrored(old)) keep(old);
    }
    guardTrouble(symbol, a, 'full');
    return;
  }
  // A close looked up among the day's orders if its answer is lost is kept as placed, in
  // every window, so that no later look-up takes it for another close.
  const placed = a.findClose && exitSide(qty) ? placing(a.name, contract, exitSide(qty)!, entry.id) : undefined;
  let sent: Promise<Sent | Closing>;
  try {
    sent = a.flatten(symbol, entry.clientId);
  } catch (e) {
    flattening.delete(key);
    forget(entry);
    placed?.(null);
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
    // Refused or ended at once, nothing of it works; named, it is known by its id.
    placed?.(fate === 'refused' || fate === 'ended' ? null : (entry.order ?? undefined));
    shownNow(entry);
    keep(entry);
    // Refused: nothing is working. Ended: whatever it filled is in the position. Taken, or
    // its fate open: held until it has played out, which may already have happened while
    // the command was on its way.
    if (fate === 'refused') {
      release(key, entry, 'over', true);
      return;
    }
    const how = outcome(entry);
    // Ended at once: nothing of it works, and a view read on demand was read after it.
    if (fate === 'ended') release(key, entry, how === 'flat' ? 'flat' : 'over', true);
    else if (how) release(key, entry, how);
    else if (entry.order !== undefined) followOrder(key, entry);
    else if (entry.lost) seekOrder(key, entry);
    else lookAgain(key, entry);
  };
  void sent.then(settle, () => settle('unknown'));
}
