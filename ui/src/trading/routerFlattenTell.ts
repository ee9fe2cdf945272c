// What the trader is told of a flatten held, ended short of flat, or left unread.

import { notify } from '../alerts/notify';
import { exitOrders, type BrokerAdapter } from './orders';
import { dateOfDay } from '../kit/days';
import { lastDay, mirrored, tradingDay } from './routerFlattenOutcome';
import { pendingOf, positionQty, reported } from './routerFlattenReads';
import type { GuardFault, InFlight } from './routerWatches';

/** The close order ended short of flat: what it did, and that Flatten is back. */
export function tellOrderOver(f: InFlight): void {
  const filled = f.word?.filled ?? 0;
  const where = f.contract === f.symbol ? f.symbol : `${f.symbol} (${f.contract})`;
  notify(
    filled > 0 ? 'Flatten part filled' : 'Flatten ended unfilled',
    filled > 0
      ? `${where}: the close order ${f.order} ended at ${f.adapter.label} with ${filled} of ${Math.abs(f.qty)} filled; the rest of the position is still open. Flatten is available again.`
      : `${where}: the close order ${f.order} ended at ${f.adapter.label} without a fill (cancelled, rejected or expired); the position is still open. Flatten is available again.`,
  );
}

/** Why a press sends nothing while the stored guards cannot be kept or read whole. */
export function guardTrouble(symbol: string, a: BrokerAdapter, fault: GuardFault | 'full'): void {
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
export function comesBack(a: BrokerAdapter, f: InFlight): string {
  if (f.lost)
    return `${lookedUp(a, f)} Flatten comes back once the close is found at ${a.label} and has ended, once ${a.label} shows the position flat, or ${dayEnds(f)}. Orders from the ticket still go out.`;
  if (!a.refreshesAfterCommand || a.keepsPosition) return '';
  return ` Flatten comes back once ${a.label} shows the position changed with no close working, or ${dayEnds(f)}. Orders from the ticket still go out.`;
}

/**
 * When the trading day the close may work on ends: today's at 17:00 Chicago time, or a later
 * one (a close sent after the session's close works in the next).
 */
function dayEnds(f: InFlight): string {
  const day = lastDay(f);
  if (day <= tradingDay(Date.now())) return 'when the trading day ends at 17:00 Chicago time';
  const date = dateOfDay(day).toLocaleDateString('en-US', {
    timeZone: 'UTC',
    weekday: 'short',
    month: 'short',
    day: 'numeric',
  });
  return `when the trading day it may work on ends at 17:00 Chicago time on ${date}`;
}

/** What the look-ups of a lost close have found at the broker so far, when any has answered. */
function lookedUp(a: BrokerAdapter, f: InFlight): string {
  if (f.among === undefined) return '';
  if (f.among === 0) return ` ${a.label} lists no order that can be the close yet.`;
  return ` ${a.label} lists orders that could be the close beside others of the same side placed about then (${f.among} in all), and which is the close cannot be told, so none is taken for it.`;
}

/**
 * A lost close never found has lifted its guard at the end of the trading day it could
 * work on: the trader is told that Flatten is back, and what to look at first.
 */
export function tellNeverFound(f: InFlight): void {
  const where = f.contract === f.symbol ? f.symbol : `${f.symbol} (${f.contract})`;
  notify(
    'Flatten available again',
    `${where}: the close sent at ${clockTime(f.at)} was never found among the orders at ${f.adapter.label}, and the trading day it could work on has ended, so Flatten is available again. Look at your orders and fills at ${f.adapter.label}: if it did fill, the position shown may already be flat.`,
  );
}

/** Why Flatten is held by a close order the broker named, and when it comes back. */
export function heldByOrder(symbol: string, a: BrokerAdapter, f: InFlight): string {
  const w = f.word;
  const ticket = 'Orders from the ticket still go out.';
  const failing = f.readsFailing;
  if (failing)
    return `${symbol}: the close order ${f.order} could not be read at ${a.label} since ${clockTime(failing.since)} (${failing.why}), so what it filled is not known and nothing more is sent. Flatten comes back once a read of it answers; if that lasts, look for it among your orders and fills at ${a.label}. ${ticket}`;
  if (w?.replaced)
    return `${symbol}: the close order ${f.order} was replaced by another order at ${a.label}, so nothing more is sent. Flatten comes back once ${a.label} shows the position flat, or ${dayEnds(f)}. ${ticket}`;
  if (w?.over && w.fillsMayBeMissing && !(w.filled > 0))
    return `${symbol}: the close order ${f.order} has ended at ${a.label}, but no fill of it has been found yet, so nothing more is sent. Flatten comes back once ${a.label} shows the position changed, or ${dayEnds(f)}. ${ticket}`;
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
export function tellReadsFailing(f: InFlight): void {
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
