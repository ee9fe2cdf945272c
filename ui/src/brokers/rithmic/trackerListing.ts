// The Rithmic tracker at the order session's listings: the figure asked with a listing anchors
// what is heard from then on; where it leaves fills in doubt the account is listed again.

import { endDay, placePrior } from './trackerDay';
import { beyond, beyondFills, newest, type RootBook, type Settled } from './trackerFigures';

/**
 * A figure with fill totals. Totals below the last figure's start a new trading day: the
 * fills heard until then are the earlier day's. Answers whether it anchored the book with
 * fills in doubt.
 */
export function settle(b: RootBook, s: Settled, asked: boolean, afterRoll: boolean): boolean {
  // Just after the roll the PnL session may still repeat the earlier day's last figure: its
  // totals are that day's, so it says nothing of the new day's start or fills. One that is
  // also the new day as heard (its start with exactly the fills heard since) is the new day's,
  // and so is any that comes later in the day.
  const d = afterRoll ? b.dayBefore : undefined;
  const start = b.settled;
  const asHeard =
    start !== undefined &&
    s.buys === b.heardBuys - b.earlierBuys &&
    s.sells === b.heardSells - b.earlierSells &&
    s.qty === start.qty + s.buys - s.sells;
  // The plant's own average is compared only where the end is a figure it sent.
  const same = d && s.qty === d.qty && s.buys === d.buys && s.sells === d.sells && (!d.told || s.avg === d.avg);
  if (same && !asHeard) return false;
  b.dayBefore = undefined;
  const last = b.settled;
  if (last && (s.buys < last.buys || s.sells < last.sells)) endDay(b);
  b.settled = s;
  placePrior(b, s);
  let anchored = false;
  // The positions asked with the listing, taken after it: they hold every fill of the day up to
  // its end, none heard as they came after it that landed after they were taken, and any of
  // those that landed before, whichever stream told first. Those can only be what the totals
  // moved by since the last figure before the listing's end (all of them where there was
  // none); when that leaves any in doubt the account is listed again, for a calmer moment.
  if (b.awaiting > 0 && asked) b.awaiting -= 1;
  if (b.mark && b.awaiting === 0 && asked) {
    const m = b.mark;
    const doubt = (now: number, before: number | undefined) => Math.max(0, now - (before ?? 0));
    b.anchor = {
      buys: s.buys,
      sells: s.sells,
      liveBuys: m.liveBuys,
      liveSells: m.liveSells,
      doubtBuys: doubt(s.buys, m.figure?.buys),
      doubtSells: doubt(s.sells, m.figure?.sells),
      toldBuys: 0,
      toldSells: 0,
    };
    b.fills = b.fills.filter((f) => !f.prior);
    b.mark = undefined;
    b.gap = false;
    anchored = b.anchor.doubtBuys + b.anchor.doubtSells > 0;
  }
  // Only the fills beyond this figure can be shown from now on: later figures hold more. Until
  // a listing's figure comes, which those are is counted from it: none is dropped meanwhile.
  if (b.awaiting > 0) return anchored;
  const { buys, sells } = beyond(b, s);
  b.fills = newest(beyondFills(b), buys, sells);
  return anchored;
}

/**
 * The order session has listed the working orders: every fill of the day it has not told by
 * now (an order that ended before the listing) it never will. The figure taken with the
 * listing anchors what is heard from then on. Until it comes, the anchor of an earlier
 * listing stands, or where there is none the last figure, taken to hold every fill heard.
 */
export function onListed(b: RootBook): void {
  b.awaiting += 1;
  const s = b.settled;
  b.mark = { liveBuys: b.liveBuys, liveSells: b.liveSells, ...(s && { figure: { buys: s.buys, sells: s.sells } }) };
  if (!b.anchor && s)
    b.anchor = {
      buys: s.buys,
      sells: s.sells,
      liveBuys: b.liveBuys,
      liveSells: b.liveSells,
      doubtBuys: 0,
      doubtSells: 0,
      toldBuys: 0,
      toldSells: 0,
    };
}
