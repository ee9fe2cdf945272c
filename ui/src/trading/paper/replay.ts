// The chart replay's account: made (or started over) at the paper balance when a replay
// begins and made active; when it ends, the account that was active before comes back.
// It lives in this window's memory only and is never listed, stored or copied to.

import { paperBalance } from '../paperSettings';
import { restartRules } from './prop';
import type { AccountsState } from './state';
import { REPLAY_ID } from './types';

export function beginReplay(s: AccountsState): void {
  s.replaying = true;
  const current = s.getActiveId();
  if (current !== REPLAY_ID) s.replayReturnId = current;
  const startBalance = paperBalance();
  let meta = s.meta(REPLAY_ID);
  if (!meta) {
    meta = { id: REPLAY_ID, name: 'Replay', rules: { startBalance }, copy: false, replay: true };
    s.metas = [...s.metas, meta];
  } else {
    meta = { ...meta, rules: { ...meta.rules, startBalance } };
    const m = meta;
    s.metas = s.metas.map((x) => (x.id === REPLAY_ID ? m : x));
  }
  let book = s.brokers.get(REPLAY_ID);
  if (!book) {
    book = s.newBook(REPLAY_ID);
    s.brokers.set(REPLAY_ID, book);
  }
  book.reset();
  restartRules(s, REPLAY_ID, startBalance);
  s.pending = s.pending.filter((o) => o.accountId !== REPLAY_ID);
  s.activeId = REPLAY_ID;
}

export function endReplay(s: AccountsState): void {
  s.replaying = false;
  // Its orders could only ever fill on replayed prices, and none come once it ends.
  s.pending = s.pending.filter((o) => o.accountId !== REPLAY_ID);
  const back = s.replayReturnId;
  const ok = back !== undefined && back !== REPLAY_ID && s.brokers.has(back) && s.meta(back);
  s.activeId = ok ? back : (s.listedMetas()[0]?.id ?? '');
  s.active();
}
