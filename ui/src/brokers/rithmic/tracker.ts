// The Rithmic order and position tracker: turns the order session's "rithmic-order" events
// into working orders and fills, and the PnL session's "rithmic-position" events into net
// positions. A figure that carries the broker's own fill totals settles a position on its
// own terms: the figure plus exactly the fills heard beyond those totals. The plant's listing
// names the working orders only, so from a listing on the fills are counted from the figure
// taken with it; where that figure may or may not hold a fill, the position shown is the one
// nearest flat it can be, and the account is listed again. One per window, kept for the
// window's life.

import { invoke, listen } from '../../bridge/bridge';
import type { Holding, NetPosition, Side } from '../../trading/orders';
import { nearestFirst } from '../../market/months';
import { dayInZone } from '../../kit/days';

export interface TrackedOrder {
  /** The basket id. */
  id: string;
  /** The futures root. */
  symbol: string;
  /** The contract as the order session names it (ESZ5). */
  contract: string;
  side: Side;
  qty: number;
  filled: number;
  price: number;
  status: string;
  /** Rithmic's price type: 1 limit, 2 market, 3 stop-limit, 4 stop-market. */
  priceType?: number | null;
  /** The trigger of a stop. */
  triggerPrice?: number | null;
}

export interface RithmicTracker {
  /** Starts listening and the order sessions; rejects when they could not be started. */
  start(): Promise<void>;
  /** A contract's orders; a root's, or those of the month its position shows when several are held. */
  workingOrders(symbol: string): TrackedOrder[];
  order(basketId: string): TrackedOrder | undefined;
  /**
   * A contract's position; a root's is that of its one month held, or of the nearest of several.
   * Marked stale while the PnL session is down, as are the holdings.
   */
  position(symbol: string): NetPosition;
  /** The contract the symbol's position is held in (the one a flatten trades), if any is known. */
  contractOf(symbol: string): string | undefined;
  /** One line per root held in one month, one per month where a root is held in several. */
  holdings(): Holding[];
  /** Whether any event of this basket has come, working or final. */
  heard(basketId: string): boolean;
  /** How many baskets have been heard of so far. */
  basketsHeard(): number;
  /** The baskets heard of from the `from`th on, in the order first heard, as last told. */
  heardFrom(from: number): TrackedOrder[];
  /**
   * Whether both sessions have spoken of the contract: the PnL session has given a figure of
   * it, and the order session has listed its working orders since it last went down.
   */
  figured(contract: string): boolean;
  /** How many PnL figures of the contract, and events of its market orders, have come so far. */
  reports(contract: string): number;
  /** How many times the order session has logged in ("up") so far. */
  logins(): number;
  /**
   * The last login whose working orders the session has listed in full ("listed"), 0 before
   * any: from then on an order not heard of since that login is not working.
   */
  listed(): number;
  /** Called after every order, position or stream-status event. */
  subscribe(listener: () => void): () => void;
}

// ---- wrappers of the order commands ------------------------------------------------------

export const rithmicOrdersStart = () => invoke<null>('rithmic_orders_start');

/** A failure counts as not connected. */
export async function rithmicConnected(): Promise<boolean> {
  try {
    return (await invoke<boolean>('rithmic_connected')) === true;
  } catch {
    return false;
  }
}

// ---- contract roots and statuses ---------------------------------------------------------

const CONTINUOUS = /\.[vc]\.\d+$/;
// Lazy root: the shortest prefix that leaves exactly a month code and a one- or two-digit year.
const DATED = /^([A-Z0-9]{1,4}?)[FGHJKMNQUVXZ]\d{1,2}$/;

/** A contract as the sessions name it: without a leading "/". */
const contractName = (symbol: string) => (symbol.startsWith('/') ? symbol.slice(1) : symbol);

/** ESZ5, /ESZ25 and ES.v.0 → ES; MNQH6 → MNQ; ZN stays ZN. */
export function contractRoot(symbol: string): string {
  let s = symbol.startsWith('/') ? symbol.slice(1) : symbol;
  s = s.replace(CONTINUOUS, '');
  const m = DATED.exec(s);
  return m ? m[1] : s;
}

const MARKET = 2;

const FINAL_WORDS = ['cancel', 'reject', 'complet', 'expire', 'fill', 'done'];

