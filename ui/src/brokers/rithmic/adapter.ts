// Rithmic (futures) as the order router sees it, built on the Rithmic order tracker. Its
// view follows the tracker's order and position events, so no command is followed by a
// refresh. Resting stops are shown and repriced as stops, and a position's stop or target
// is moved rather than stacked, so dragging an exit line never leaves extra exits behind.

import { notify } from '../../alerts/notify';
import {
  brokerChanged,
  exitSide,
  isPrice,
  notOffered,
  sendForFate,
  sendOnce,
  type BrokerAdapter,
  type NetPosition,
  type Side,
  type WorkingOrder,
} from '../../trading/orders';
import {
  rithmicConnected,
  rithmicOrdersStart,
  type PositionsAsk,
  type RithmicTracker,
  type TrackedOrder,
} from './tracker';

const NAME = 'rithmic';
const LABEL = 'Rithmic';
const STOP_LIMIT = 3;
const STOP_MARKET = 4;

const MARKET = 2;
const UNCONFIRMED = 'unconfirmed-flatten:';

/** The baskets an order command's answer names (several comma-separated for a bracket). */
const basketsOf = (answer: unknown): string[] =>
  typeof answer === 'string'
    ? answer
        .split(',')
        .map((b) => b.trim())
        .filter((b) => b !== '')
    : [];

/** What the PnL plant has been asked for a position it has not confirmed, and whether it answered. */
export function askedText(a: PositionsAsk | undefined): string | undefined {
  if (!a) return undefined;
  const since = new Date(a.since).toLocaleTimeString('en-GB', { hour12: false });
  const times = a.times === 1 ? 'once' : `${a.times} times`;
  return a.slowest
    ? `Rithmic's PnL plant has been asked for a fresh position snapshot ${times} since ${since} and has not answered; it is asked again every minute, and the position stays unconfirmed until Rithmic reports it.`
    : `Rithmic's PnL plant has been asked for a fresh position snapshot (${times} since ${since}) and has not answered yet.`;
}

/** Why a Flatten of a position the broker has not confirmed sends nothing, and what brings it back. */
export const UNCONFIRMED_TEXT = (symbol: string, asked?: string) =>
  `${symbol}: Rithmic has not confirmed this position yet (a fill may or may not be in its last figure), so nothing was sent; it is being asked again.${asked ? ` ${asked}` : ''} Flatten comes back once the position shows confirmed. Orders from the ticket still go out. If it stays unconfirmed, check the position and the day's fills in R | Trader or with your broker.`;

/**
 * Why a Flatten pressed while an earlier flatten's answer was lost sends nothing: only the
 * order plant's word on the order sent with its tag, or a listing without it (asked after the
 * answer was lost, or a new login's), settles whether it reached the plant.
 */
export const FATE_OPEN_TEXT = (symbol: string) =>
  `${symbol}: the answer to the earlier flatten was lost, so whether its order reached Rithmic is not known, and nothing more is sent. Rithmic is being asked for the working orders again: Flatten comes back once it tells of that order, or lists the working orders without it. Orders from the ticket still go out. If it lasts, look for the order in R | Trader's order list or ask your broker's trade desk; disconnecting Rithmic and connecting again has it listed afresh.`;

/**
 * A name for a send, unlike any other window's: sent as the order's user_tag, which the plant
 * echoes on every notification of the order, so the order is known by it whatever became of
 * the answer.
 */
