// The Rithmic order and position tracker: turns the order session's "rithmic-order" events
// into working orders and fills, and the PnL session's "rithmic-position" events into net
// positions. A figure that carries the broker's own fill totals settles a position on its
// own terms: the figure plus exactly the fills heard beyond those totals. The plant's listing
// names the working orders only, so from a listing on the fills are counted from the figure
// taken with it; where that figure may or may not hold a fill, the position shown is the one
// nearest flat it can be, and the account is listed again. One per window, kept for the
// window's life.

import { listen } from '../../bridge/bridge';
import type { Holding, NetPosition, Side } from '../../trading/orders';
import { nearestFirst } from '../../market/months';
import { rithmicOrdersStart } from './commands';
import { contractName, contractRoot, CONTINUOUS, isWorkingStatus } from './contracts';
import { currentLogin, LOGIN_EVENT } from './login';
import { createPositionsAsker } from './trackerAsk';
import { onDay, placePrior, tradingDayOf } from './trackerDay';
import { applyFill, FLAT_BOOK, inDoubt, overlap, settledView, type RootBook } from './trackerFigures';
import { heardLost, heardOn, keepHeard } from './trackerHeard';
import { confirm, onListed, settle } from './trackerListing';
import type { RithmicTracker, TrackedOrder } from './trackerApi';

export { rithmicConnected, rithmicOrdersStart, rithmicPositionsAsk } from './commands';
export { contractRoot, isWorkingStatus } from './contracts';
export { POSITIONS_ASK_MS, POSITIONS_ASK_SLOWEST_MS, type PositionsAsk } from './trackerAsk';
export type { RithmicTracker, TrackedOrder } from './trackerApi';

