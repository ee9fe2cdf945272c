// The Rithmic tracker at the order session's listings: the figure asked with a listing anchors
// what is heard from then on; where it leaves fills in doubt the account is listed again.

import { placePrior } from './trackerDay';
import { beyond, beyondFills, newest, readings, split, type RootBook, type Settled } from './trackerFigures';

type Side = 'Buys' | 'Sells';
const lower = (side: Side) => (side === 'Buys' ? 'buys' : 'sells');

/** What became of a figure: whether it was taken, and whether the account is to be listed again. */
export interface Verdict {
  taken: boolean;
  ask: boolean;
}

/**
 * A figure with fill totals. Its net position is the broker's word on the position now; its
 * totals only place the fills heard. Its day is never read off its stamp (the plant's may be
 * the time the record last changed, or when it was sent), nor off its value: since the roll,
 * until a figure's totals fall below the day before's, they may be the earlier day's still
 * (the plant not rolled yet) or the new day's, and both readings are kept (`readings`).
 */
export function settle(b: RootBook, s: Settled, asked: boolean): Verdict {
  const last = b.settled;
  // A figure stamped before the roll is that day's word: its totals are that day's and it holds
  // none of the new day's fills. Where no figure here told how that day ended, this one does,
  // as far as the broker has said; were its totals read as the new day's, every figure of the
  // new day would fall below them and be passed over.
  const told = s.stampedOn !== undefined && !last && !b.dayBefore;
  if (told) b.dayBefore = { qty: s.qty, avg: s.avg, buys: s.buys, sells: s.sells, day: s.stampedOn! };
  const d = b.dayBefore;
  const again = repeats(b, s);
  // Totals below the earlier day's: the plant has rolled, and the figure is the new day's.
  const below = d !== undefined && (s.buys < d.buys || s.sells < d.sells);
  // One stamped before the roll below how that day ended is older than what is known.
  if (below && s.stampedEarlier) return passedOver(b, asked, false);
  const rolled = below;
  // A day's fill totals only grow: a figure of the day whose totals are below the last
  // figure's was taken before it, and the figure asked with a listing, which anchors what is
  // heard from then on, must hold every fill of the day heard by the listing's end. The PnL
  // plant is a connection of its own, its figures made from the fills after the order plant
  // has told them, so one may trail fills already heard. Such a figure is older than what is
  // known: not taken; asked with a listing, the account is asked again. (Any other figure
  // that trails the fills heard shows them beyond its totals.) Since the roll a fall below
  // the last figure is the plant's own roll.
  const was = last?.carried ?? last;
  const restarted = !rolled && was !== undefined && (s.buys < was.buys || s.sells < was.sells);
  const m = asked && b.awaiting === 1 ? b.mark : undefined;
  const older = (m !== undefined && !restarted && (s.buys < m.dayBuys || s.sells < m.daySells)) || restarted;
  if (older) {
    // Passed over, it tells nothing of how that day ended.
    if (told) b.dayBefore = undefined;
    return passedOver(b, asked, false);
  }
  if (rolled) b.dayBefore = undefined;
  // Where one reading alone fits, the figure is kept as that reading: the anchor, the next
  // listing's mark and the fills placed against it count in the day's totals it holds, never
  // in the earlier day's it may still carry, so a fill of the new day is never shown on top.
  const one = readings(b, s);
  if (one.length === 1 && one[0] !== s)
    s = { qty: s.qty, avg: s.avg, buys: one[0].buys, sells: one[0].sells, carried: { buys: s.buys, sells: s.sells } };
  b.passed = 0;
  b.guessedStart = false;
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
    // The figure asked with the listing holds the fills heard as they came by its end, and
    // may hold as many of those heard later as its totals moved by since the figure then,
    // with what that figure may have held ahead of them.
    const doubt = (side: Side) => Math.max(0, s[lower(side)] - (m.figure?.[lower(side)] ?? 0)) + m[`ahead${side}`];
    // Repeating a figure that held every fill heard, it holds those heard since the listing's end
    // too: counted from now, no more is in doubt than that figure may have held ahead of them.
    const since = (side: Side) => (again ? b[`live${side}`] - m[`live${side}`] : 0);
    const left = (side: Side) =>
      again ? Math.min(again[`ahead${side}`], Math.max(0, doubt(side) - since(side))) : doubt(side);
    b.anchor = {
      buys: s.buys,
      sells: s.sells,
      liveBuys: m.liveBuys + since('Buys'),
      liveSells: m.liveSells + since('Sells'),
      doubtBuys: left('Buys'),
      doubtSells: left('Sells'),
      toldBuys: 0,
      toldSells: 0,
      ...(!s.carried && { sent: true }),
    };
    b.fills = b.fills.filter((f) => !f.prior);
    b.priorSince = false;
    b.listened = !b.dropped;
    b.mark = undefined;
    if (!b.dropped) b.gap = false;
    // A doubt carried over from the last figure is not asked about again: its fills are still to be told.
    anchored = b.anchor.doubtBuys + b.anchor.doubtSells > m.aheadBuys + m.aheadSells;
  }
  // Where the two readings of its day show two positions, the broker is asked again (a fresh
  // listing, and the figure asked after it), though not without end.
  const unsure = split(b, s);
  b.unsureAsks = unsure ? (b.unsureAsks ?? 0) + 1 : 0;
  const ask = anchored || (unsure && b.unsureAsks <= ASK_AGAIN);
  // Only the fills beyond this figure can be shown from now on: later figures hold more. Until
  // a listing's figure comes, which those are is counted from it: none is dropped meanwhile.
  if (b.awaiting > 0) return { taken: true, ask };
  // The reading that leaves the most beyond it keeps them all.
  const most = readings(b, s).at(-1)!;
  const { buys, sells } = beyond(b, most);
  b.fills = newest(beyondFills(b), buys, sells);
  return { taken: true, ask };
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
export function onListed(b: RootBook, rest: { buys: number; sells: number }): void {
  // A figure still awaited from an earlier listing may never come (the plant drops asks while
  // silent): the figure asked with this one, or a later one, is the one awaited.
  b.awaiting = 1;
  b.dropped = false;
  const s = b.settled;
  const a = b.anchor;
  b.mark = {
    liveBuys: b.liveBuys,
    liveSells: b.liveSells,
    dayBuys: b.dayBuys,
    daySells: b.daySells,
    ...(s && { figure: { buys: s.buys, sells: s.sells } }),
    aheadBuys: ahead(b, 'Buys', rest.buys),
    aheadSells: ahead(b, 'Sells', rest.sells),
  };
  if (!a && s) {
    // The last figure holds every fill heard but those shown beyond it: a fill heard as it
    // came that the figure did not hold stays beyond it until the listing's own figure comes
    // (a silent plant may never send it).
    const over = beyond(b, s, false, false);
    const missed = (sign: 1 | -1) =>
      newest(b.fills, over.buys, over.sells)
        .filter((f) => !f.prior && f.sign === sign)
        .reduce((n, f) => n + f.qty, 0);
    b.anchor = {
      buys: s.buys,
      sells: s.sells,
      liveBuys: b.liveBuys - missed(1),
      liveSells: b.liveSells - missed(-1),
      doubtBuys: 0,
      doubtSells: 0,
      toldBuys: 0,
      toldSells: 0,
    };
  }
}

