// @vitest-environment jsdom
// A list every window shares, over random interleavings of changes made in several windows and
// of the storage engine's messages between them. Each window is its own web view: it changes
// its own copy of the storage at once, its writes reach the one stored value later (in order),
// and it hears of other windows' writes later still, by a storage event. Whatever the order,
// once everything has arrived: every window reads what is stored, no entry a window added is
// lost (unless a window removed it), none removed comes back, and a changed entry holds a
// change made to it.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { mergeLists, sharedStored } from './persist';

const KEY = 'test.shared';

interface Entry {
  id: string;
  v: string;
}

const parse = (text: string | null): Entry[] => (text === null ? [] : (JSON.parse(text) as Entry[]));

/** From the engine to a window: its own write is stored, or another window's was. */
type Message = { stored: true } | { stored: false; oldValue: string | null; newValue: string; hid: boolean };

/** The one stored value all windows' writes reach, in the order they arrive. */
class Engine {
  value: string | null;
  readonly windows: Win[] = [];
  private readonly writers: Win[] = [];
  /**
   * Changes crossed both ways: a window with a write on its way heard another's write that was
   * made before its writer had heard one that landed earlier (and so may hide it).
   */
  crossed = false;

  constructor(value: string | null) {
    this.value = value;
  }

  /** Stores `text` from `from`, which had heard `heard` writes of other windows when it wrote. */
  receive(from: Win, text: string, heard: number): void {
    const hid = this.writers.filter((w) => w !== from).length > heard;
    this.writers.push(from);
    const oldValue = this.value;
    this.value = text;
    from.inbox.push({ stored: true });
    if (oldValue === text) return;
    for (const w of this.windows) if (w !== from) w.inbox.push({ stored: false, oldValue, newValue: text, hid });
  }
}

/**
 * A web view with its own copy of the storage. A storage event sets the copy to the new value,
 * except while a write of its own is not yet confirmed stored: its own value stays then.
 * Confirmations come in order with the events, so the copy ends as the store has it.
 */
class Win {
  copy: string | null;
  unconfirmed = 0;
  heard = 0;
  readonly outbox: { text: string; heard: number }[] = [];
  readonly inbox: Message[] = [];
  private readonly listeners: ((ev: StorageEvent) => void)[] = [];
  readonly list: ReturnType<typeof sharedStored<Entry[]>>;

  constructor(private readonly engine: Engine) {
    this.copy = engine.value;
    engine.windows.push(this);
    this.list = sharedStored<Entry[]>(KEY, {
      load: () => parse(this.copy),
      save: (v) => this.write(JSON.stringify(v)),
      parse,
      merge: (b, m, t) => mergeLists(b, m, t, (e) => e.id),
      window: { read: () => this.copy, addEventListener: (_type, l) => this.listeners.push(l) },
    });
  }

  private write(text: string): boolean {
    if (text === this.copy) return true; // an unchanged value is not sent
    this.copy = text;
    this.unconfirmed++;
    this.outbox.push({ text, heard: this.heard });
    return true;
  }

  send(): void {
    const out = this.outbox.shift();
    if (out) this.engine.receive(this, out.text, out.heard);
  }

  hear(): void {
    const m = this.inbox.shift();
    if (!m) return;
    if (m.stored) {
      this.unconfirmed--;
      return;
    }
    this.heard++;
    if (m.hid && this.unconfirmed > 0) this.engine.crossed = true;
    if (this.unconfirmed === 0) this.copy = m.newValue;
    const ev = new StorageEvent('storage', { key: KEY, oldValue: m.oldValue, newValue: m.newValue });
    for (const l of this.listeners) l(ev);
  }
}

type Action = 'add' | 'remove' | 'change' | 'send' | 'hear';

interface Step {
  w: number;
  act: Action;
  pick: number;
}

/**
 * Runs `steps` in `windows` windows over a stored list of two entries, then delivers
 * everything left in the order `drain` picks (a merge's write is more to deliver).
 */