/** Rithmic's price type of a market order. */
const MARKET = 2;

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
  userTag?: string | null;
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
  /** The figure's own time (ms since the epoch), as the plant stamped it. */
  at?: number | null;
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
  // Every basket heard of, as last told, in the order first heard; the basket of each tag.
  const heardOf = new Map<string, TrackedOrder>();
  const byTag = new Map<string, string>();
  const reportCounts = new Map<string, number>();
  const figures = new Set<string>();
  let subscribed = false;
  let logins = 0;
  // The order session went down in this window's life: a login after it is a login again.
  let wentDown = false;
  // The order session went down since the last listing: what filled meanwhile may never be told.
  let dropped = false;
  // The login stored when this window last looked.
  let stored = currentLogin();
  let restarts = 0;
  let listings = 0;
  let listing = false;
  let answered = 0;
  // The asks this window made, the highest it knows was made, and the ask the listing being
  // told answers.
  const ownAsks = new Set<number>();
  let asksMade = 0;
  let listingAsk: number | undefined;
  const noteAsk = (n: unknown) => {
    if (typeof n !== 'number') return;
    ownAsks.add(n);
    if (n > asksMade) asksMade = n;
  };
  const askListing = () => rithmicOrdersStart().then(noteAsk);
  // The contracts a fill was heard of since the last figure taken.
  const owed = new Set<string>();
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
        b.mark = { liveBuys: 0, liveSells: 0, dayBuys: 0, daySells: 0, aheadBuys: 0, aheadSells: 0 };
        if (dropped) b.gap = b.dropped = true;
      }
    }
    return b;
  };

  function onFill(contract: string, id: string, signed: number, price: number, prior: boolean, market: boolean): void {
    const b = bookOf(contract);
    onDay(b, tradingDayOf(now()));
    if (signed > 0) b.heardBuys += signed;
    else b.heardSells -= signed;
    if ((!prior || market) && signed > 0) b.dayBuys += signed;
    else if (!prior || market) b.daySells -= signed;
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
      b.priorSince = true;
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

  const awaited = () => [...owed].some((c) => books.has(c)) || [...books.keys()].some((c) => doubtful(c));
  const asker = createPositionsAsker(
    now,
    awaited,
    () => changed(),
    () => {
      if (unkept) unkept.asked = true;
    },
  );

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
      tag: typeof e.userTag === 'string' && e.userTag ? e.userTag : (heardOf.get(id)?.tag ?? null),
    };
    const counted = fillCounts.get(id) ?? 0;
    if (rec.filled > counted && rec.price > 0 && rec.symbol) {
      const q = (rec.filled - counted) * (rec.side === 'sell' ? -1 : 1);
      fillCounts.set(id, rec.filled);
      // What an order had filled when first heard of, by any report, may be of earlier days,
      // as may what the listing tells: only an order's fills after it was first heard of, or
      // those of an order new since the listing, are heard as they came.
      const prior = e.snapshot === true || (!heardOf.has(id) && !listing);
      onFill(rec.contract, id, q, rec.price, prior, rec.priceType === MARKET);
      owed.add(rec.contract);
      asker.later(true);
      keepHeard({
        day: tradingDayOf(now()),
        id,
        contract: rec.contract,
        side: rec.side,
        from: counted,
        filled: rec.filled,
        price: rec.price,
        priceType: rec.priceType ?? null,
        tag: rec.tag ?? null,
        prior,
      });
    }
    if (isWorkingStatus(rec.status)) working.set(id, rec);
    else working.delete(id);
    heardOf.set(id, rec);
    if (rec.tag) byTag.set(rec.tag, id);
    if (rec.contract && rec.priceType === MARKET) reported(rec.contract);
    changed();
  }

  // A window opened or reloaded starts from the fills the program heard today, as they were
  // heard: the order stream tells them no more, and a figure may still trail them.
  function recall(): void {
    for (const r of heardOn(tradingDayOf(now()))) {
      // Only the rise it told: what the order had filled before is in the figures.
      const counted = Math.max(fillCounts.get(r.id) ?? 0, r.from);
      if (r.filled <= counted || r.price <= 0 || !r.contract) continue;
      fillCounts.set(r.id, r.filled);
      const old = heardOf.get(r.id);
      const rec: TrackedOrder = {
        id: r.id,
        symbol: contractRoot(r.contract),
        contract: r.contract,
        side: r.side,
        qty: old?.qty ?? r.filled,
        filled: r.filled,
        price: r.price,
        status: old?.status ?? '',
        priceType: r.priceType,
        triggerPrice: old?.triggerPrice ?? null,
        tag: r.tag ?? old?.tag ?? null,
      };
      heardOf.set(r.id, rec);
      if (rec.tag) byTag.set(rec.tag, r.id);
      onFill(
        r.contract,
        r.id,
        (r.filled - counted) * (r.side === 'sell' ? -1 : 1),
        r.price,
        r.prior,
        r.priceType === MARKET,
      );
    }
    // The day's fills alone are no position: held from before, it is not known until a figure.
    for (const b of books.values()) {
      b.view = { qty: 0, avg: 0 };
      b.pending = 0;
    }
    // A fill heard today was not kept: which fills the figure holds cannot be told, until the
    // PnL plant, asked again a moment on, has had the time to hold every fill heard before.
    if (heardLost(tradingDayOf(now()))) unkept = { asked: false, confirmed: new Set() };
  }
  let unkept: { asked: boolean; confirmed: Set<string> } | undefined;

  function onPosition(p: PositionEvent | null | undefined): void {
    if (!p || typeof p.symbol !== 'string' || !p.symbol) return;
    const contract = contractName(p.symbol);
    const figure = { qty: num(p.qty) ?? 0, avg: num(p.avg) ?? 0 };
    const b = bookOf(contract);
    // The plant's stamp on a figure may be when the record last changed rather than when it
    // was sent: it never drops a figure nor dates its totals, and only breaks a tie between
    // two readings of them that both fit its position. The clock tells the roll.
    const today = tradingDayOf(now());
    onDay(b, today);
    const at = num(p.at);
    const stamped = at === undefined ? undefined : tradingDayOf(new Date(at));
    const stampedToday = stamped === today;
    const stampedEarlier = stamped !== undefined && stamped < today;
    const buys = num(p.fillBuyQty);
    const sells = num(p.fillSellQty);
    let taken = true;
    if (buys !== undefined && sells !== undefined) {
      const s = {
        ...figure,
        buys,
        sells,
        ...(stampedToday && { stampedToday }),
        ...(stampedEarlier && { stampedEarlier, stampedOn: stamped }),
      };
      const v = settle(b, s, p.live !== true);
      taken = v.taken;
      if (taken) b.figureAsks = Math.max(asksMade, answered);
      // Which fills the figure holds is open, or it trails them: the account is listed again.
      if (v.ask) askListing().catch(() => {});
    } else b.settled = undefined;
    // The guess follows every figure taken, so a figure without totals finds it current.
    if (taken) {
      onPnl(contract, figure, p.live === true);
      figures.add(contract);
      owed.delete(contract);
      // Taken after a login's listing: it holds whatever filled while the session was away.
      if (listing && !pnlDown) {
        b.relogin = false;
        b.confirmedLogin = logins;
        if (unkept?.asked) unkept.confirmed.add(contract);
      }
      confirm(b, positionOf(contract).qty, !doubtful(contract));
    }
    // A figure that answers what was owed ends the asks; one that leaves a doubt asks on.
    asker.figured();
    reported(contract);
    changed();
  }

  // After a login the session lists the orders working at the broker, then says "listed".
  function onSession(state: unknown): void {
    if (state === 'up') {
      // Another window switched login and this one missed its word: the stored login tells.
      if (stored !== currentLogin()) {
        stored = currentLogin();
        restart();
      }
      // What filled while the session was away is told by no listing: until a figure taken
      // after this login comes, the position is not known.
      if (logins > 0 || wentDown) {
        for (const b of books.values()) b.relogin = true;
        asker.later(true);
      }
      logins += 1;
      listing = false;
    } else if (state === 'listed') {
      dropped = false;
      listings += 1;
      listing = true;
      for (const [c, b] of books) {
        // What the orders listed working still have to fill, per side: no other fill of the day
        // can still be told.
        const rest = (sign: number) => workingOn(c, sign).reduce((n, o) => n + Math.max(0, o.qty - o.filled), 0);
        // A listing not known to be asked after the last figure came (this window asked it since,
        // or another window asked it at a moment not known here) may have been written before
        // that figure was taken: the figure may hold fills the listing could not tell.
        const after = listingAsk !== undefined && ownAsks.has(listingAsk) && listingAsk > (b.figureAsks ?? 0);
        const before = listingAsk !== undefined && b.figureAsks !== undefined && !after;
        onListed(b, before ? { buys: rest(1), sells: rest(-1) } : { buys: 0, sells: 0 });
      }
      listingAsk = undefined;
      changed();
    } else if (state === 'down') {
      wentDown = dropped = true;
      for (const b of books.values()) {
        b.gap = b.dropped = true;
        b.listened = false;
        b.confirmed = undefined;
      }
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
  // Unconfirmed: no figure since a login, or fills no figure has confirmed yet, or the last
  // listing leaves it open which fills the figure holds.
  function doubtful(contract: string): boolean {
    const b = books.get(contract);
    if (!b) return false;
    if (b.relogin === true || (b.pnl === undefined && b.view.qty !== 0)) return true;
    if (unkept && !unkept.confirmed.has(contract)) return true;
    return b.settled !== undefined && inDoubt(b, b.settled);
  }

  // Another login: nothing tracked under the last is this one's.
  function restart(): void {
    restarts += 1;
    for (const m of [working, books, fillCounts, heardOf, byTag, reportCounts]) m.clear();
    unkept = undefined;
    figures.clear();
    owed.clear();
    listing = false;
    dropped = false;
    listings = 0;
    listingAsk = undefined;
    asker.figured();
    changed();
  }
  // A guess is shown as one: the broker has not confirmed it.
  const marked = <T extends NetPosition>(p: T, contract: string | undefined): T => ({
    ...p,
    ...(pnlDown && { stale: true }),
    ...(contract !== undefined && doubtful(contract) && { unconfirmed: true }),
  });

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
        recall();
        if (unkept) asker.later(true);
        // Even where the storage would not keep the new login, every window is told of it.
        listen(LOGIN_EVENT, () => {
          stored = currentLogin();
          restart();
        });
        listen<OrderEvent>('rithmic-order', (ev) => onOrder(ev.payload));
        listen<PositionEvent>('rithmic-position', (ev) => onPosition(ev.payload));
        listen<string>('rithmic-orders', (ev) => onSession(ev.payload));
        listen<{ asked?: unknown }>('rithmic-listing', (ev) => {
          const n = num(ev.payload?.asked);
          if (n !== undefined && n > answered) answered = n;
          listingAsk = n;
        });
        listen<string>('rithmic-pnl', (ev) => onPnlSession(ev.payload));
      }
      await askListing();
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
      return marked(c === undefined ? { qty: 0, avg: 0 } : positionOf(c), c);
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
        out.push(marked({ symbol: heldMonths(root).length > 1 ? c : root, qty: p.qty, avg: p.avg }, c));
      }
      return out;
    },
    heard: (basketId) => heardOf.has(basketId),
    tagged(tag) {
      const id = byTag.get(tag);
      return id === undefined ? undefined : heardOf.get(id);
    },
    reports: (contract) => reportCounts.get(contractName(contract)) ?? 0,
    figured: (contract) => listing && figures.has(contractName(contract)) && !doubtful(contractName(contract)),
    inDoubt: (contract) => doubtful(contractName(contract)),
    logins: () => logins,
    confirmedLogin: (contract) => books.get(contractName(contract))?.confirmedLogin ?? 0,
    restarts: () => restarts,
    answered: () => answered,
    noteAsk,
    asking(contract) {
      const c = contractName(contract);
      return owed.has(c) || doubtful(c) ? asker.state() : undefined;
    },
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
