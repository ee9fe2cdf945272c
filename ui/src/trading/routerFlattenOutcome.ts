// Whether a flatten has played out, judged only by what the broker has said of it since the
// press: its close order's word, a position read, or, for a close never heard of, the end of
// the trading day it may work on.

import { futuresDay } from '../kit/days';
import { ANSWER_MS, type InFlight } from './routerWatches';
import { positionQty, reported, workingExit } from './routerFlattenReads';

/** The trading day a time falls on: days turn at 17:00 Chicago, after every day order has ended. */
export const tradingDay = futuresDay;

/**
 * Whether a close never heard of since it was sent can no longer work: the trading day it
 * may work on has ended. An order sent after a session's close (stocks from 15:00 Chicago,
 * futures in the 16:00 halt) waits for the next session and works in the next day, so the
 * day counted is the one two hours after the press.
 */
export const dayOver = (f: InFlight): boolean => tradingDay(Date.now()) > lastDay(f);
export const lastDay = (f: InFlight): number => tradingDay(f.at + QUEUED_MS);
const QUEUED_MS = 2 * 3_600_000;

/**
 * A flatten taken up from a window still open is mirrored: this window holds its guard and
 * never settles its record. One whose window never answered it (closed or crashed with the
 * answer on its way) is orphaned: every window's to settle, as one taken up when it began.
 */
export const orphaned = (f: InFlight) => f.foreign === true && !f.answered && Date.now() - f.at > ANSWER_MS;
export const mirrored = (f: InFlight) => f.foreign === true && f.restored !== true && !orphaned(f);

/** Whether the flatten's answer has come: here, or for one sent elsewhere, in its record or by now. */
export function answeredNow(f: InFlight): boolean {
  return f.answered || (f.foreign === true && Date.now() - f.at > ANSWER_MS);
}

/**
 * Whether the flatten has played out: "flat", "done" (the guard lifts without flat), "gone"
 * (a watch ends: the position grew or turned), or undefined (hold).
 */
export function outcome(f: InFlight): 'flat' | 'done' | 'gone' | 'over' | undefined {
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
  // what the answer named and has heard its order. Here it holds until that window lifts it,
  // or the trading day its order may work on has ended (that window may be gone): never the
  // day it was sent on, since an order sent in the halt works on in the next one.
  if (mirrored(f)) return dayOver(f) ? 'done' : undefined;
  // A close looked up at the broker and not found yet may be working or have part filled:
  // a moved figure says nothing of it, and "not found" may only mean not listed yet.
  if (f.lost) return dayOver(f) ? 'done' : undefined;
  // A figure shown before the flatten could show its fill never settles it: a read may serve
  // such a figure for a while after the order filled, and an order queued or filled since
  // says nothing in it. Its order does: its fill moved the figure with no flatten order left
  // working; a stream that told of it working has told of its end; a broker that keeps its
  // own position shows its flatten order working for as long as its fate is open (read in
  // the adapter's own refresh, so answered with none working it has played out); a stream
  // that tells orders and positions as they happen (not read on demand) has told a window
  // begun after the press, or one whose sender went with the answer on its way, of every
  // order working, and none is the flatten's; or the trading day it may work on has ended,
  // which no day order outlives.
  if (!f.before.includes(qty) || f.adapter.keepsPosition) return 'done';
  if ((f.seenWorking || f.restored || orphaned(f)) && !f.adapter.refreshesAfterCommand) return 'done';
  if (dayOver(f)) return 'done';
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
  if (!f.before.includes(qty) || dayOver(f)) return 'done';
  return undefined;
}

/**
 * A close the broker replaced by another order: what the replacement fills shows only in the
 * position. It settles at flat (the exits go), or at the end of the trading day it was sent
 * on, which no day order outlives (a watch stays).
 */
function replacedOutcome(f: InFlight): 'flat' | 'done' | undefined {
  if (reported(f.adapter, f.contract) && positionQty(f.adapter, f.contract) === 0) return 'flat';
  return dayOver(f) ? 'done' : undefined;
}

/** Adds the figure shown now to those that say nothing of the flatten. */
export function shownNow(f: InFlight): void {
  if (!reported(f.adapter, f.contract)) return;
  const qty = positionQty(f.adapter, f.contract);
  if (qty !== undefined && qty !== 0 && !f.before.includes(qty)) f.before.push(qty);
}
