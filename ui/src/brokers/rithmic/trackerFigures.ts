// The Rithmic tracker's figures: one contract's book, the PnL plant's last figure with the
// broker's own day fill totals, and the fills the order stream heard beyond it. What the
// position shown is, given those: the figure plus exactly the fills heard beyond its totals,
// or where the last listing leaves it open whether some fills are in it, the position nearest
// flat it can be.

import type { NetPosition } from '../../trading/orders';

/** A fill the order stream reported, as the units it added. */
export interface HeardFill {
  sign: 1 | -1;
  qty: number;
  price: number;
  /** Filled before the order was first heard of: its day is not known yet. */
  prior?: boolean;
  /** Told as filled before it was heard of, once an anchor stood: it may be beyond the anchor. */
  since?: boolean;
}

/**
 * Where the two streams last stood together: the totals of the figure asked with a listing,
 * and the units heard as they came by the listing's end. A fill heard after the listing may
 * have landed before that figure was taken, so the figure may hold up to `doubt` units of them
 * per side; where it can, the position is shown as if it held none or all of those.
 */
export interface Anchor {
  buys: number;
  sells: number;
  liveBuys: number;
  liveSells: number;
  doubtBuys: number;
  doubtSells: number;
  /** Units a later listing told of, filled since, until that listing's own figure comes. */
  toldBuys: number;
  toldSells: number;
  /**
   * Taken from a figure read as the plant sent it: its own day's, or either day's alike. The
   * plant sends no figure of an earlier day after one of a later day, so a later figure is read
   * alike: what its totals moved by since is the same whichever day they are.
   */
  sent?: boolean;
}

/** At the last listing's end: the units heard as they came by then, and the last figure's totals. */
export interface ListedMark {
  liveBuys: number;
  liveSells: number;
  /** The units known to be of the day by then: the figure asked with the listing holds them. */
  dayBuys: number;
  daySells: number;
  figure?: { buys: number; sells: number };
  /**
   * Units that last figure may hold which were not heard by then (it was ahead of the order
   * stream, or the anchor it stood on left some in doubt): heard later, they may be in the
   * listing's figure too, whatever its totals moved by.
   */
  aheadBuys: number;
  aheadSells: number;
}

/**
 * Where the book stood when the last figure taken left the position confirmed: the totals as
 * the plant sent them, the position shown, the units heard by then, their trading day, and
 * how many units that figure may hold which were not heard by then.
 */
export interface Confirmed {
  buys: number;
  sells: number;
  qty: number;
  heardBuys: number;
  heardSells: number;
  day?: number;
  aheadBuys: number;
  aheadSells: number;
}

/** A PnL figure with the broker's day fill totals per side. */
export interface Settled extends NetPosition {
  buys: number;
  sells: number;
  /** The plant stamped it on the trading day the clock is on, or on an earlier one. */
  stampedToday?: boolean;
  stampedEarlier?: boolean;
  /** The trading day of its stamp, where that is earlier than the clock's. */
  stampedOn?: number;
  /**
   * Kept as its one reading since the roll: the totals it carried, which a later figure's are
   * compared with. Its own are the day's, read no further.
   */
  carried?: { buys: number; sells: number };
}

