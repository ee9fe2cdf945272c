// The pre-trade checks the router runs before a new order or size change (the risk limits)
// and before a reprice (the price band), with the record of each allowed order for the log.
// Both refuse first while the symbol has no real price: an order priced from demo bars
// would rest at a made-up price and fill there once the real market crosses it.

import { notify } from '../alerts/notify';
import { noRealPriceText } from '../market/demoPrices';
import { quantityUnit } from '../market/instruments';
import { isPrice, type NetPosition, type WorkingOrder } from './orders';
import { readSettings } from './paperSettings';
import { checkRisk, riskLimits, type RiskOrder } from './risk';

type LogSink = (message: string) => void;
let logInfo: LogSink = () => {};

/** Plugs in the log forwarder's info line (the application sits above trading/). */
export function setRouterLog(fn: LogSink | null): void {
  logInfo = fn ?? (() => {});
}

export interface CheckContext {
  positionQty?: number;
  mark?: number;
}

/** What the checks read of the router: the destination's position and orders, and the price. */
export interface RiskView {
  position(symbol: string): NetPosition;
  pendingFor(symbol: string): WorkingOrder[];
  priceOf(symbol: string): number | undefined;
  /** Why the symbol has no real price to trade at (its chart draws demo bars), or nothing. */
  noPriceReason(symbol: string): string | undefined;
}

/** True (after telling the user why, under `title`) while the symbol has no real price. */
function refuseNoPrice(view: RiskView, symbol: string, title: string, record: Record<string, unknown>): boolean {
  const why = view.noPriceReason(symbol);
  if (why === undefined) return false;
  console.warn('[risk] BLOCKED', why, JSON.stringify({ symbol, ...record }));
  notify(title, noRealPriceText(symbol, why));
  return true;
}

function riskMark(view: RiskView, symbol: string, ctx?: CheckContext): number | undefined {
  if (ctx && isPrice(ctx.mark)) return ctx.mark;
  return view.priceOf(symbol);
}

export function riskCheck(view: RiskView, symbol: string, order: RiskOrder, ctx?: CheckContext): boolean {
  if (refuseNoPrice(view, symbol, 'Order blocked', { ...order })) return false;
  const limits = riskLimits(readSettings());
  const unit = quantityUnit(symbol);
  const position =
    ctx && typeof ctx.positionQty === 'number' && Number.isFinite(ctx.positionQty)
      ? ctx.positionQty
      : view.position(symbol).qty;
  const mark = riskMark(view, symbol, ctx);
  const result = checkRisk(order, { positionQty: position, mark, limits, unit });
  const record: Record<string, unknown> = {
    symbol,
    unit,
    side: order.side,
    kind: order.kind,
    qty: order.qty,
    price: order.price,
    mark,
  };
  if (mark !== undefined && Number.isFinite(order.qty)) record.notional = Math.round(order.qty * mark * 100) / 100;
  record.positionBefore = position;
  record.positionAfter = position + (order.side === 'buy' ? order.qty : -order.qty);
  record.limits = limits;
  if (result.ok) {
    console.info('[risk] allowed', record);
    logInfo(`[risk] allowed ${JSON.stringify(record)}`);
    return true;
  }
  console.warn('[risk] BLOCKED', result.reason, JSON.stringify(record));
  notify('Order blocked', result.reason);
  return false;
}

export function repriceCheck(view: RiskView, symbol: string, id: string, price: number): boolean {
  if (refuseNoPrice(view, symbol, 'Order not moved', { id, price })) return false;
  const o = view.pendingFor(symbol).find((x) => x.id === id);
  if (!o || o.oco !== undefined) return true;
  const band = riskLimits(readSettings()).priceBandPct;
  const mark = view.priceOf(symbol);
  const result = checkRisk(
    { side: o.side, qty: o.qty, kind: o.kind, price },
    {
      positionQty: view.position(symbol).qty,
      mark,
      limits: { maxOrderQty: 0, maxPositionQty: 0, maxOrderUsd: 0, maxPositionUsd: 0, priceBandPct: band },
      unit: quantityUnit(symbol),
    },
  );
  if (result.ok) return true;
  console.warn('[risk] BLOCKED reprice', result.reason, JSON.stringify({ symbol, id, price }));
  notify('Order not moved', result.reason);
  return false;
}
