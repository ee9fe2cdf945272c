// The Rithmic tracker at the order session's listings: the figure asked with a listing anchors
// what is heard from then on; where it leaves fills in doubt the account is listed again.

import { endDay, placePrior } from './trackerDay';
import { beyond, beyondFills, newest, type RootBook, type Settled } from './trackerFigures';

/** What became of a figure: whether it was taken, and whether the account is to be listed again. */
export interface Verdict {
  taken: boolean;
  ask: boolean;
}

/**
 * A figure with fill totals. Its day is told by its own time; an undated one by its totals
 * starting over (below the last figure's: the fills heard until then are the earlier day's).
 * Never by its value: a new day's figure may be the same as the day before's end.
 */
export function settle(
  b: RootBook,
  s: Settled,
  asked: boolean,
  itsDay: number | undefined,
  afterRoll: boolean,
): Verdict {
  const dated = itsDay === undefined ? 'undated' : itsDay < b.day! ? 'earlier' : 'today';
  if (dated === 'earlier') return earlierDay(b, s, asked, itsDay!);
  const last = b.settled;
  const restarted = last !== undefined && (s.buys < last.buys || s.sells < last.sells);
  // Just after the roll an undated figure whose totals have not started over may be the
  // earlier day's last, which says nothing of the new day: it is not taken. Once the day's
  // own figure has come (or the plant's totals started over) that question is closed.
  if (dated === 'undated' && afterRoll && b.dayBefore && !restarted && s.buys + s.sells > 0)
    return { taken: false, ask: false };
  // A day's fill totals only grow: a figure of the day whose totals are below the last
  // figure's was taken before it, and the figure asked with a listing, which anchors what is
  // heard from then on, must hold every fill of the day heard by the listing's end. The PnL
  // plant is a connection of its own, its figures made from the fills after the order plant
  // has told them, so one may trail fills already heard. Such a figure is older than what is
  // known: not taken; asked with a listing, the account is asked again. (Any other figure
  // that trails the fills heard shows them beyond its totals.)
  const m = asked && b.awaiting === 1 ? b.mark : undefined;
  const older =
    (m !== undefined && !restarted && (s.buys < m.dayBuys || s.sells < m.daySells)) || (dated === 'today' && restarted);
  if (older) return passedOver(b, asked, false);
  b.dayBefore = undefined;
  b.passed = 0;
  if (dated === 'undated' && restarted) endDay(b);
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
  if (b.awaiting > 0) return { taken: true, ask: anchored };
  const { buys, sells } = beyond(b, s);
  b.fills = newest(beyondFills(b), buys, sells);
  return { taken: true, ask: anchored };
}

/**
 * A figure dated on an earlier trading day holds none of this day's fills, and that day's up
 * to its own totals. Before this day's first figure it tells how the day began: its position
 * with the earlier day's fills heard beyond its totals, every fill heard since the roll on top.
 * After one, it is older than what is known. Asked with a listing, it anchors nothing: the
 * account is listed again.
 */
function earlierDay(b: RootBook, s: Settled, asked: boolean, itsDay: number): Verdict {
  const d = b.dayBefore;
  const taken = d !== undefined && itsDay >= d.day;
  const { ask } = passedOver(b, asked, taken);
  if (!taken) return { taken, ask };
  // Of a day after the last one heard of, it holds every fill heard until the roll.
  const same = itsDay === d.day;
  const buys = same ? Math.max(0, d.buys - s.buys) : 0;
  const sells = same ? Math.max(0, d.sells - s.sells) : 0;
  const qty = s.qty + buys - sells;
  b.settled = { qty, avg: qty === 0 ? 0 : buys + sells > 0 ? d.avg : s.avg, buys: 0, sells: 0 };
  b.anchor = undefined;
  return { taken, ask };
}

/** How many times in a row a listing's figure may anchor nothing before the account is asked no more. */
export const ASK_AGAIN = 2;

/**
 * A figure that anchors nothing. Asked with a listing, the account is listed again, though
 * not without end: a plant whose figures keep trailing what the order stream told is asked
 * again a few times, then no more, and the position stays in doubt (nothing is sized from
 * it) until a figure is taken that holds what was heard.
 */
function passedOver(b: RootBook, asked: boolean, taken: boolean): Verdict {
  const answered = asked && b.awaiting > 0;
  if (answered) b.awaiting -= 1;
  if (b.awaiting === 0) b.mark = undefined;
  if (answered) b.passed = (b.passed ?? 0) + 1;
  return { taken, ask: answered && b.passed! <= ASK_AGAIN };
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
  b.mark = {
    liveBuys: b.liveBuys,
    liveSells: b.liveSells,
    dayBuys: b.dayBuys,
    daySells: b.daySells,
    ...(s && { figure: { buys: s.buys, sells: s.sells } }),
  };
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