// One contract's position. The PnL session and the order session are separate connections, so
// either may speak first about the same fill: the PnL figure can still be the one from
// before a fill the tracker has already seen, or already include a fill whose order event
// has not arrived yet. The shown position is the last PnL figure plus the fills it does
// not reflect yet (`pending`); what the PnL figure moved by without a fill the tracker has
// seen (`unseen`) is taken off the fills that arrive later, so no fill counts twice.
export interface RootBook {
  /** The last PnL figure; absent before the first. */
  pnl?: NetPosition;
  /** Signed quantity of seen fills the PnL figure does not reflect yet. */
  pending: number;
  /** Signed quantity the PnL figure moved by ahead of the fills seen. */
  unseen: number;
  /** The part of `unseen` that is the first figure's own, dropped at the next figure. */
  opening: number;
  /** The orders working when the first figure came: only their fills may be in it. */
  openingOrders: Set<string>;
  /** The position shown by that guess: the PnL figure with the pending fills applied. */
  view: NetPosition;
  // The broker's own figures. The last figure holds a known number of the day's fills per
  // side; every fill the order stream heard beyond that number is one the figure does not
  // hold yet, whichever stream spoke first.
  /** The last figure, when it carried its fill totals. */
  settled?: Settled;
  /** Units of buy and sell fills the order stream reported, each fill once. */
  heardBuys: number;
  heardSells: number;
  /** Heard units of an earlier trading day, left out of the day's totals. */
  earlierBuys: number;
  earlierSells: number;
  /** Units filled before their order was first heard of, given to the day as its totals had room. */
  roomBuys: number;
  roomSells: number;
  /** Heard units an order had filled before it was first heard of, not yet given a day. */
  priorBuys: number;
  priorSells: number;
  /** Units heard as they came (an order's fills after it was first heard of), each fill once. */
  liveBuys: number;
  liveSells: number;
  /**
   * Units known to be of the trading day: heard as they came since it began, and those of
   * market orders, which end within the day they are sent on. Its figures hold at least these.
   */
  dayBuys: number;
  daySells: number;
  /**
   * The figure taken with the last listing, and the fills heard as they came by then. The
   * listing names the working orders only, so the day's fills of ended orders are in the
   * figure and never told: from the listing on, the fills beyond a figure are those heard
   * as they came since the anchor less what the figures moved by since it.
   */
  anchor?: Anchor;
  /**
   * How many listings' figures are still to come. The plant answers in the order asked, so
   * the last of them is the one asked with the last listing.
   */
  awaiting: number;
  /** The order session went down since the last anchor. */
  gap?: boolean;
  /**
   * The order session went down since the last listing: the figure asked with that listing
   * still anchors, but what filled while the session was away may never be told, so the gap
   * stays until a listing after the drop has its figure.
   */
  dropped?: boolean;
  /**
   * Since the anchor taken with a listing's own figure, and on past the day's start, the order
   * session has not dropped: whatever the figures' totals moved by since is a fill heard, or
   * one still to be told, never one it will not tell.
   */
  listened?: boolean;
  /**
   * A fill told filled before its order was heard of came since the last anchor or the day's
   * start: the day it is of, and so which fills a figure holds, is a guess until a listing's
   * figure anchors it.
   */
  priorSince?: boolean;
  /** The last figure taken, where it left the position confirmed with the order session up throughout. */
  confirmed?: Confirmed;
  /** Where the book stood at the end of the listing whose figure is awaited. */
  mark?: ListedMark;
  /**
   * Listings in a row whose figure anchored nothing (it trailed the fills heard, or was of an
   * earlier day), since a figure was last taken on its own terms: while any, the position is
   * in doubt.
   */
  passed?: number;
  /** The trading day began while the position was in doubt: it is, until a figure is taken. */
  guessedStart?: boolean;
  /**
   * The lowest and highest positions the day may have begun with, where it began in doubt: the
   * fills of the new day move both, and what is shown is the one nearest flat of those between.
   */
  startSpan?: Span;
  /** The trading day of the last fill or figure, once one has come. */
  day?: number;
  /** The fills heard that the last figure may not hold yet, in the order heard. */
  fills: HeardFill[];
  /**
   * How the earlier day ended (its last figure with the fills heard beyond it, and that day),
   * until a figure's totals fall below it: till then a figure's totals may be that day's
   * still, the plant not rolled yet, and are read both ways.
   */
  dayBefore?: Settled & { day: number };
  /** The highest ask of a listing known made when the last figure was taken. */
  figureAsks?: number;
  /** Figures in a row whose two readings showed two positions. */
  unsureAsks?: number;
  /** The order session logged in again since the last figure taken after a listing. */
  relogin?: boolean;
  /** The login after whose listing the last figure was taken. */
  confirmedLogin?: number;
}

export const FLAT_BOOK = (): RootBook => ({
  awaiting: 0,
  pending: 0,
  unseen: 0,
  opening: 0,
  openingOrders: new Set(),
  view: { qty: 0, avg: 0 },
  heardBuys: 0,
  heardSells: 0,
  earlierBuys: 0,
  earlierSells: 0,
  priorBuys: 0,
  priorSells: 0,
  roomBuys: 0,
  roomSells: 0,
  liveBuys: 0,
  liveSells: 0,
  dayBuys: 0,
  daySells: 0,
  fills: [],
});

