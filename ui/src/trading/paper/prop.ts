// Prop-firm rules on an account: the peak and day-start equity the gauges measure against,
// the lockout that flattens an account and cancels its orders when a lock rule is breached,
// and the daily fill cap. The rule arithmetic itself is in ../risk.

import { dayKey, formatCount, lockReasonFor, lockWords, ruleGauges, ruleOn, type RuleGauge } from '../risk';
import type { PaperBook } from './book';
import type { AccountsState } from './state';
import type { AccountMeta } from './types';

/** What a rule check changed: a new peak, a new trading day, a fresh lock. */
export interface TouchResult {
  peak: boolean;
  day: boolean;
  locked: boolean;
}

/** Rule check after a fill, flatten or price change of the account. */
export function touch(s: AccountsState, id: string): TouchResult {
  const res: TouchResult = { peak: false, day: false, locked: false };
  const meta = s.meta(id);
  const book = s.brokers.get(id);
  if (!meta || !book) return res;
  const start = meta.rules.startBalance;
  const equity = book.account(start).equity;
  const prevPeak = s.peak.get(id);
  const peak = Math.max(prevPeak ?? start, equity);
  if (peak !== prevPeak) {
    s.peak.set(id, peak);
    res.peak = true;
  }
  const today = dayKey(new Date(s.now()));
  const d = s.day.get(id);
  if (!d || d.date !== today) {
    s.day.set(id, { date: today, equity });
    res.day = true;
    if (d) {
      s.locked.delete(id);
      // A count already begun today (the fill that led to this check) is kept.
      if (s.trades.get(id)?.date !== today) s.trades.delete(id);
    }
  }
  res.locked = enforce(s, id, meta, book, equity);
  return res;
}

/** Flattens and locks the account when a lock rule is breached; true when it locked. */
export function enforce(s: AccountsState, id: string, meta: AccountMeta, book: PaperBook, equity: number): boolean {
  if (s.locked.has(id)) return false;
  const reason = lockReasonFor(meta.rules, {
    equity,
    peak: s.peak.get(id),
    dayStartEquity: s.day.get(id)?.equity,
  });
  if (!reason) return false;
  s.withFill({ cause: 'lockout', protective: false }, () => book.flattenAll());
  s.pending = s.pending.filter((o) => o.accountId !== id);
  s.locked.set(id, { reason });
  return true;
}

/** Why the account may not trade now (locked, or at its daily fill cap), or undefined. */
export function blockReason(s: AccountsState, id: string): string | undefined {
  const meta = s.meta(id);
  const name = meta?.name || id;
  const lock = s.locked.get(id);
  if (lock) return `Account "${name}" is locked: ${lockWords(lock.reason)}. Flat until a new session or a reset.`;
  const cap = ruleOn(meta?.rules.maxTradesPerDay);
  if (cap !== undefined && tradesToday(s, id) >= cap) {
    return `Account "${name}" has reached its cap of ${formatCount(cap, 'fill')} today. Trading resumes tomorrow or after a reset.`;
  }
  return undefined;
}

export function bumpTrades(s: AccountsState, id: string): void {
  const today = dayKey(new Date(s.now()));
  const t = s.trades.get(id);
  s.trades.set(id, { date: today, count: t && t.date === today ? t.count + 1 : 1 });
}

export function tradesToday(s: AccountsState, id: string): number {
  const t = s.trades.get(id);
  return t && t.date === dayKey(new Date(s.now())) ? t.count : 0;
}

/** The account's rule gauges at this equity. */
export function gaugesOf(s: AccountsState, id: string, meta: AccountMeta, equity: number): RuleGauge[] {
  return ruleGauges(meta.rules, { equity, peak: s.peak.get(id), dayStartEquity: s.day.get(id)?.equity });
}

/** Starts the rule state over at the start balance: no lock, no fills today, no day record. */
export function restartRules(s: AccountsState, id: string, startBalance: number): void {
  s.locked.delete(id);
  s.trades.delete(id);
  s.day.delete(id);
  s.peak.set(id, startBalance);
}

/** Keeps the peak and day-start equity in step when the start balance moves by shift. */
export function shiftRules(s: AccountsState, id: string, shift: number): void {
  if (shift === 0) return;
  const peak = s.peak.get(id);
  if (peak !== undefined) s.peak.set(id, peak + shift);
  const day = s.day.get(id);
  if (day) s.day.set(id, { ...day, equity: day.equity + shift });
}