/** "partial" is working even when it also says filled; the empty status is working. */
export function isWorkingStatus(status: string): boolean {
  const s = status.toLowerCase();
  if (s.includes('partial')) return true;
  return !FINAL_WORDS.some((w) => s.includes(w));
}

// ---- the tracker --------------------------------------------------------------------------

interface OrderEvent {
  basketId?: string | null;
  symbol?: string | null;
  side?: string | null;
  qty?: number | null;
  filled?: number | null;
  price?: number | null;
  status?: string | null;
  priceType?: number | null;
  triggerPrice?: number | null;
  /** Told by the plant's listing of the orders as they stand, not as it happened. */
  snapshot?: boolean | null;
}

interface PositionEvent {
  symbol?: string | null;
  qty?: number | null;
  avg?: number | null;
  pnl?: number | null;
  /** A live update, made by fills of this session (not a snapshot of what was held before). */
  live?: boolean | null;
  /** The day's filled quantities per side the figure holds. */
  fillBuyQty?: number | null;
  fillSellQty?: number | null;
}

/** A fill the order stream reported, as the units it added. */
interface HeardFill {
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
interface Anchor {
  buys: number;
  sells: number;
  liveBuys: number;
  liveSells: number;
  doubtBuys: number;
  doubtSells: number;
  /** Units a later listing told of, filled since, until that listing's own figure comes. */
  toldBuys: number;
  toldSells: number;
}

/** At the last listing's end: the units heard as they came by then, and the last figure's totals. */
interface ListedMark {
  liveBuys: number;
  liveSells: number;
  figure?: { buys: number; sells: number };
}

/** A PnL figure with the broker's day fill totals per side. */
interface Settled extends NetPosition {
  buys: number;
  sells: number;
}

// One contract's position. The PnL session and the order session are separate connections, so
// either may speak first about the same fill: the PnL figure can still be the one from
// before a fill the tracker has already seen, or already include a fill whose order event
// has not arrived yet. The shown position is the last PnL figure plus the fills it does
// not reflect yet (`pending`); what the PnL figure moved by without a fill the tracker has
// seen (`unseen`) is taken off the fills that arrive later, so no fill counts twice.
interface RootBook {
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
  /** Where the book stood at the end of the listing whose figure is awaited. */
  mark?: ListedMark;
  /** The trading day of the last fill or figure, once one has come. */
  day?: number;
  /** The fills heard that the last figure may not hold yet, in the order heard. */
  fills: HeardFill[];
  /**
   * How the earlier day ended (its last figure with the fills heard beyond it), as the PnL
   * plant may still tell it, until the new day's first figure; `told` when that is the last
   * figure itself, average and all.
   */
  dayBefore?: Settled & { told: boolean };
}

const FLAT_BOOK = (): RootBook => ({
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
  fills: [],
});

/**
 * Units heard beyond the last figure's own totals, per side: with `held`, as if the figure
 * held every fill it may hold (the fewest beyond), else as if it held none of them. Between a
 * first listing and its figure those are the earlier fills of orders first heard that the
 * totals left room for: a figure ahead of the order stream leaves room for a fill still to be
 * told.
 */
function beyond(b: RootBook, s: Settled, held = false): { buys: number; sells: number } {
  const a = b.anchor;
  // From the order session's drop until the next listing's figure, what the totals moved by
  // may be fills never told (orders that ended meanwhile) as well as those heard.
  const gap = !held && (b.awaiting > 0 || b.gap === true);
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
    buys: Math.max(0, b.heardBuys - b.earlierBuys - (room ? b.roomBuys : 0) - s.buys),
    sells: Math.max(0, b.heardSells - b.earlierSells - (room ? b.roomSells : 0) - s.sells),
  };
}

/** The fills that may stand beyond a figure: since an anchor, only those heard or told after it. */
const beyondFills = (b: RootBook): HeardFill[] => (b.anchor ? b.fills.filter((f) => !f.prior || f.since) : b.fills);