const newPress = () => `lode-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;

const isStop = (o: TrackedOrder) => o.priceType === STOP_MARKET || o.priceType === STOP_LIMIT;

// A flatten order the order session has not told of yet: from the moment it is sent until
// the first event of its basket, it is shown as the market exit it may be, so nothing takes
// the position for unguarded in between. When the answer left its fate open, only the
// broker's word about that order settles it: the order whose notifications carry the tag it
// was sent with is it (it then works, or has ended, by its own events). An order of the same
// contract, side and size says nothing: it may be one entered at the broker's own
// application, or another window's. A position that stays the same says nothing either: the
// order may be working, queued or unfilled. A login after it was sent whose listing of the
// working orders did not name it has shown it ended: orders lost with the connection say
// nothing more. So has a listing asked once the answer was lost: the plant tells of an order
// written before it ahead of its listing's end.
interface Unheard {
  /** The contract it trades. */
  contract: string;
  /** The order session's login it was sent on. */
  login: number;
  side: Side;
  qty: number;
  /** Names the send across windows: the order's user_tag. */
  press: string;
  /** The answer left its fate open. */
  open?: boolean;
  /** The basket the answer named, or the order since told of; absent until one is known. */
  basket?: string;
  /**
   * The number of a listing asked once the answer was lost: the order, if it reached the
   * plant, was written before that listing, whose orders the plant tells first.
   */
  asked?: number;
}

export function createRithmicAdapter(tracker: RithmicTracker): BrokerAdapter {
  const unheard = new Set<Unheard>();
  // The baskets of the flattens sent: market exits whatever their events say of their type.
  const flattens = new Set<string>();
  let started = false;
  let starting: Promise<void> | null = null;
  // Another login starts from nothing: its sessions are asked for again, and no flatten sent
  // on the last login holds or sizes anything on this one.
  let restarts = tracker.restarts();
  // The tracker's changes are the router's from the start.
  tracker.subscribe(() => {
    if (tracker.restarts() !== restarts) {
      restarts = tracker.restarts();
      started = false;
      starting = null;
      unheard.clear();
      flattens.clear();
      void refresh();
    }
    brokerChanged();
  });

  /** The flatten orders of a contract not told of yet; those the session has since told of are dropped. */
  function unheardFor(contract: string): Unheard[] {
    for (const u of unheard) {
      if (u.basket === undefined && u.open) claim(u);
      // A listing asked after the answer was lost, the order not told of by its end: it never
      // reached the plant, or has ended. A listing that cannot be tied to such an ask proves nothing.
      const listedSince = u.open && u.basket === undefined && u.asked !== undefined && tracker.answered() >= u.asked;
      // A later login's listing names working orders only: the order may have filled while the
      // session was away. A figure taken after that listing holds it if it did.
      const figured = tracker.confirmedLogin(u.contract) > u.login;
      const told = (u.basket !== undefined && tracker.heard(u.basket)) || figured || listedSince;
      if (told) unheard.delete(u);
    }
    return [...unheard].filter((u) => u.contract === contract);
  }

  /** Has the working orders listed again, to settle a flatten whose fate the lost answer left open. */
  function askListing(u: Unheard): void {
    rithmicOrdersStart().then(
      (n) => {
        tracker.noteAsk(n);
        if (typeof n === 'number' && u.asked === undefined) u.asked = n;
      },
      () => {},
    );
  }

  /** A flatten whose fate is open is the order told of with its tag, if one is. */
  function claim(u: Unheard): void {
    const o = tracker.tagged(u.press);
    if (!o) return;
    u.basket = o.id;
    flattens.add(o.id);
  }

  /** The account listed afresh, and its positions asked after it. */
  const askAgain = () =>
    void rithmicOrdersStart()
      .then((n) => tracker.noteAsk(n))
      .catch(() => {});

  /** The contract a symbol's position is held in: what a flatten of it trades. */
  const heldIn = (symbol: string) => tracker.contractOf(symbol) ?? symbol;
  /** A position not confirmed says what the broker is being asked. */
  function withAsk<T extends NetPosition>(p: T, contract: string): T {
    const asked = p.unconfirmed ? askedText(tracker.asking(contract)) : undefined;
    return { ...p, ...(asked && { asked }) };
  }

  function refresh(): Promise<void> {
    if (started) return Promise.resolve();
    if (!starting) {
      starting = tracker.start().then(
        () => {
          started = true;
          starting = null;
        },
        () => {
          // the next refresh tries again
          starting = null;
        },
      );
    }
    return starting;
  }

  async function leg(symbol: string, which: 'target' | 'stop', price: number | null | undefined): Promise<boolean> {
    if (!isPrice(price)) return notOffered(LABEL, `removing a ${which} (needs bracket-leg tracking)`);
    const pos = tracker.position(symbol);
    const side = exitSide(pos.qty);
    if (!side) return notOffered(LABEL, `a ${which} with no position to protect`);
    const title = which === 'target' ? 'Target' : 'Stop';
    const exits = tracker
      .workingOrders(symbol)
      .filter((o) => o.side === side && (which === 'stop' ? isStop(o) : !isStop(o)));
    if (exits.length > 1) return notOffered(LABEL, `moving one of several ${which}s`);
    if (exits.length === 1) {
      // Moving it as a stop would turn a stop-limit into a stop-market.
      if (exits[0].priceType === STOP_LIMIT) return notOffered(LABEL, 'repricing a stop-limit');
      const ok = await sendOnce(LABEL, which, 'rithmic_modify_order', {
        basketId: exits[0].id,
        symbol: exits[0].symbol,
        qty: Math.abs(pos.qty),
        limitPrice: price,
        ...(which === 'stop' ? { orderType: 'stop' } : {}),
      });
      if (ok) notify(`${title} placed`, `${symbol} at ${price} (Rithmic)`);
      return ok;
    }
    const ok = await sendOnce(LABEL, which, 'rithmic_place_bracket', {
      symbol,
      side,
      qty: Math.abs(pos.qty),
      takeProfit: which === 'target' ? price : null,
      stopLoss: which === 'stop' ? price : null,
      userTag: newPress(),
    });
    if (ok) notify(`${title} placed`, `${symbol} at ${price} (Rithmic)`);
    return ok;
  }

  return {
    name: NAME,
    label: LABEL,
    refreshesAfterCommand: false,
    refresh,
    position: (symbol) => withAsk(tracker.position(symbol), heldIn(symbol)),
    holdings: () => tracker.holdings().map((h) => withAsk(h, heldIn(h.symbol))),
    contractOf: heldIn,
    reported: (contract) => tracker.figured(contract),
    // Shown flat as the nearest it can be while in doubt: reported, but not confirmed.
    notReported(symbol) {
      if (!tracker.inDoubt(heldIn(symbol))) return undefined;
      askAgain();
      return UNCONFIRMED_TEXT(symbol, askedText(tracker.asking(heldIn(symbol))));
    },
    fateOpen(contract) {
      const open = unheardFor(contract).filter((u) => u.open && u.basket === undefined);
      // An ask that failed (the session down) is made again at the next press.
      for (const u of open) if (u.asked === undefined) askListing(u);
      return open.length > 0;
    },
    fateOpenText: FATE_OPEN_TEXT,
    connected: rithmicConnected,
    pendingFor: (symbol): WorkingOrder[] => [
      // What each order still has to fill; a market order (a flatten on its way) reads as one.
      ...tracker.workingOrders(symbol).map((o) => ({
        id: o.id,
        accountId: NAME,
        symbol,
        side: o.side,
        qty: Math.max(0, o.qty - o.filled),
        ...(o.priceType === MARKET || flattens.has(o.id)
          ? { price: 0, kind: 'market' as const }
          : isStop(o)
            ? { price: o.triggerPrice ?? 0, kind: 'stop' as const }
            : { price: o.price, kind: 'limit' as const }),
      })),
      ...unheardFor(heldIn(symbol)).map((u) => ({
        id: u.basket ?? `${UNCONFIRMED}${u.contract}`,
        accountId: NAME,
        symbol,
        side: u.side,
        qty: u.qty,
        price: 0,
        kind: 'market' as const,
      })),
    ],
    async market(symbol, side, qty) {
      const { fate } = await sendForFate(LABEL, 'market order', 'rithmic_place_order', {
        symbol,
        side,
        qty,
        orderType: 'market',
        limitPrice: null,
        userTag: newPress(),
      });
      if (fate === 'sent') notify('Order placed', `${side} ${qty} ${symbol} at market (Rithmic)`);
      return fate;
    },
    async order(symbol, side, qty, price, kind) {
      const ok = await sendOnce(LABEL, `${kind} order`, 'rithmic_place_order', {
        symbol,
        side,
        qty,
        orderType: kind,
        limitPrice: price,
        userTag: newPress(),
      });
      if (ok) notify('Order placed', `${side} ${qty} ${symbol} ${kind} ${price} (Rithmic)`);
      return ok;
    },
    cancel: async (id) => {
      if (id.startsWith(UNCONFIRMED)) return notOffered(LABEL, 'cancelling a flatten the broker has not confirmed');
      return sendOnce(LABEL, 'cancel', 'rithmic_cancel_order', { basketId: id });
    },
    async replace(id, price, kind) {
      const rec = tracker.order(id);
      if (!rec) return notOffered(LABEL, 'reprice of an order it has no record of');
      if (rec.priceType === STOP_LIMIT) return notOffered(LABEL, 'repricing a stop-limit');
      const stop = rec.priceType === STOP_MARKET;
      // The router's kind comes from pendingFor; a stop it knows nothing of is not guessed at.
      if (kind === 'stop' && !stop) return notOffered(LABEL, 'repricing a stop');
      return sendOnce(LABEL, 'reprice', 'rithmic_modify_order', {
        basketId: id,
        symbol: rec.symbol,
        qty: rec.qty,
        limitPrice: price,
        ...(stop ? { orderType: 'stop' } : {}),
      });
    },
    async flatten(symbol) {
      // A size guessed while it is open which fills the broker's figure holds could leave a
      // position, or open one: nothing is sent until the account, listed again, settles it.
      // The press asks the broker again: the account listed afresh, and its position asked after.
      if (tracker.inDoubt(heldIn(symbol))) {
        askAgain();
        notify('Flatten not sent', UNCONFIRMED_TEXT(symbol, askedText(tracker.asking(heldIn(symbol)))));
        return 'refused';
      }
      const pos = tracker.position(symbol);
      const side = exitSide(pos.qty);
      if (!side) {
        notOffered(LABEL, 'flatten while flat');
        return 'refused';
      }
      // The contract actually held, never the one the root would resolve to; the position
      // less what a flatten order working already has to fill.
      const contract = heldIn(symbol);
      const working = tracker
        .workingOrders(contract)
        .filter((o) => (o.priceType === MARKET || flattens.has(o.id)) && o.side === side)
        .reduce((sum, o) => sum + Math.max(0, o.qty - o.filled), 0);
      const qty = Math.abs(pos.qty) - working - unheardFor(contract).reduce((sum, u) => sum + u.qty, 0);
      if (qty <= 0) {
        notOffered(LABEL, 'a second flatten while one is working');
        return 'refused';
      }
      const u: Unheard = { contract, login: tracker.logins(), side, qty, press: newPress() };
      unheard.add(u);
      const { fate, answer } = await sendForFate(LABEL, 'flatten', 'rithmic_place_order', {
        symbol: contract,
        side,
        qty,
        orderType: 'market',
        limitPrice: null,
        userTag: u.press,
      });
      const basket = basketsOf(answer)[0] ?? '';
      if (fate === 'sent' && basket) {
        u.basket = basket;
        flattens.add(basket);
      } else if (fate === 'refused') unheard.delete(u);
      else {
        u.open = true;
        askListing(u);
      }
      brokerChanged();
      return fate;
    },
    async bracket(symbol, side, qty, tp, sl) {
      const t = isPrice(tp) ? tp : null;
      const s = isPrice(sl) ? sl : null;
      if (t === null && s === null) return false;
      const ok = await sendOnce(LABEL, 'bracket', 'rithmic_place_bracket', {
        symbol,
        side,
        qty,
        takeProfit: t,
        stopLoss: s,
        userTag: newPress(),
      });
      if (ok) notify('Bracket placed', `${symbol} target ${t ?? 'none'} / stop ${s ?? 'none'} (Rithmic)`);
      return ok;
    },
    setTarget: (symbol, price) => leg(symbol, 'target', price),
    setStop: (symbol, price) => leg(symbol, 'stop', price),
    orderBracket: async () => notOffered(LABEL, 'brackets on a resting order'),
  };
}
