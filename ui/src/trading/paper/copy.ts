// Copy trading: in copy mode a market trade on the active account is repeated on every
// account marked as a copy follower, unless that follower is blocked by its own prop rules
// or the trade would take it past the position limits in Settings. Replay never copies.

import { quantityUnit } from '../../market/instruments';
import { readSettings } from '../paperSettings';
import { checkRisk, riskLimits, type Side } from '../risk';
import { isPos } from './basics';
import { dropLegs, resyncBracket } from './brackets';
import { blockReason, bumpTrades, touch } from './prop';
import type { AccountsState } from './state';
import { REPLAY_ID, type Liquidity } from './types';

/** The accounts a trade goes to: the active one first, then (in copy mode) the followers. */
export function targets(s: AccountsState): string[] {
  const active = s.getActiveId();
  if (active === REPLAY_ID || !s.copyMode) return [active];
  const out = [active];
  for (const m of s.listedMetas()) if (m.copy && !out.includes(m.id)) out.push(m.id);
  return out;
}

// A skipped follower is a diagnostic, not a notice: the trade itself went through.
function warnSkipped(s: AccountsState, id: string, why: string): void {
  console.warn(`[risk] copy-trade: skipped "${s.meta(id)?.name || id}" — ${why}`);
}

/** Whether the follower's position stays within the position limits after this market trade. */
export function followerFits(
  s: AccountsState,
  id: string,
  symbol: string,
  side: Side,
  qty: number,
  price: number,
): boolean {
  const book = s.brokers.get(id);
  if (!book) return true;
  const limits = riskLimits(readSettings());
  const res = checkRisk(
    { side, qty, kind: 'market' },
    {
      positionQty: book.position(symbol).qty,
      mark: book.markOf(symbol) ?? (isPos(price) ? price : undefined),
      limits: {
        maxOrderQty: 0,
        maxOrderUsd: 0,
        priceBandPct: 0,
        maxPositionQty: limits.maxPositionQty,
        maxPositionUsd: limits.maxPositionUsd,
      },
      unit: quantityUnit(symbol),
    },
  );
  if (res.ok) return true;
  warnSkipped(s, id, res.reason);
  return false;
}

/**
 * A market fill on every target that may take it (the active account was checked by the
 * caller); answers the accounts that filled, whose protective pairs are then re-armed.
 */
export function tradeOnTargets(
  s: AccountsState,
  activeId: string,
  symbol: string,
  side: Side,
  qty: number,
  price: number,
  liquidity: Liquidity,
): string[] {
  const filled: string[] = [];
  for (const id of targets(s)) {
    const book = s.brokers.get(id);
    if (!book) continue;
    if (id !== activeId) {
      const why = blockReason(s, id);
      if (why) {
        warnSkipped(s, id, why);
        continue;
      }
      if (!followerFits(s, id, symbol, side, qty, price)) continue;
    }
    const ok = s.withFill({ cause: 'trade', protective: false }, () => book.trade(symbol, side, qty, price, liquidity));
    if (!ok) continue;
    bumpTrades(s, id);
    touch(s, id);
    filled.push(id);
  }
  for (const id of filled) resyncBracket(s, symbol, id);
  return filled;
}

/** Closes the symbol on every target account at price and drops their protective legs. */
export function flattenOnTargets(s: AccountsState, symbol: string, price: number): void {
  const ids = targets(s);
  for (const id of ids) {
    const book = s.brokers.get(id);
    if (!book) continue;
    s.withFill({ cause: 'flatten', protective: false }, () => book.flatten(symbol, price));
    touch(s, id);
  }
  for (const id of ids) dropLegs(s, symbol, id);
}
