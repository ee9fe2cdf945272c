// Pre-trade risk limits and the pure parts of the prop-firm rules. Every order the interface
// sends passes checkRisk first; the blocked order's reason is one sentence telling the user
// what to change. Orders that only reduce a position are never blocked by a limit.

import type { QuantityUnit } from '../market/instruments';
import { numberSetting, readSettings, type SettingsBag } from './paperSettings';

export interface RiskLimits {
  maxOrderQty: number;
  maxPositionQty: number;
  priceBandPct: number;
  maxOrderUsd: number;
  maxPositionUsd: number;
}

export const RISK_DEFAULTS: Readonly<RiskLimits> = Object.freeze({
  maxOrderQty: 50,
  maxPositionQty: 100,
  priceBandPct: 10,
  maxOrderUsd: 25000,
  maxPositionUsd: 50000,
});

export type Side = 'buy' | 'sell';

export interface RiskOrder {
  side: Side;
  qty: number;
  kind: 'market' | 'limit' | 'stop';
  price?: number;
}

export interface RiskContext {
  positionQty: number;
  mark?: number;
  limits: RiskLimits;
  unit?: QuantityUnit | string;
}

export type RiskResult = { ok: true } | { ok: false; reason: string };

/** The limits in force: each setting as a number, the default where it is absent. */
export function riskLimits(s: SettingsBag = readSettings()): RiskLimits {
  const pick = (k: keyof RiskLimits) => numberSetting(s, k) ?? RISK_DEFAULTS[k];
  return {
    maxOrderQty: pick('maxOrderQty'),
    maxPositionQty: pick('maxPositionQty'),
    priceBandPct: pick('priceBandPct'),
    maxOrderUsd: pick('maxOrderUsd'),
    maxPositionUsd: pick('maxPositionUsd'),
  };
}

const usd = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

/** "$" and whole dollars with US separators: 25000 → "$25,000". */
export function formatValue(v: number): string {
  return `$${usd.format(Math.round(v))}`;
}

/** The number, a blank and the unit, plural unless exactly 1: "60 contracts", "1 lot". */
export function formatCount(n: number, unit: string): string {
  return `${n} ${unit}${n === 1 ? '' : 's'}`;
}

export function checkRisk(order: RiskOrder, ctx: RiskContext): RiskResult {
  const { qty } = order;
  if (typeof qty !== 'number' || !Number.isFinite(qty) || qty <= 0) {
    return { ok: false, reason: 'Order quantity must be a positive number.' };
  }
  const lim = ctx.limits;
  const unit = ctx.unit ?? 'contract';
  const pos = Number.isFinite(ctx.positionQty) ? ctx.positionQty : 0;
  const after = pos + (order.side === 'buy' ? qty : -qty);
  const reducing = (after === 0 || Math.sign(after) === Math.sign(pos)) && Math.abs(after) < Math.abs(pos);
  const mark = typeof ctx.mark === 'number' && Number.isFinite(ctx.mark) && ctx.mark > 0 ? ctx.mark : undefined;

  if (!reducing) {
    if ((unit === 'coin' || unit === 'share') && mark !== undefined) {
      const value = qty * mark;
      const posValue = Math.abs(after) * mark;
      if (lim.maxOrderUsd > 0 && value > lim.maxOrderUsd) {
        return {
          ok: false,
          reason: `Order of ${formatValue(value)} exceeds your ${formatValue(lim.maxOrderUsd)} per-order value limit. Raise it in Settings if this is intended.`,
        };
      }
      if (lim.maxPositionUsd > 0 && posValue > lim.maxPositionUsd) {
        return {
          ok: false,
          reason: `This would take your position to ${formatValue(posValue)}, past your ${formatValue(lim.maxPositionUsd)} position value limit. Raise it in Settings if this is intended.`,
        };
      }
    } else {
      if (lim.maxOrderQty > 0 && qty > lim.maxOrderQty) {
        return {
          ok: false,
          reason: `Order of ${formatCount(qty, unit)} exceeds your ${formatCount(lim.maxOrderQty, unit)} per-order limit. Raise it in Settings if this is intended.`,
        };
      }
      if (lim.maxPositionQty > 0 && Math.abs(after) > lim.maxPositionQty) {
        return {
          ok: false,
          reason: `This would take your position to ${formatCount(Math.abs(after), unit)}, past your ${formatCount(lim.maxPositionQty, unit)} limit. Raise it in Settings if this is intended.`,
        };
      }
    }

    const price = order.price;
    if (
      lim.priceBandPct > 0 &&
      order.kind !== 'market' &&
      mark !== undefined &&
      typeof price === 'number' &&
      Number.isFinite(price) &&
      price > 0
    ) {
      const distance = (Math.abs(price - mark) / mark) * 100;
      if (distance > lim.priceBandPct) {
        return {
          ok: false,
          reason: `Price ${price} is ${distance.toFixed(1)}% from the market (${mark}), past your ${lim.priceBandPct}% limit. Check the price, or raise the limit in Settings.`,
        };
      }
    }
  }
  return { ok: true };
}

