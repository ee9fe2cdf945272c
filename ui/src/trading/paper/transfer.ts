// The whole state in its stored form: the snapshot that storage, window sync and export
// write, and the tolerant reader that loads it back (from storage, another window, a
// backup or an imported file). Unusable records are dropped, gaps filled with defaults.

import { paperBalance } from '../paperSettings';
import type { AccountRules } from '../risk';
import { isKind, isNum, isPos, isSide } from './basics';
import { parseAccountsFile } from './schema';
import type { PaperBook } from './book';
import { copyOptions } from './orderRules';
import type { AccountsState } from './state';
import {
  RELAY_FILLS_CAP,
  REPLAY_ID,
  type AccountMeta,
  type DayRecord,
  type LockRecord,
  type PaperOrder,
  type StoredAccounts,
  type StoredBook,
  type TradeCount,
} from './types';

const notReplay = <V>(pairs: Iterable<[string, V]>): [string, V][] => [...pairs].filter(([id]) => id !== REPLAY_ID);

/**
 * The listed accounts, their books, rule state and orders. The replay account stays out
 * whole (its rule state and its orders too): it lives in one window's memory, and a replay
 * must leave the stored accounts exactly as they were.
 */
export function snapshot(s: AccountsState): StoredAccounts {
  const metas = s.listedMetas().map((m) => ({ ...m, rules: { ...m.rules } }));
  // No prototype: an account id can never name one of its members.
  const brokers: Record<string, StoredBook> = Object.create(null);
  for (const m of metas) {
    const b = s.brokers.get(m.id);
    if (b) brokers[m.id] = b.toJSON();
  }
  // A replay belongs to the window that runs it: what other windows read as the active
  // account stays the one that window left, which is also where its replay returns.
  const activeId = s.activeId === REPLAY_ID ? (s.replayReturnId ?? metas[0]?.id ?? '') : s.activeId;
  return {
    metas,
    activeId,
    copyMode: s.copyMode,
    brokers,
    peak: notReplay(s.peak),
    day: notReplay(s.day).map(([k, v]) => [k, { ...v }]),
    locked: notReplay(s.locked).map(([k, v]) => [k, { ...v }]),
    trades: notReplay(s.trades).map(([k, v]) => [k, { ...v }]),
    pending: s.pending.filter((o) => o.accountId !== REPLAY_ID).map((o) => ({ ...o })),
  };
}

/** The snapshot as the indented text a person exports. */
export function exportText(s: AccountsState): string {
  return JSON.stringify(snapshot(s), null, 2);
}

function parseMeta(v: unknown): AccountMeta | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const m = v as Partial<AccountMeta>;
  if (typeof m.id !== 'string' || m.id === '' || m.id === REPLAY_ID) return undefined;
  const rules = (m.rules && typeof m.rules === 'object' ? { ...m.rules } : {}) as AccountRules;
  if (!isNum(rules.startBalance)) rules.startBalance = paperBalance();
  const meta: AccountMeta = { id: m.id, name: typeof m.name === 'string' ? m.name : m.id, rules, copy: !!m.copy };
  if (typeof m.firm === 'string' && m.firm) meta.firm = m.firm;
  return meta;
}

function parseOrder(v: unknown): PaperOrder | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const o = v as Partial<PaperOrder>;
  if (typeof o.id !== 'string' || typeof o.accountId !== 'string' || typeof o.symbol !== 'string') return undefined;
  if (!isSide(o.side) || !isKind(o.kind) || !isPos(o.qty) || !isPos(o.price)) return undefined;
  const order: PaperOrder = {
    id: o.id,
    accountId: o.accountId,
    symbol: o.symbol,
    side: o.side,
    qty: o.qty,
    price: o.price,
    kind: o.kind,
  };
  if (typeof o.oco === 'string') order.oco = o.oco;
  if (Array.isArray(o.relayFills))
    order.relayFills = o.relayFills.filter((k): k is string => typeof k === 'string').slice(-RELAY_FILLS_CAP);
  copyOptions(o, order);
  return order;
}