/**
 * Units heard beyond the last figure's own totals, per side: with `held`, as if the figure
 * held every fill it may hold (the fewest beyond), else as if it held none of them. Between a
 * first listing and its figure those are the earlier fills of orders first heard that the
 * totals left room for: a figure ahead of the order stream leaves room for a fill still to be
 * told.
 */
export function beyond(
  b: RootBook,
  s: Settled,
  held = false,
  untold = !held && b.awaiting > 0 && !b.listened,
): { buys: number; sells: number } {
  const a = b.anchor;
  // From the order session's drop until the next listing's figure, what the totals moved by
  // may be fills never told (orders that ended meanwhile) as well as those heard. So too
  // before a listing's own figure first anchors what is heard: its totals may hold fills of
  // orders that ended before the listing, so totals matching the fills heard show nothing.
  const gap = !held && (b.gap === true || untold);
  if (a)
    return {
      buys: Math.max(0, b.liveBuys - a.liveBuys + (held ? -a.doubtBuys : a.toldBuys) - (gap ? 0 : s.buys - a.buys)),
      sells: Math.max(
        0,
        b.liveSells - a.liveSells + (held ? -a.doubtSells : a.toldSells) - (gap ? 0 : s.sells - a.sells),
      ),
    };
  const room = held && b.awaiting > 0;
  return {
    buys: Math.max(0, b.heardBuys - b.earlierBuys - (room ? b.roomBuys : 0) - (untold ? 0 : s.buys)),
    sells: Math.max(0, b.heardSells - b.earlierSells - (room ? b.roomSells : 0) - (untold ? 0 : s.sells)),
  };
}

/** The fills that may stand beyond a figure: since an anchor, only those heard or told after it. */
export const beyondFills = (b: RootBook): HeardFill[] =>
  b.anchor ? b.fills.filter((f) => !f.prior || f.since) : b.fills;

/** The newest `buys` and `sells` units of the heard fills, oldest first. */
export function newest(fills: readonly HeardFill[], buys: number, sells: number): HeardFill[] {
  const out: HeardFill[] = [];
  const left = { 1: buys, [-1]: sells } as Record<1 | -1, number>;
  for (let i = fills.length - 1; i >= 0 && left[1] + left[-1] > 0; i--) {
    const f = fills[i];
    const take = Math.min(f.qty, left[f.sign]);
    if (take === 0) continue;
    left[f.sign] -= take;
    out.push({ ...f, qty: take });
  }
  return out.reverse();
}

/**
 * The readings of a figure's totals: its own day's, and since the roll, while they may still
 * be the earlier day's (not below how it ended), those less the earlier day's, which leave
 * more of the fills heard beyond it. Without an anchor the two may place the fills heard
 * since the roll apart; an anchor taken since holds both alike.
 */
export function readings(b: RootBook, s: Settled): Settled[] {
  const d = b.dayBefore;
  if (!d || s.carried || b.anchor?.sent || d.buys + d.sells === 0 || s.buys < d.buys || s.sells < d.sells) return [s];
  const old = { ...s, buys: s.buys - d.buys, sells: s.sells - d.sells };
  // A figure's position is the day's start moved by the fills its totals hold: where only one
  // reading of them can come to it, that one is the figure's.
  const fits = (r: Settled) => s.qty === d.qty + r.buys - r.sells;
  // Stamped before the roll, either way it is read its totals are the earlier day's: the
  // record has not changed since, nor has the plant rolled it.
  if (s.stampedEarlier) return [old];
  if (fits(s) !== fits(old)) return [fits(s) ? s : old];
  // Where both fit, a stamp on the new day breaks the tie: read as the time the record last
  // changed, it changed since the roll; read as when it was sent, the plant sent it for the
  // day it is on. Never more than that: it drops no figure and dates no totals.
  if (s.stampedToday) return [s];
  return [s, old];
}

