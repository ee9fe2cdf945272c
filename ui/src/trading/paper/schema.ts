// The one strict check of an accounts file (an import, or a backup before it is offered or
// restored): known keys only, bounded texts, finite numbers, sides and kinds from their
// sets, pair lists of [text, value]. Any failure refuses the whole file, so a damaged or
// hostile file can never half-load or reach an object's prototype.

import { LEDGER_CAP } from './ledger';
import { RELAY_FILLS_CAP } from './types';

export const MAX_FILE_BYTES = 5 * 1024 * 1024;
const MAX_ID = 100;
const MAX_NAME = 200;
const MAX_SYMBOL = 64;
const MAX_ORDERS = 5000;
const MAX_ACCOUNTS = 1000;
/** Member names that would reach a prototype if a plain object were ever built from them. */
const FORBIDDEN = new Set(['__proto__', 'constructor', 'prototype']);

class Refused extends Error {}
const fail = (why: string): never => {
  throw new Refused(why);
};

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function text(v: unknown, max: number, what: string): string {
  if (typeof v !== 'string' || v.length > max || FORBIDDEN.has(v))
    fail(`${what}: not a text of at most ${max} characters`);
  return v as string;
}
function num(v: unknown, what: string, positive = false): void {
  if (!fin(v) || (positive && v <= 0)) fail(`${what}: not a ${positive ? 'positive' : 'finite'} number`);
}
function known(o: unknown, keys: readonly string[], what: string): Record<string, unknown> {
  if (!isObj(o)) return fail(`${what}: not an object`);
  for (const k of Object.keys(o)) if (!keys.includes(k)) fail(`${what}: unknown member ${JSON.stringify(k)}`);
  return o;
}
function optional(o: Record<string, unknown>, k: string, check: (v: unknown) => void): void {
  if (k in o && o[k] !== undefined) check(o[k]);
}
function list(v: unknown, max: number, what: string): unknown[] {
  if (!Array.isArray(v) || v.length > max) fail(`${what}: not a list of at most ${max}`);
  return v as unknown[];
}
function pairs(v: unknown, what: string, value: (x: unknown) => void, keyMax = MAX_ID): void {
  for (const p of list(v, 100_000, what)) {
    if (!Array.isArray(p) || p.length !== 2) fail(`${what}: not a [text, value] pair`);
    text((p as unknown[])[0], keyMax, what);
    value((p as unknown[])[1]);
  }
}
/** A fee in dollars: finite and not below 0. */
const fee = (what: string) => (v: unknown) => {
  if (!fin(v) || v < 0) fail(`${what}: not a number of at least 0`);
};
const bool = (what: string) => (v: unknown) => {
  if (typeof v !== 'boolean') fail(`${what}: not true or false`);
};

const RULE_NUMBERS = ['trailingDrawdown', 'dailyLossLimit', 'profitTarget', 'maxTradesPerDay'] as const;

function meta(v: unknown): string {
  const m = known(v, ['id', 'name', 'firm', 'rules', 'copy', 'replay'], 'account');
  const id = text(m.id, MAX_ID, 'account id');
  if (!id) fail('account id: empty');
  text(m.name, MAX_NAME, 'account name');
  optional(m, 'firm', (f) => text(f, MAX_NAME, 'firm'));
  optional(m, 'copy', bool('copy'));
  optional(m, 'replay', bool('replay'));
  const r = known(m.rules, ['startBalance', ...RULE_NUMBERS, 'lockOnLoss', 'lockOnTarget'], 'rules');
  num(r.startBalance, 'start balance', true);
  for (const k of RULE_NUMBERS) optional(r, k, (x) => num(x, k, true));
  optional(r, 'lockOnLoss', bool('lockOnLoss'));
  optional(r, 'lockOnTarget', bool('lockOnTarget'));
  return id;
}

