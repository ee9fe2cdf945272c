// The arithmetic behind the chart's marks and menus: event ages, menu prices, the kind of
// a paper order placed from the menu and where a menu may sit inside the stage.
import { entryKind } from '../../trading/paper';

/** How long ago an event happened, for the news card. A future time counts as now. */
export function relativeTime(ageSeconds: number): string {
  const age = Math.max(0, Number.isFinite(ageSeconds) ? ageSeconds : 0);
  if (age < 90) return 'just now';
  if (age < 5_400) return `${Math.round(age / 60)} minutes ago`;
  if (age < 129_600) return `${Math.round(age / 3_600)} hours ago`;
  return `${Math.round(age / 86_400)} days ago`;
}

/** Decimals of an increment: 2 for a missing one, else the digits it is written with. */
export function tickDecimals(tick: number): number {
  if (!(tick > 0) || !Number.isFinite(tick)) return 2;
  const text = String(tick);
  const exp = /e-(\d+)$/i.exec(text);
  if (exp) {
    const mantissa = text.slice(0, exp.index);
    const dot = mantissa.indexOf('.');
    return (dot < 0 ? 0 : mantissa.length - dot - 1) + Number(exp[1]);
  }
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

/** A price rounded to a whole number of ticks, free of binary fractions. */
export function roundToTick(price: number, tick: number): number {
  if (!(tick > 0) || !Number.isFinite(price)) return price;
  return Number((Math.round(price / tick) * tick).toFixed(tickDecimals(tick)));
}

/** A price written with the tick's decimals. */
export function formatPrice(price: number, tick: number): string {
  return price.toFixed(tickDecimals(tick));
}

/**
 * The kind of a paper order from the chart menu: a limit when it would rest (a buy at or
 * below the reference, a sell at or above it), otherwise a stop. The reference is the
 * current bar's close, or the menu price when there is no close.
 */
export function menuOrderKind(side: 'buy' | 'sell', price: number, referenceClose: number): 'limit' | 'stop' {
  const reference = referenceClose > 0 ? referenceClose : price;
  return entryKind(side, price, reference);
}

/** Where a menu of the given size opened at (x, y) sits, kept inside the stage with 6 px to spare. */
export function placeInStage(
  x: number,
  y: number,
  menu: { width: number; height: number },
  stage: { width: number; height: number },
): { left: number; top: number } {
  const pad = 6;
  const left = Math.max(pad, Math.min(x, stage.width - menu.width - pad));
  const top = Math.max(pad, Math.min(y, stage.height - menu.height - pad));
  return { left, top };
}

/** Bid and ask lines are shown only while the spread is wider than one and a half ticks. */
export function showsInsideMarket(bid: number, ask: number, tick: number): boolean {
  if (!(bid > 0) || !(ask > bid)) return false;
  // In ticks, with room for binary fractions: 70.115 − 70.1 is a hair above 1.5 cents.
  return (ask - bid) / tick > 1.5 + 1e-9;
}
