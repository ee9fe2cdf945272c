// Following a flatten to its end: its close order read by id, a lost close looked up, a
// broker read on demand read again, and the guard lifted (the exits cancelled at flat).

import { notify } from '../alerts/notify';
import { errorText, exitOrders, exitSide, onBrokerChange, type WorkingOrder } from './orders';
import { mirrored, outcome } from './routerFlattenOutcome';
import { stampHeard } from './routerFlattenHeard';
import { pendingOf, positionQty, readsOf, reported } from './routerFlattenReads';
import { tellNeverFound, tellOrderOver, tellReadsFailing } from './routerFlattenTell';
import { namePlaced } from './placed';
import { POLL_MS } from './routerPolling';
import { flattening, follow, forget, keep, onGuardsChanged, rewrite, stored, type InFlight } from './routerWatches';

/** Ends the guard: at flat the exits go; without flat a watch stays unless nothing was placed. */
export function release(key: string, f: InFlight, how: 'flat' | 'done' | 'gone' | 'over', nothingTraded = false): void {
  if (flattening.get(key) !== f) return;
  // A close settled on a read that showed what it filled makes every other window read the
  // contract again before it sizes a press; one that traded nothing changes no figure.
  const qty = reported(f.adapter, f.contract) ? positionQty(f.adapter, f.contract) : undefined;
  const unfilled = f.word?.over === true && !(f.word.filled > 0) && !f.word.fillsMayBeMissing;
  const judged = qty !== undefined && (qty === 0 || !f.before.includes(qty));
  stampHeard(f.adapter, f.contract, nothingTraded || unfilled ? 'untraded' : judged ? 'judged' : 'unjudged');
  if (f.timer !== null) clearTimeout(f.timer);
  f.timer = null;
  f.following = false;
  f.seeking = false;
  // A mirrored guard lifts here alone: its exits are its window's, and so is its record.
  // Lifted by the broker's word about its close order, which every window hears alike, the
  // record is left as a watch: no window holds Flatten for it any more, and the window whose
  // record it is still cancels the exits at flat. A close
  // read as over short of flat leaves a watch too: what a read said it filled may fall short
  // of what it did (a broker's fills list can lag or drop off), and at flat its exits must go.
  // A refusal placed nothing, and leaves none but the watch the press took over.
  const own = !mirrored(f);
  const settled = !own && f.order !== undefined && f.guard;
  const readOver = f.guard && f.word?.over === true && how === 'over';
  if (own && readOver) tellOrderOver(f);
  if (own && how === 'done' && f.lost && f.order === undefined && f.guard) tellNeverFound(f);
  // Another window's record is stored again only while that window has not removed it.
  if (how === 'done' || readOver || (how === 'over' && f.watched)) {
    f.guard = false;
    if (own) keep(f);
    else if (settled) rewrite(f);
    return;
  }
  flattening.delete(key);
  if (own) forget(f);
  else if (settled) {
    f.guard = false;
    rewrite(f);
  }
  if (how === 'flat' && own) void cancelExits(f);
}

/**
 * Reads the close order by its id, at once and then every poll's time, until its word
 * settles the guard. A read that fails tells nothing: the next one may (reads failing for a
 * minute while the contract reads flat are told, with the exits they leave). Once the order
 * is over the position is read too, which may settle it.
 */
export function followOrder(key: string, f: InFlight): void {
  const read = f.adapter.readOrder?.bind(f.adapter);
  const id = f.order;
  if (id === undefined || !read || f.following || !f.guard) return;
  f.following = true;
  const look = () => {
    f.timer = null;
    void read(id)
      .then(
        (w) => {
          if (flattening.get(key) !== f) return;
          f.word = w;
          f.readsFailing = undefined;
          if (w.over || w.replaced) return f.adapter.refresh().catch(() => {});
        },
        (e: unknown) => {
          // A read that fails tells nothing of the order; for long, the trader is told what
          // that leaves working.
          if (flattening.get(key) !== f) return;
          f.readsFailing = {
            since: f.readsFailing?.since ?? Date.now(),
            why: errorText(e),
            told: f.readsFailing?.told,
          };
        },
      )
      .then(() => {
        if (flattening.get(key) !== f || !f.guard || !f.following) return;
        tellReadsFailing(f);
        const how = outcome(f);
        if (how) release(key, f, how);
        else f.timer = setTimeout(look, POLL_MS);
      });
  };
  look();
}

/**
 * Looks up a close whose answer named no order, at once and then every poll's time, until
 * the broker's word finds it (it is then followed by its id) or the guard settles without
 * it (flat, or the day's end). Not found, or a look-up that fails, holds the guard.
 */