function book(v: unknown): void {
  const b = known(v, ['positions', 'realized', 'ledger', 'fees'], 'book');
  pairs(
    b.positions,
    'positions',
    (x) => {
      const p = known(x, ['qty', 'avg', 'openedAt', 'banked', 'fees'], 'position');
      num(p.qty, 'position quantity');
      num(p.avg, 'position average', true);
      optional(p, 'openedAt', (t) => num(t, 'opened at'));
      optional(p, 'banked', (t) => num(t, 'banked'));
      optional(p, 'fees', fee('position fees'));
    },
    MAX_SYMBOL,
  );
  pairs(b.realized, 'realized', (x) => num(x, 'realized'), MAX_SYMBOL);
  for (const x of list(b.ledger, LEDGER_CAP, 'ledger')) {
    const e = known(
      x,
      ['t', 'symbol', 'qty', 'points', 'avg', 'exit', 'side', 'openedAt', 'fees', 'feesPaid'],
      'ledger entry',
    );
    num(e.t, 'ledger time');
    text(e.symbol, MAX_SYMBOL, 'symbol');
    num(e.qty, 'ledger quantity', true);
    num(e.points, 'ledger points');
    num(e.avg, 'ledger average', true);
    num(e.exit, 'ledger exit', true);
    if (e.side !== 'long' && e.side !== 'short') fail('ledger side: not long or short');
    optional(e, 'openedAt', (t) => num(t, 'opened at'));
    optional(e, 'fees', fee('ledger fees'));
    optional(e, 'feesPaid', fee('ledger fees paid'));
  }
  num(b.fees, 'fees');
}

function order(v: unknown): void {
  const o = known(
    v,
    [
      'id',
      'accountId',
      'symbol',
      'side',
      'qty',
      'price',
      'kind',
      'oco',
      'tif',
      'postOnly',
      'trail',
      'bracketTp',
      'bracketSl',
      'relayFills',
    ],
    'order',
  );
  text(o.id, MAX_ID, 'order id');
  text(o.accountId, MAX_ID, 'order account');
  text(o.symbol, MAX_SYMBOL, 'symbol');
  if (o.side !== 'buy' && o.side !== 'sell') fail('order side: not buy or sell');
  if (o.kind !== 'limit' && o.kind !== 'stop') fail('order kind: not limit or stop');
  num(o.qty, 'order quantity', true);
  num(o.price, 'order price', true);
  optional(o, 'oco', (x) => text(x, MAX_ID, 'order group'));
  optional(o, 'tif', (x) => text(x, 16, 'time in force'));
  optional(o, 'postOnly', bool('postOnly'));
  for (const k of ['trail', 'bracketTp', 'bracketSl']) optional(o, k, (x) => num(x, k, true));
  optional(o, 'relayFills', (x) => list(x, RELAY_FILLS_CAP, 'relay fills').forEach((k) => text(k, 1000, 'relay fill')));
}

/** Why the stored form is refused, or undefined when it passes. */
export function refusal(data: unknown): string | undefined {
  try {
    // `rev` and `by` are the window-sync stamp that stored copies (and so backups) carry.
    const d = known(
      data,
      ['rev', 'by', 'metas', 'activeId', 'copyMode', 'brokers', 'peak', 'day', 'locked', 'trades', 'pending'],
      'file',
    );
    optional(d, 'rev', (x) => num(x, 'revision'));
    optional(d, 'by', (x) => text(x, MAX_ID, 'writer'));
    const metas = list(d.metas, MAX_ACCOUNTS, 'accounts');
    if (metas.length === 0) fail('accounts: none');
    metas.forEach(meta);
    optional(d, 'activeId', (x) => text(x, MAX_ID, 'active account'));
    optional(d, 'copyMode', bool('copyMode'));
    optional(d, 'brokers', (x) => {
      if (!isObj(x)) fail('books: not an object');
      for (const [id, b] of Object.entries(x as Record<string, unknown>)) {
        text(id, MAX_ID, 'book id');
        book(b);
      }
    });
    optional(d, 'peak', (x) => pairs(x, 'peak', (v) => num(v, 'peak')));
    optional(d, 'day', (x) =>
      pairs(x, 'day', (v) => {
        const r = known(v, ['date', 'equity'], 'day');
        text(r.date, 32, 'date');
        num(r.equity, 'day equity');
      }),
    );
    optional(d, 'locked', (x) =>
      pairs(x, 'locked', (v) => {
        const r = known(v, ['reason'], 'lock');
        if (r.reason !== 'daily-loss' && r.reason !== 'drawdown' && r.reason !== 'target') fail('lock reason: unknown');
      }),
    );
    optional(d, 'trades', (x) =>
      pairs(x, 'trades', (v) => {
        const r = known(v, ['date', 'count'], 'trade count');
        text(r.date, 32, 'date');
        num(r.count, 'trade count');
      }),
    );
    optional(d, 'pending', (x) => list(x, MAX_ORDERS, 'orders').forEach(order));
    return undefined;
  } catch (e) {
    if (e instanceof Refused) return e.message;
    throw e;
  }
}

/** Parses an accounts file's text; undefined when it is too large, not JSON or refused. */
export function parseAccountsFile(text: string): unknown {
  if (new TextEncoder().encode(text).length > MAX_FILE_BYTES) return undefined;
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return undefined;
  }
  return refusal(data) === undefined ? data : undefined;
}