/**
 * What the last figure may hold that was not heard by now, and will be: no more than its
 * totals moved by since the anchor with what the anchor left in doubt, less what was heard
 * since it (without an anchor, its totals); nor than its totals beyond all the units heard;
 * nor than the working orders still have to fill (`rest`: an ended order's fills are never told).
 */
function ahead(b: RootBook, side: Side, rest: number): number {
  const s = b.settled;
  const a = b.anchor;
  if (!s) return 0;
  const total = s[lower(side)];
  const sinceAnchor = a
    ? total - a[lower(side)] + a[`doubt${side}`] - (b[`live${side}`] - a[`live${side}`] + a[`told${side}`])
    : total;
  return Math.min(rest, Math.max(0, sinceAnchor), unheard(b, side, false));
}

/**
 * The units of the last figure's totals beyond those heard of its day. Fills told filled before
 * their order was heard of count as heard only where they are known to be of the day: those
 * given to it as its totals had room may be an earlier day's.
 */
function unheard(b: RootBook, side: Side, room = true): number {
  const total = b.settled?.[lower(side)] ?? 0;
  return Math.max(0, total - (b[`heard${side}`] - b[`earlier${side}`] - (room ? b[`room${side}`] : 0)));
}

/**
 * The figure just taken left the position confirmed, the order session up throughout since a
 * listing's figure anchored what was heard, and no fill's day a guess: a later figure that
 * repeats it, with no fill heard between, holds what it held. Anything else forgets it. An
 * order placed since may have filled before its report comes: what it may hold ahead of the
 * order stream has no bound from the orders known to be working.
 */
export function confirm(b: RootBook, position: number, sure: boolean): void {
  const s = b.settled;
  if (!s || !sure || !b.listened || b.gap || b.dropped || b.priorSince) {
    b.confirmed = undefined;
    return;
  }
  const sent = s.carried ?? s;
  b.confirmed = {
    buys: sent.buys,
    sells: sent.sells,
    qty: position,
    heardBuys: b.heardBuys,
    heardSells: b.heardSells,
    day: b.day,
    aheadBuys: unheard(b, 'Buys'),
    aheadSells: unheard(b, 'Sells'),
  };
}

/**
 * Whether a figure repeats the last confirmed one: the same totals as sent and the same
 * position, on its trading day, with no fill heard and no drop of the order session since.
 * The plant answers in the order asked, so it is no older than that one: it holds every fill
 * heard, whatever day its totals are read as of, and its position is the broker's word.
 */
function repeats(b: RootBook, s: Settled): RootBook['confirmed'] {
  const c = b.confirmed;
  if (!c || b.gap || b.dropped || c.day !== b.day) return undefined;
  if (b.heardBuys !== c.heardBuys || b.heardSells !== c.heardSells) return undefined;
  return s.buys === c.buys && s.sells === c.sells && s.qty === c.qty ? c : undefined;
}