export function seekOrder(key: string, f: InFlight): void {
  const find = f.adapter.findClose?.bind(f.adapter);
  const side = exitSide(f.qty);
  if (!find || !side || f.seeking || f.order !== undefined || !f.guard || mirrored(f)) return;
  f.seeking = true;
  const look = () => {
    f.timer = null;
    const most = Math.max(...f.before.map((b) => Math.abs(b)));
    void find({ contract: f.contract, side, at: f.at, clientId: f.clientId ?? '', key: f.id, most })
      .then(
        (found) => {
          if (flattening.get(key) !== f) return;
          if (typeof found !== 'string') {
            f.among = found?.among ?? 0;
            return;
          }
          f.order = found;
          namePlaced(f.id, found);
          keep(f);
        },
        // A look-up that fails finds nothing: the next one may.
        () => {},
      )
      .then(() => (f.order === undefined ? f.adapter.refresh().catch(() => {}) : undefined))
      .then(() => {
        if (flattening.get(key) !== f || !f.guard || !f.seeking) return;
        if (f.order !== undefined) {
          f.seeking = false;
          followOrder(key, f);
          return;
        }
        const how = outcome(f);
        if (how) release(key, f, how);
        else f.timer = setTimeout(look, POLL_MS);
      });
  };
  look();
}

function releaseReported(): void {
  heal();
  for (const [k, f] of flattening) {
    // A mirrored guard follows its record: gone there, it has played out.
    if (mirrored(f) && !follow(f)) {
      if (f.timer !== null) clearTimeout(f.timer);
      flattening.delete(k);
      continue;
    }
    const how = outcome(f);
    if (how) release(k, f, how);
    else if (f.order !== undefined) followOrder(k, f);
    else if (f.lost) seekOrder(k, f);
  }
}

onBrokerChange(releaseReported);

/**
 * Stores again each guard of this window that the stored list lost (removed, or damaged and
 * read back without it), so that other windows keep holding Flatten.
 */
let healing = false;
function heal(): void {
  // Storing one tells of the change again: that call, or one made while storage refuses, is no new loss.
  if (healing) return;
  healing = true;
  try {
    for (const f of flattening.values()) if (f.guard && !mirrored(f) && !stored(f)) keep(f);
  } finally {
    healing = false;
  }
}

onGuardsChanged(heal);

/**
 * Once a flatten has taken the contract to flat, every order of it on the exit side would open
 * a position the other way: each is cancelled, whatever its size, never before (the position
 * is never unprotected while open). Entries on the other side stay. A cancel that fails is
 * told by name.
 */
async function cancelExits(f: InFlight): Promise<void> {
  const exits = exitOrders(pendingOf(f.adapter, f.contract), f.qty);
  const where = f.contract === f.symbol ? f.symbol : `${f.symbol} (${f.contract})`;
  const failed: WorkingOrder[] = [];
  await Promise.all(
    exits.map(async (o) => {
      const ok = await f.adapter.cancel(o.id).catch(() => false);
      if (!ok) failed.push(o);
    }),
  );
  if (failed.length === 0) return;
  // A cancel refused for an order already gone (another window cancelled it, or it ended)
  // leaves nothing working: a broker read on demand tells, read again in full, which still
  // work. Any other tells each failure.
  let still: Set<string> | undefined;
  const before = f.adapter.refreshesAfterCommand ? readsOf(f.adapter) : undefined;
  if (before !== undefined) {
    await f.adapter.refresh().catch(() => {});
    if (readsOf(f.adapter) !== before) still = new Set(pendingOf(f.adapter, f.contract).map((o) => o.id));
  }
  for (const o of failed)
    if (!still || still.has(o.id))
      notify(
        'Exit still working',
        `${where}: the ${o.side} ${o.kind} ${o.qty} @ ${o.price} that protected the flattened position could not be cancelled at ${f.adapter.label}; it could open a new position. Cancel it there.`,
      );
}

/**
 * A broker whose view is read on demand is read once more, a poll's time after the answer;
 * a read that failed shows nothing new, so it is tried again a poll's time later.
 */
export function lookAgain(key: string, f: InFlight): void {
  if (!f.adapter.refreshesAfterCommand || f.adapter.keepsPosition) return;
  f.timer = setTimeout(() => {
    f.timer = null;
    const before = readsOf(f.adapter);
    void f.adapter
      .refresh()
      .catch(() => {})
      .then(() => {
        if (flattening.get(key) !== f || !f.guard) return;
        if (before !== undefined && readsOf(f.adapter) === before) {
          lookAgain(key, f);
          return;
        }
        const how = outcome(f);
        if (how) release(key, f, how);
      });
  }, POLL_MS);
}