// ---- prop-firm rules ------------------------------------------------------------------

export interface AccountRules {
  startBalance: number;
  trailingDrawdown?: number;
  dailyLossLimit?: number;
  profitTarget?: number;
  maxTradesPerDay?: number;
  lockOnLoss?: boolean;
  lockOnTarget?: boolean;
}

export type LockReason = 'daily-loss' | 'drawdown' | 'target';

export interface RuleGauge {
  key: 'drawdown' | 'daily' | 'target';
  label: 'Drawdown' | 'Daily loss' | 'Target';
  left: number;
  limit: number;
  state: 'ok' | 'warn' | 'breach' | 'hit';
}

/** A rule amount when it is on (a finite number above 0), else undefined. */
export function ruleOn(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined;
}

/** Local calendar date without zero padding: 5 December 2026 is "2026-12-5". */
export function dayKey(now: Date = new Date()): string {
  return `${now.getFullYear()}-${now.getMonth() + 1}-${now.getDate()}`;
}

export const WARN_FRACTION = 0.2;

export interface RuleFigures {
  equity: number;
  peak?: number;
  dayStartEquity?: number;
}

/** The gauges in the order drawdown, daily, target, each only when its rule is on. */
export function ruleGauges(rules: AccountRules, f: RuleFigures): RuleGauge[] {
  const out: RuleGauge[] = [];
  const state = (left: number, limit: number, breach: 'breach' | 'hit'): RuleGauge['state'] =>
    left <= 0 ? breach : left < WARN_FRACTION * limit ? 'warn' : 'ok';
  const dd = ruleOn(rules.trailingDrawdown);
  if (dd !== undefined) {
    const used = Math.max(f.peak ?? rules.startBalance, f.equity) - f.equity;
    const left = dd - used;
    out.push({ key: 'drawdown', label: 'Drawdown', left, limit: dd, state: state(left, dd, 'breach') });
  }
  const daily = ruleOn(rules.dailyLossLimit);
  if (daily !== undefined) {
    const change = f.equity - (f.dayStartEquity ?? rules.startBalance);
    const left = daily + Math.min(0, change);
    out.push({ key: 'daily', label: 'Daily loss', left, limit: daily, state: state(left, daily, 'breach') });
  }
  const target = ruleOn(rules.profitTarget);
  if (target !== undefined) {
    const left = target - (f.equity - rules.startBalance);
    out.push({ key: 'target', label: 'Target', left, limit: target, state: state(left, target, 'hit') });
  }
  return out;
}

/** The lock reason the rules give at this equity, or undefined (rule check's enforcement). */
export function lockReasonFor(rules: AccountRules, f: RuleFigures): LockReason | undefined {
  if (!rules.lockOnLoss && !rules.lockOnTarget) return undefined;
  if (rules.lockOnLoss) {
    const daily = ruleOn(rules.dailyLossLimit);
    if (daily !== undefined && (f.dayStartEquity ?? rules.startBalance) - f.equity >= daily) return 'daily-loss';
    const dd = ruleOn(rules.trailingDrawdown);
    if (dd !== undefined && Math.max(f.peak ?? rules.startBalance, f.equity) - f.equity >= dd) return 'drawdown';
  }
  if (rules.lockOnTarget) {
    const target = ruleOn(rules.profitTarget);
    if (target !== undefined && f.equity - rules.startBalance >= target) return 'target';
  }
  return undefined;
}

/** Words for a lock reason, as the account bar writes them. */
export function lockWords(reason: LockReason | string): string {
  switch (reason) {
    case 'daily-loss':
      return 'daily loss hit';
    case 'drawdown':
      return 'drawdown breached';
    case 'target':
      return 'target hit';
    default:
      return String(reason);
  }
}
