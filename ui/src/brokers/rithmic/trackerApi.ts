// What the Rithmic order and position tracker offers the adapter and the views: the orders
// it tracks and its operations.

import type { Holding, NetPosition, Side } from '../../trading/orders';
import type { PositionsAsk } from './trackerAsk';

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
  /** The tag it was sent with (R|Protocol's user_tag), echoed by every notification of it. */
  tag?: string | null;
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
  /** The order heard of, working or ended, that was sent with this tag, as last told. */
  tagged(tag: string): TrackedOrder | undefined;
  /**
   * Whether both sessions have spoken of the contract: the PnL session has given a figure of
   * it, and the order session has listed its working orders since it last went down.
   */
  figured(contract: string): boolean;
  /**
   * Whether the contract's position shown is a guess: the nearest flat of those it can be,
   * while it is open which fills the broker's last figure holds. Nothing is sized from it.
   */
  inDoubt(contract: string): boolean;
  /** How many PnL figures of the contract, and events of its market orders, have come so far. */
  reports(contract: string): number;
  /** How many times the order session has logged in ("up") so far. */
  logins(): number;
  /**
   * The last login after whose listing a PnL figure of the contract was taken, 0 before any:
   * that figure holds every fill of an order that ended before the login. The listing alone
   * names working orders only, which cannot tell a filled order from one never placed.
   */
  confirmedLogin(contract: string): number;
  /** Starts again each time the program switches login: what was tracked before is gone. */
  restarts(): number;
  /**
   * The highest ask (the number `rithmic_orders_start` answers) a listing heard so far answers,
   * 0 before any: such a listing was written after that ask was made.
   */
  answered(): number;
  /** An ask of a listing made elsewhere in this window, by the number it was answered. */
  noteAsk(n: unknown): void;
  /**
   * What the PnL plant has been asked for the contract's position while it is owed a figure
   * (a fill heard since the last one, or the position in doubt): when first asked and how many
   * times, and whether the asks have stopped unanswered. Absent while nothing is asked.
   */
  asking(contract: string): PositionsAsk | undefined;
  /** Called after every order, position or stream-status event. */
  subscribe(listener: () => void): () => void;
}