function simulate(windows: number, steps: readonly Step[], drain: readonly number[]) {
  const engine = new Engine(JSON.stringify([1, 2].map((i) => ({ id: `s${i}`, v: `s${i}` }))));
  const wins = Array.from({ length: windows }, () => new Win(engine));
  const added = new Set(['s1', 's2']);
  const removed = new Set<string>();
  const changes = new Map<string, Set<string>>();
  let n = 0;
  const run = ({ w: wi, act, pick }: Step) => {
    const w = wins[wi % windows];
    if (act === 'send') w.send();
    else if (act === 'hear') w.hear();
    else if (act === 'add') {
      const id = `e${++n}`;
      added.add(id);
      w.list.update((l) => {
        const at = pick % (l.length + 1);
        return [...l.slice(0, at), { id, v: id }, ...l.slice(at)];
      });
    } else
      w.list.update((l) => {
        if (l.length === 0) return l;
        const e = l[pick % l.length];
        if (act === 'remove') {
          removed.add(e.id);
          return l.filter((o) => o.id !== e.id);
        }
        const v = `c${++n}`;
        changes.set(e.id, (changes.get(e.id) ?? new Set()).add(v));
        return l.map((o) => (o.id === e.id ? { ...o, v } : o));
      });
  };
  steps.forEach(run);
  let settled = false;
  for (let i = 0; i < 10_000 && !settled; i++) {
    const busy = wins.flatMap((w, wi): Step[] => [
      ...(w.outbox.length ? [{ w: wi, act: 'send' as const, pick: 0 }] : []),
      ...(w.inbox.length ? [{ w: wi, act: 'hear' as const, pick: 0 }] : []),
    ]);
    if (busy.length === 0) settled = true;
    else run(busy[(drain.length ? drain[i % drain.length] : 0) % busy.length]);
  }
  return { engine, wins, added, removed, changes, settled };
}

function check(r: ReturnType<typeof simulate>): void {
  expect(r.settled, 'the windows settle').toBe(true);
  for (const [i, w] of r.wins.entries()) expect(w.copy, `window ${i} reads what is stored`).toBe(r.engine.value);
  const list = parse(r.engine.value);
  const ids = list.map((e) => e.id);
  expect(new Set(ids).size, `each entry once: ${ids}`).toBe(ids.length);
  const kept = [...r.added].filter((id) => !r.removed.has(id));
  expect([...ids].sort(), 'the entries added and not removed').toEqual(kept.sort());
  for (const e of list) {
    const made = r.changes.get(e.id);
    if (made) expect([...made], `${e.id} holds a change made to it`).toContain(e.v);
  }
}

const step = (w: number, act: Action, pick = 0): Step => ({ w, act, pick });

describe('a list every window shares', () => {
  it.each<[string, Step[], number[]]>([
    // The other window's add landed between this window's two writes: its event came while
    // the second was on its way, starting from this window's first.
    ['a change made while an earlier one is on its way', [step(0, 'add'), step(0, 'add'), step(1, 'add')], []],
    // Both windows removed the same entry, so this window read the other's text as its own
    // while its write was on its way; the other then added one, which that write would hide.
    ['the same change made in both windows', [step(0, 'remove'), step(1, 'remove'), step(1, 'add')], [9, 30]],
    // A third window heard this window's write, which hid another's add, as the whole truth
    // and added to it; the merge this window had on its way to restore that add must be
    // laid over the third window's text as well.
    [
      "a write built on one that hid another window's add",
      [
        step(2, 'add'),
        step(2, 'send'),
        step(2, 'hear'),
        step(0, 'add'),
        step(0, 'send'),
        step(2, 'hear'),
        step(2, 'add'),
      ],
      [49],
    ],
  ])('keeps every entry: %s', (_name, steps, drain) => {
    const r = simulate(1 + Math.max(1, ...steps.map((s) => s.w)), steps, drain);
    expect(r.engine.crossed).toBe(false);
    check(r);
  });

  it('loses nothing over random interleavings of windows and storage events', () => {
    const steps = fc.array(
      fc.record({
        w: fc.nat(2),
        act: fc.constantFrom<Action>('add', 'remove', 'change', 'send', 'hear', 'send', 'hear'),
        pick: fc.nat(20),
      }),
      { maxLength: 40 },
    );
    fc.assert(
      fc.property(fc.integer({ min: 2, max: 3 }), steps, fc.array(fc.nat(100)), (windows, s, drain) => {
        const r = simulate(windows, s, drain);
        fc.pre(!r.engine.crossed); // see sharedStored: not covered
        check(r);
      }),
      { numRuns: 1000 },
    );
  });
});
