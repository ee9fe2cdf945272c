// The quick-trade panel's rules: the prices its buttons trade at, the coin a crypto order
// counts in, dollar sizing (typed or as a share of the paper account) and which working
// orders "Cancel all" takes.

import { decimalsOf } from '../../chart/orderLines';
import { assetClass, type Instrument } from '../../market/instruments';
import { legOf, protectiveOrders, type NetPosition, type WorkingOrder } from '../../trading/orders';

export const QUOTE_MAX_AGE_MS = 15_000;
export const CHIPS = [10, 25, 50] as const;

const GRID_EPS = 1e-6;
const onGrid = (price: number, tick: number) => Number(price.toFixed(decimalsOf(tick)));

/**
 * The bid and ask the buttons trade at, on the tick grid: a fresh quote (younger than 15 s),
 * a price between two ticks taken outward (the bid down, the ask up) so the panel never
 * shows a better price than the venue's; without one the grid prices just below and just
 * above the mark (mark ∓ tick for a mark on the grid, the two ticks around a mid between them).
 */
export function sidePrices(
  quote: { bid: number; ask: number; at?: number } | undefined,
  now: number,
  mark: number,
  tick: number,
): { bid: number; ask: number } {
  const fresh =
    quote && quote.bid > 0 && quote.ask > 0 && (quote.at === undefined || now - quote.at < QUOTE_MAX_AGE_MS);
  if (!(tick > 0)) return fresh ? { bid: quote.bid, ask: quote.ask } : { bid: mark, ask: mark };
  if (fresh) {
    return {
      bid: onGrid(Math.floor(quote.bid / tick + GRID_EPS) * tick, tick),
      ask: onGrid(Math.ceil(quote.ask / tick - GRID_EPS) * tick, tick),
    };
  }
  const ticks = mark / tick;
  return {
    bid: onGrid(Math.ceil(ticks - 1 - GRID_EPS) * tick, tick),
    ask: onGrid(Math.floor(ticks + 1 + GRID_EPS) * tick, tick),
  };
}

export const isCrypto = (i: Instrument): boolean => assetClass(i.dbSymbol) === 'crypto';

/** The coin a crypto instrument's quantity counts in; undefined for other instruments. */
export function coinName(i: Instrument): string | undefined {
  if (!isCrypto(i)) return undefined;
  const after = i.dbSymbol.slice(i.dbSymbol.indexOf(':') + 1);
  const perp = /^(?:kraken:)?P[FI]_(.+?)USD$/i.exec(i.dbSymbol.startsWith('kraken:') ? after : '');
  if (perp) {
    const base = perp[1].toUpperCase();
    return base === 'XBT' ? 'BTC' : base;
  }
  const cut = after
    .split(/[/\-_]/)[0]
    .replace(/usd[a-z]?$/i, '')
    .toUpperCase();
  return cut || i.symbol.toUpperCase();
}

/** The quantity worth d dollars at the mark, on the step grid, at least one step. */
export function qtyForDollars(d: number, mark: number, step: number): number | undefined {
  if (!(d > 0) || !(mark > 0) || !(step > 0)) return undefined;
  const q = Math.max(step, Math.floor(d / mark / step + 0.000000001) * step);
  return Number(q.toFixed(decimalsOf(step)));
}

/** Dollars of a chip: that share of the equity. */
export const chipDollars = (pct: number, equity: number): number => (equity * pct) / 100;

/** One step down (never below one step) or up, on the step's decimals. */
export function stepQty(qty: number, step: number, dir: 1 | -1): number {
  const q = dir > 0 ? qty + step : Math.max(step, qty - step);
  return Number(q.toFixed(decimalsOf(step)));
}

/**
 * "Cancel all" is offered for two or more entry orders and takes only those: the position's
 * exits (up to its size) stay, and so does a market order on its way.
 */
export function cancelAllTargets(orders: readonly WorkingOrder[], position: NetPosition, mark?: number): string[] {
  const exits = protectiveOrders(orders, position, mark);
  const entries = orders.filter((o) => o.kind !== 'market' && !exits.includes(o));
  return entries.length > 1 ? entries.map((o) => o.id) : [];
}

/**
 * The orders the box tags SL or TP. The paper broker knows its protective legs (a bracket's
 * legs, the exits set on the position): only those, as Flatten leaves every other order
 * working, free to open the other side. A brokerage tells no such link: its exit-side
 * orders within the position's size are the position's stops and targets, which a flatten
 * cancels with it.
 */
export function taggedExits(
  orders: readonly WorkingOrder[],
  position: NetPosition,
  mark: number | undefined,
  paper: boolean,
): WorkingOrder[] {
  return paper ? orders.filter((o) => legOf(o) !== undefined) : protectiveOrders(orders, position, mark);
}