/** Whether the readings of the figure's day show two positions. */
export function split(b: RootBook, s: Settled): boolean {
  const [one, other] = readings(b, s).map((r) => oneView(b, r));
  return other !== undefined && (one.qty !== other.qty || one.avg !== other.avg);
}

/**
 * Whether the position shown is a guess: the last listing leaves it open which of the fills
 * heard the figure holds, or its day is open and its two readings show two positions.
 */
export function inDoubt(b: RootBook, s: Settled): boolean {
  if (b.passed || b.guessedStart) return true;
  // Before a listing's own figure first anchors what is heard, the day of a fill told filled
  // before its order was heard of is a guess, and so is which fills the figure holds.
  if (b.awaiting > 0 && !b.listened && b.priorSince) return true;
  const may = beyond(b, s);
  const least = beyond(b, s, true);
  return may.buys !== least.buys || may.sells !== least.sells || split(b, s);
}

/**
 * The position shown: that of the figure's one reading, or where its two readings differ,
 * the one nearer flat, or flat where they lie on either side of it.
 */
export function settledView(b: RootBook, s: Settled): NetPosition {
  const [one, other] = readings(b, s).map((r) => oneView(b, r));
  if (!other || other.qty === one.qty) return one;
  if (Math.sign(one.qty) * Math.sign(other.qty) < 0) return { qty: 0, avg: 0 };
  return Math.abs(other.qty) < Math.abs(one.qty) ? other : one;
}

/** The lowest and highest positions a figure's one reading can stand for. */
export interface Span {
  low: NetPosition;
  high: NetPosition;
}

/**
 * The last figure with the fills heard beyond it applied in the order they came: where the
 * anchor leaves it open whether some fills are in the figure, or the day began in doubt, the
 * lowest and the highest of the positions it can be.
 */
function ends(b: RootBook, s: Settled): Span {
  const may = beyond(b, s);
  const least = beyond(b, s, true);
  const start = b.guessedStart && b.startSpan ? b.startSpan : { low: s, high: s };
  const fills = beyondFills(b);
  const from = (p: NetPosition, buys: number, sells: number) =>
    newest(fills, buys, sells).reduce((q, f) => applyFill(q, f.sign * f.qty, f.price), {
      qty: p.qty,
      avg: p.qty === 0 ? 0 : p.avg,
    });
  return { low: from(start.low, least.buys, may.sells), high: from(start.high, may.buys, least.sells) };
}

/** The lowest and highest positions of the figure's readings together. */
export function span(b: RootBook, s: Settled): Span {
  const all = readings(b, s).map((r) => ends(b, r));
  return {
    low: all.map((x) => x.low).reduce((x, y) => (y.qty < x.qty ? y : x)),
    high: all.map((x) => x.high).reduce((x, y) => (y.qty > x.qty ? y : x)),
  };
}

/**
 * The position of the figure's one reading, or where it can be several, the one nearest flat
 * of those it can be: never larger than held, never on the other side.
 */
function oneView(b: RootBook, s: Settled): NetPosition {
  const { low, high } = ends(b, s);
  if (low.qty > 0 || low.qty === high.qty) return low;
  if (high.qty < 0) return high;
  return { qty: 0, avg: 0 };
}

/** Part of `q` of the same sign as `budget`, at most its size. */
export function overlap(q: number, budget: number): number {
  if (q === 0 || budget === 0 || Math.sign(q) !== Math.sign(budget)) return 0;
  return Math.sign(q) * Math.min(Math.abs(q), Math.abs(budget));
}

/**
 * A fill of signed quantity q at price on a position: an addition averages in, a reduction
 * keeps the average of what is left, and a fill through flat opens the rest at its price.
 */
export function applyFill(p: NetPosition, q: number, price: number): NetPosition {
  const n = p.qty + q;
  if (n === 0) return { qty: 0, avg: 0 };
  if (p.qty === 0 || Math.sign(n) !== Math.sign(p.qty)) return { qty: n, avg: price };
  if (Math.sign(q) !== Math.sign(p.qty)) return { qty: n, avg: p.avg };
  return { qty: n, avg: (p.avg * p.qty + price * q) / n };
}