function pairs<T>(v: unknown, ok: (x: unknown) => x is T): Map<string, T> {
  const m = new Map<string, T>();
  if (!Array.isArray(v)) return m;
  for (const p of v) if (Array.isArray(p) && typeof p[0] === 'string' && ok(p[1])) m.set(p[0], p[1]);
  return m;
}
const isDay = (x: unknown): x is DayRecord =>
  !!x && typeof x === 'object' && typeof (x as DayRecord).date === 'string' && isNum((x as DayRecord).equity);
const isLock = (x: unknown): x is LockRecord =>
  !!x && typeof x === 'object' && typeof (x as LockRecord).reason === 'string';
const isCount = (x: unknown): x is TradeCount =>
  !!x && typeof x === 'object' && typeof (x as TradeCount).date === 'string' && isNum((x as TradeCount).count);

/** Replaces the whole state from the stored form; false (state unchanged) when it has no accounts. */
export function loadStored(s: AccountsState, data: unknown): boolean {
  if (!data || typeof data !== 'object') return false;
  const d = data as Partial<Record<keyof StoredAccounts, unknown>>;
  if (!Array.isArray(d.metas) || d.metas.length === 0) return false;
  const metas: AccountMeta[] = [];
  for (const v of d.metas) {
    const m = parseMeta(v);
    if (m && !metas.some((x) => x.id === m.id)) metas.push(m);
  }
  if (metas.length === 0) return false;

  const storedBooks = (d.brokers && typeof d.brokers === 'object' ? d.brokers : {}) as Record<string, unknown>;
  const brokers = new Map<string, PaperBook>();
  for (const m of metas) {
    const b = s.newBook(m.id);
    b.loadJSON(storedBooks[m.id]);
    brokers.set(m.id, b);
  }
  const peak = pairs(d.peak, isNum);
  const day = pairs(d.day, isDay);
  const locked = pairs(d.locked, isLock) as Map<string, LockRecord>;
  const trades = pairs(d.trades, isCount);
  let pending = (Array.isArray(d.pending) ? d.pending : []).map(parseOrder).filter((o): o is PaperOrder => !!o);

  // The replay account lives in this window's memory only; it survives a whole-state load.
  const replayMeta = s.meta(REPLAY_ID);
  const replayBook = s.brokers.get(REPLAY_ID);
  if (replayMeta && replayBook) {
    metas.push(replayMeta);
    brokers.set(REPLAY_ID, replayBook);
    for (const [map, mine] of [
      [peak, s.peak],
      [day, s.day],
      [locked, s.locked],
      [trades, s.trades],
    ] as [Map<string, unknown>, Map<string, unknown>][]) {
      map.delete(REPLAY_ID);
      if (mine.has(REPLAY_ID)) map.set(REPLAY_ID, mine.get(REPLAY_ID));
    }
    pending = [
      ...pending.filter((o) => o.accountId !== REPLAY_ID),
      ...s.pending.filter((o) => o.accountId === REPLAY_ID),
    ];
  }
  // Orders of accounts that no longer exist can never fill.
  pending = pending.filter((o) => brokers.has(o.accountId));

  s.metas = metas;
  s.brokers = brokers;
  s.peak = peak;
  s.day = day;
  s.locked = locked;
  s.trades = trades;
  s.pending = pending;
  s.copyMode = !!d.copyMode;
  const wanted = typeof d.activeId === 'string' ? d.activeId : '';
  const real = brokers.has(wanted) && wanted !== REPLAY_ID ? wanted : metas[0].id;
  if (s.replaying && replayMeta) {
    // Another window switched account meanwhile: this window's replay returns there.
    s.activeId = REPLAY_ID;
    s.replayReturnId = real;
  } else s.activeId = real;
  return true;
}

/** Loads stored text; false when there is none, it is not JSON, or it holds no accounts. */
export function loadText(s: AccountsState, text: string | null): boolean {
  if (!text) return false;
  try {
    return loadStored(s, JSON.parse(text));
  } catch {
    return false;
  }
}

/** Loads an imported file's text; false (state unchanged) unless it passes the file check whole. */
export function importText(s: AccountsState, text: string): boolean {
  const data = parseAccountsFile(text);
  return data !== undefined && loadStored(s, data);
}