/** The newest `buys` and `sells` units of the heard fills, oldest first. */
function newest(fills: readonly HeardFill[], buys: number, sells: number): HeardFill[] {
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
 * The last figure with the fills heard beyond it applied in the order they came. Where the
 * anchor leaves it open whether some fills are in the figure, the position nearest flat of
 * those it can be: never larger than held, never on the other side.
 */
function settledView(b: RootBook, s: Settled): NetPosition {
  let { buys, sells } = beyond(b, s);
  const least = beyond(b, s, true);
  if (least.buys !== buys || least.sells !== sells) {
    if (s.qty + least.buys - sells > 0) buys = least.buys;
    else if (s.qty + buys - least.sells < 0) sells = least.sells;
    else return { qty: 0, avg: 0 };
  }
  return newest(beyondFills(b), buys, sells).reduce((p, f) => applyFill(p, f.sign * f.qty, f.price), {
    qty: s.qty,
    avg: s.qty === 0 ? 0 : s.avg,
  });
}

/** The fills heard until now are an earlier trading day's; the new day's totals start from none. */
function endDay(b: RootBook): void {
  b.earlierBuys = b.heardBuys;
  b.earlierSells = b.heardSells;
  b.priorBuys = b.priorSells = 0;
  b.roomBuys = b.roomSells = 0;
  b.anchor = undefined;
  // A figure still awaited is the new day's: it holds none of the fills heard until now.
  if (b.awaiting > 0) b.mark = { liveBuys: b.liveBuys, liveSells: b.liveSells, figure: { buys: 0, sells: 0 } };
}

// What an order had filled when this session first heard of it, by the plant's listing or
// by a report that came before the listing (after a login, or in a window opened later), may
// have been filled on an earlier day: a good-till-cancelled limit rests across days, and each
// report tells what it has filled since it was placed. The fills of the day are in the
// figure's totals; an earlier day's are in the position the day began with, never on top of
// it. So such fills count as the day's only as far as the figure's totals leave room beside
// the day's fills heard as they came; the rest are an earlier day's. Where a figure lags, that
// can hold back a fill of the day until the next figure, never count one twice; once the
// figure asked with the listing has come, the anchor takes them in whatever their day.
function placePrior(b: RootBook, s: Settled): void {
  const today = (heard: number, earlier: number, prior: number, total: number) =>
    Math.min(prior, Math.max(0, total - (heard - earlier - prior)));
  const buys = today(b.heardBuys, b.earlierBuys, b.priorBuys, s.buys);
  const sells = today(b.heardSells, b.earlierSells, b.priorSells, s.sells);
  b.earlierBuys += b.priorBuys - buys;
  b.earlierSells += b.priorSells - sells;
  b.roomBuys += buys;
  b.roomSells += sells;
  b.priorBuys = b.priorSells = 0;
  // Either an earlier day's or held by the figure: none of them can be shown on top of it,
  // but for those a later listing told of since the anchor.
  b.fills = b.fills.filter((f) => !f.prior || f.since);
}

// The day's fill totals start again at the CME day's opening, 17:00 Chicago, inside the daily
// halt when no fill is on its way: a fill or figure on a later day than the last ends it,
// even when no figure came at the roll to show totals that went down.
const HOUR_MS = 3_600_000;
const tradingDayOf = (at: Date) => dayInZone(at.getTime() + 7 * HOUR_MS, 'America/Chicago');
/** How long after the roll the PnL plant may still tell the earlier day's end. */
const REPEAT_MS = 30 * 60_000;
const justRolled = (at: Date) => tradingDayOf(at) !== tradingDayOf(new Date(at.getTime() - REPEAT_MS));

function onDay(b: RootBook, day: number): void {
  if (b.day !== undefined && day > b.day) {
    // The position shown stands as the new day's start, holding none of its fills.
    if (b.settled) {
      // Its last figure with the fills heard beyond it: the plant's own last word of the day.
      const { buys, sells } = beyond(b, b.settled);
      const end = settledView(b, b.settled);
      const told = buys === 0 && sells === 0;
      b.dayBefore = { ...end, buys: b.settled.buys + buys, sells: b.settled.sells + sells, told };
      b.settled = { ...end, buys: 0, sells: 0 };
    }
    endDay(b);
    b.fills = [];
  }
  if (b.day === undefined || day > b.day) b.day = day;
}

/**
 * A figure with fill totals. Totals below the last figure's start a new trading day: the
 * fills heard until then are the earlier day's. Answers whether it anchored the book with
 * fills in doubt.
 */
function settle(b: RootBook, s: Settled, asked: boolean, afterRoll: boolean): boolean {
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
function onListed(b: RootBook): void {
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

/** Part of `q` of the same sign as `budget`, at most its size. */
function overlap(q: number, budget: number): number {
  if (q === 0 || budget === 0 || Math.sign(q) !== Math.sign(budget)) return 0;
  return Math.sign(q) * Math.min(Math.abs(q), Math.abs(budget));
}

/**
 * A fill of signed quantity q at price on a position: an addition averages in, a reduction
 * keeps the average of what is left, and a fill through flat opens the rest at its price.
 */
function applyFill(p: NetPosition, q: number, price: number): NetPosition {
  const n = p.qty + q;
  if (n === 0) return { qty: 0, avg: 0 };
  if (p.qty === 0 || Math.sign(n) !== Math.sign(p.qty)) return { qty: n, avg: price };
  if (Math.sign(q) !== Math.sign(p.qty)) return { qty: n, avg: p.avg };
  return { qty: n, avg: (p.avg * p.qty + price * q) / n };
}

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** `now` dates a contract's one-digit year (ESZ5) when months of one root are ordered. */
export function createRithmicTracker(now: () => Date = () => new Date()): RithmicTracker {
  const working = new Map<string, TrackedOrder>();
  const books = new Map<string, RootBook>();
  // Kept for the window's life, across finished orders and "down": a fill report that
  // arrives late or again after a reconnect must never count twice.
  const fillCounts = new Map<string, number>();
  const listeners = new Set<() => void>();
  // Every basket heard of, as last told, in the order first heard.
  const heardOf = new Map<string, TrackedOrder>();
  const reportCounts = new Map<string, number>();
  const figures = new Set<string>();
  let subscribed = false;
  let logins = 0;
  let listed = 0;
  let listings = 0;
  let listing = false;
  const reported = (contract: string) => reportCounts.set(contract, (reportCounts.get(contract) ?? 0) + 1);
  // Positions are kept per contract: two months of one root are two positions.

  const changed = () => listeners.forEach((l) => l());
  const bookOf = (contract: string): RootBook => {
    let b = books.get(contract);
    if (!b) {
      books.set(contract, (b = FLAT_BOOK()));
      // Nothing of it was heard by the last listing: its figure anchors it from none.
      if (listings > 0) {
        b.awaiting = 1;
        b.mark = { liveBuys: 0, liveSells: 0 };
      }
    }
    return b;
  };

  function onFill(contract: string, id: string, signed: number, price: number, prior: boolean): void {
    const b = bookOf(contract);
    onDay(b, tradingDayOf(now()));
    if (signed > 0) b.heardBuys += signed;
    else b.heardSells -= signed;
    if (!prior && signed > 0) b.liveBuys += signed;
    else if (!prior) b.liveSells -= signed;
    // Until a later listing's figure comes the last anchor stands: what that listing (or a
    // report before it) told an order had filled since may be after the anchor.
    const since = prior && b.anchor !== undefined;
    if (since && signed > 0) b.anchor!.toldBuys += signed;
    else if (since) b.anchor!.toldSells -= signed;
    b.fills.push({
      sign: signed > 0 ? 1 : -1,
      qty: Math.abs(signed),
      price,
      ...(prior && { prior }),
      ...(since && { since }),
    });
    if (prior) {
      if (signed > 0) b.priorBuys += signed;
      else b.priorSells -= signed;
      if (b.settled) placePrior(b, b.settled);
    }
    // The part the PnL figure already moved by is in the view; the rest is news. The opening
    // figure's share is only for the orders that were working when it came.
    const opening = b.openingOrders.has(id) ? overlap(signed, b.opening) : 0;
    b.opening -= opening;
    b.unseen -= opening;
    const later = overlap(signed - opening, b.unseen - b.opening);
    b.unseen -= later;
    const q = signed - opening - later;
    if (q === 0) return;
    b.pending += q;
    b.view = applyFill(b.view, q, price);
  }

  /** The contract's working orders of one side. */
  const workingOn = (contract: string, sign: number) =>
    [...working.values()].filter((o) => o.contract === contract && (o.side === 'sell' ? -1 : 1) === sign);

  function onPnl(contract: string, figure: NetPosition, live = false): void {
    const b = bookOf(contract);
    // What the first figure held beyond the fills seen is a position held before the session,
    // except for as much as orders already working could have filled: that part may be a fill
    // whose event is still on its way, so until the next figure such a fill confirms the
    // figure instead of counting twice. Any other fill is news.
    b.unseen -= b.opening;
    b.opening = 0;
    b.openingOrders.clear();
    if (!b.pnl) {
      // The first figure is the baseline: it includes the fills seen before it.
      b.pending = 0;
      const beyond = figure.qty - b.view.qty;
      if (live) {
        // A live first figure moved because of fills of this session (a position held before
        // it came in the snapshot): all of its excess is fills whose events are on their way.
        b.unseen = beyond;
        b.pnl = figure;
        b.view = { ...figure };
        return;
      }
      const orders = workingOn(contract, Math.sign(beyond));
      const left = orders.reduce((sum, o) => sum + Math.max(0, o.qty - o.filled), 0);
      b.unseen = b.opening = overlap(beyond, Math.sign(beyond) * left);
      for (const o of orders) b.openingOrders.add(o.id);
    } else {
      let moved = figure.qty - b.pnl.qty;
      // A move the pending fills explain confirms them; the rest is fills not seen yet.
      const confirmed = overlap(moved, b.pending);
      b.pending -= confirmed;
      moved -= confirmed;
      b.unseen += moved;
    }
    b.pnl = figure;
    if (b.pending === 0) b.view = { ...figure };
    else {
      const qty = figure.qty + b.pending;
      b.view = qty === 0 ? { qty: 0, avg: 0 } : { qty, avg: b.view.qty !== 0 ? b.view.avg : figure.avg };
    }
  }

  function onOrder(e: OrderEvent | null | undefined): void {
    if (!e || typeof e.basketId !== 'string' || !e.basketId) return;
    const id = e.basketId;
    const old = working.get(id);
    const qty = num(e.qty);
    const price = num(e.price);
    const side: Side = e.side === 'buy' || e.side === 'sell' ? e.side : (old?.side ?? 'buy');
    const named = typeof e.symbol === 'string' && e.symbol ? contractName(e.symbol) : undefined;
    const rec: TrackedOrder = {
      id,
      symbol: named !== undefined ? contractRoot(named) : (old?.symbol ?? ''),
      contract: named ?? old?.contract ?? '',
      side,
      qty: qty !== undefined && qty > 0 ? qty : (old?.qty ?? 0),
      filled: num(e.filled) ?? old?.filled ?? 0,
      price: price !== undefined && price > 0 ? price : (old?.price ?? 0),
      status: typeof e.status === 'string' && e.status ? e.status : (old?.status ?? ''),
      priceType: num(e.priceType) ?? old?.priceType ?? null,
      triggerPrice: num(e.triggerPrice) ?? old?.triggerPrice ?? null,
    };
    const counted = fillCounts.get(id) ?? 0;
    if (rec.filled > counted && rec.price > 0 && rec.symbol) {
      const q = (rec.filled - counted) * (rec.side === 'sell' ? -1 : 1);
      fillCounts.set(id, rec.filled);
      // What an order had filled when first heard of, by any report, may be of earlier days,
      // as may what the listing tells: only an order's fills after it was first heard of, or
      // those of an order new since the listing, are heard as they came.
      const prior = e.snapshot === true || (!heardOf.has(id) && !listing);
      onFill(rec.contract, id, q, rec.price, prior);
    }
    if (isWorkingStatus(rec.status)) working.set(id, rec);
    else working.delete(id);
    heardOf.set(id, rec);
    if (rec.contract && rec.priceType === MARKET) reported(rec.contract);
    changed();
  }

  function onPosition(p: PositionEvent | null | undefined): void {
    if (!p || typeof p.symbol !== 'string' || !p.symbol) return;
    const contract = contractName(p.symbol);
    const figure = { qty: num(p.qty) ?? 0, avg: num(p.avg) ?? 0 };
    // The guess follows every figure, so a figure without totals finds it current.
    onPnl(contract, figure, p.live === true);
    const buys = num(p.fillBuyQty);
    const sells = num(p.fillSellQty);
    const b = bookOf(contract);
    onDay(b, tradingDayOf(now()));
    if (buys !== undefined && sells !== undefined) {
      // Which fills the figure holds is open: the account is listed again, its totals at hand.
      if (settle(b, { ...figure, buys, sells }, p.live !== true, justRolled(now())))
        rithmicOrdersStart().catch(() => {});
    } else b.settled = undefined;
    reported(contract);
    figures.add(contract);
    changed();
  }

  // After a login the session lists the orders working at the broker, then says "listed".
  function onSession(state: unknown): void {
    if (state === 'up') {
      logins += 1;
      listing = false;
    } else if (state === 'listed') {
      listed = logins;
      listings += 1;
      listing = true;
      for (const b of books.values()) onListed(b);
      changed();
    } else if (state === 'down') {
      for (const b of books.values()) b.gap = true;
      working.clear();
      listing = false;
      changed();
    }
  }

  // Until the PnL session is up again no figure can correct what is shown.
  let pnlDown = false;
  function onPnlSession(state: unknown): void {
    if (state !== 'up' && state !== 'down') return;
    pnlDown = state === 'down';
    changed();
  }
  const marked = <T extends NetPosition>(p: T): T => (pnlDown ? { ...p, stale: true } : p);

  function positionOf(contract: string): NetPosition {
    const b = books.get(contract);
    if (!b) return { qty: 0, avg: 0 };
    const p = b.settled ? settledView(b, b.settled) : b.view;
    return { qty: p.qty, avg: p.avg };
  }

  /** The root's contracts held (not flat), nearest expiry first. */
  function heldMonths(root: string): string[] {
    return nearestFirst(
      [...books.keys()].filter((c) => contractRoot(c) === root && positionOf(c).qty !== 0),
      now(),
    );
  }

  /** The contract a symbol's position is in: the contract named, else the root's nearest month held. */
  function contractFor(symbol: string): string | undefined {
    const name = contractName(symbol);
    const root = contractRoot(name);
    if (root !== name && !CONTINUOUS.test(name)) return name;
    const held = heldMonths(root);
    if (held.length) return held[0];
    // Flat: the root's book, when one was ever reported under that name, else any month of it.
    if (books.has(root)) return root;
    return [...books.keys()].find((c) => contractRoot(c) === root);
  }

  return {
    async start() {
      if (!subscribed) {
        subscribed = true;
        listen<OrderEvent>('rithmic-order', (ev) => onOrder(ev.payload));
        listen<PositionEvent>('rithmic-position', (ev) => onPosition(ev.payload));
        listen<string>('rithmic-orders', (ev) => onSession(ev.payload));
        listen<string>('rithmic-pnl', (ev) => onPnlSession(ev.payload));
      }
      await rithmicOrdersStart();
    },
    workingOrders(symbol) {
      const name = contractName(symbol);
      const root = contractRoot(name);
      // A month named, or a root held in several months: that month's orders alone.
      const month =
        root !== name && !CONTINUOUS.test(name) ? name : heldMonths(root).length > 1 ? contractFor(name) : undefined;
      return [...working.values()].filter((o) => o.symbol === root && (month === undefined || o.contract === month));
    },
    order: (basketId) => working.get(basketId),
    position(symbol) {
      const c = contractFor(symbol);
      return marked(c === undefined ? { qty: 0, avg: 0 } : positionOf(c));
    },
    contractOf: (symbol) => contractFor(symbol),
    holdings() {
      const out: Holding[] = [];
      // Contracts the PnL session reported first, then those known from fills alone.
      const contracts = [...books.keys()];
      const reported = (c: string) => books.get(c)?.pnl !== undefined;
      for (const c of [...contracts.filter(reported), ...contracts.filter((x) => !reported(x))]) {
        const p = positionOf(c);
        if (p.qty === 0) continue;
        const root = contractRoot(c);
        out.push(marked({ symbol: heldMonths(root).length > 1 ? c : root, qty: p.qty, avg: p.avg }));
      }
      return out;
    },
    heard: (basketId) => heardOf.has(basketId),
    basketsHeard: () => heardOf.size,
    heardFrom: (from) => [...heardOf.values()].slice(from),
    reports: (contract) => reportCounts.get(contractName(contract)) ?? 0,
    figured: (contract) => listing && figures.has(contractName(contract)),
    logins: () => logins,
    listed: () => listed,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

let shared: RithmicTracker | null = null;

/** The window's one tracker. */
export function rithmicTracker(): RithmicTracker {
  shared ??= createRithmicTracker();
  return shared;
}
