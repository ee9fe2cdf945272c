// The account list: views for the pages, adding, editing, removing, resetting and choosing
// the active account. Removing and resetting take the account's rule state and orders along.

import { paperBalance } from '../paperSettings';
import type { AccountRules } from '../risk';
import { isNum, newId } from './basics';
import { gaugesOf, restartRules, shiftRules, tradesToday } from './prop';
import type { AccountsState } from './state';
import { REPLAY_ID, type AccountMeta, type AccountView } from './types';

/** An edit of an account: any field but its id and replay flag; rules merge into the old ones. */
export type AccountPatch = Partial<Omit<AccountMeta, 'id' | 'replay' | 'rules'>> & { rules?: Partial<AccountRules> };

export function viewOf(s: AccountsState, id: string): AccountView | undefined {
  const meta = s.meta(id);
  const book = s.brokers.get(id);
  if (!meta || !book) return undefined;
  const summary = book.account(meta.rules.startBalance);
  const v: AccountView = {
    meta,
    summary,
    rules: gaugesOf(s, id, meta, summary.equity),
    tradesToday: tradesToday(s, id),
  };
  const lock = s.locked.get(id);
  if (lock) v.locked = lock;
  return v;
}

/** Views of the listed accounts (never the replay account). */
export function listViews(s: AccountsState): AccountView[] {
  return s
    .listedMetas()
    .map((m) => viewOf(s, m.id))
    .filter((v): v is AccountView => v !== undefined);
}

export function activeView(s: AccountsState): AccountView | undefined {
  s.active();
  return viewOf(s, s.activeId) ?? listViews(s)[0];
}

/** Adds an account before the replay account, with its peak at the start balance; answers its id. */
export function addAccount(s: AccountsState, meta: Omit<AccountMeta, 'id'>): string {
  const id = newId();
  const rules: AccountRules = { ...(meta.rules ?? {}) } as AccountRules;
  if (!isNum(rules.startBalance)) rules.startBalance = paperBalance();
  const m: AccountMeta = { ...meta, id, name: meta.name ?? 'Paper', rules, copy: !!meta.copy };
  delete m.replay;
  s.metas = [...s.metas.filter((x) => !x.replay), m, ...s.metas.filter((x) => x.replay)];
  s.brokers.set(id, s.newBook(id));
  s.peak.set(id, rules.startBalance);
  return id;
}

/** Applies an edit; false when there is no such account. */
export function updateAccount(s: AccountsState, id: string, patch: AccountPatch): boolean {
  const i = s.metas.findIndex((m) => m.id === id);
  if (i < 0) return false;
  const old = s.metas[i];
  const { rules, ...rest } = patch;
  const next: AccountMeta = { ...old, ...rest, id: old.id, rules: rules ? { ...old.rules, ...rules } : old.rules };
  if (old.replay) next.replay = true;
  if (!isNum(next.rules.startBalance)) next.rules.startBalance = old.rules.startBalance;
  // Equity moves with the start balance; the recorded peak and day-start equity move with
  // it, so an edited balance neither breaches nor hides a drawdown or daily loss.
  shiftRules(s, id, next.rules.startBalance - old.rules.startBalance);
  s.metas = s.metas.map((m, j) => (j === i ? next : m));
  return true;
}

/** Drops an account with its book, rule state and every order; refused for the last one. */
export function removeAccount(s: AccountsState, id: string): boolean {
  if (id === REPLAY_ID || !s.meta(id) || s.listedMetas().length <= 1) return false;
  s.metas = s.metas.filter((m) => m.id !== id);
  s.brokers.delete(id);
  s.peak.delete(id);
  s.day.delete(id);
  s.locked.delete(id);
  s.trades.delete(id);
  s.pending = s.pending.filter((o) => o.accountId !== id);
  if (s.activeId === id) s.activeId = s.listedMetas()[0].id;
  return true;
}

/** Makes an account active; the replay account only while replaying. False when nothing changed. */
export function setActiveAccount(s: AccountsState, id: string): boolean {
  if (id === s.activeId || !s.brokers.has(id) || !s.meta(id)) return false;
  if (id === REPLAY_ID && !s.replaying) return false;
  s.activeId = id;
  return true;
}

/** Clears the book and the rule state; pending entry orders stay, protective legs go. */
export function resetAccount(s: AccountsState, id: string): boolean {
  const meta = s.meta(id);
  const book = s.brokers.get(id);
  if (!meta || !book) return false;
  book.reset();
  restartRules(s, id, meta.rules.startBalance);
  s.pending = s.pending.filter((o) => !(o.accountId === id && o.oco));
  return true;
}
