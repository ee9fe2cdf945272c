import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CORRUPT_COPIES,
  corruptKey,
  damageSeen,
  keepCorrupt,
  mergeLists,
  notSavedSeen,
  onDamagedStore,
  onNotSaved,
  parseStoredList,
  parseStoredObject,
  readStoredList,
  readText,
  registerStorageCache,
  sharedStored,
  writeText,
} from './persist';

const KEY = 'test.list';

/** Local storage holding at most `room` characters (keys and values), as a full disk would. */
function budget(room: number) {
  const real = Storage.prototype.setItem;
  return vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
    let used = 0;
    for (let i = 0; i < this.length; i++) {
      const key = this.key(i)!;
      if (key !== k) used += key.length + (this.getItem(key)?.length ?? 0);
    }
    if (used + k.length + v.length > room) throw new DOMException('full', 'QuotaExceededError');
    real.call(this, k, v);
  });
}

function heard() {
  const damaged: [string, boolean][] = [];
  const notSaved: [string, string][] = [];
  const offs = [
    onDamagedStore((k, copied) => damaged.push([k, copied])),
    onNotSaved((k, why) => notSaved.push([k, why])),
  ];
  return {
    damaged,
    notSaved,
    off() {
      for (const off of offs) off();
      for (const [k] of damaged) damageSeen(k);
      for (const [k] of notSaved) notSavedSeen(k);
    },
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('salvaging a damaged list', () => {
  const item = (i: number) => ({ id: `a${i}`, symbol: 'CL', price: 60 + i, note: 'x, [y] {z}' });
  const five = JSON.stringify([1, 2, 3, 4, 5].map(item));
  // Positions just after the second element's closing brace, and inside the third.
  const afterSecond = five.indexOf('},{', five.indexOf('"a2"')) + 1;
  const insideThird = five.indexOf('"a3"') + 2;
  const at = (i: number, s: string) => five.slice(0, i) + s + five.slice(i);
  const ids = (text: string) => parseStoredList(text).items.map((x) => (x as { id: string }).id);

  it.each([
    ['a control byte between elements', at(afterSecond, '\u0001'), ['a1', 'a2', 'a3', 'a4', 'a5']],
    ['a stray quote between elements', at(afterSecond, '"'), ['a1', 'a2', 'a3', 'a4', 'a5']],
    ['a stray bracket between elements', at(afterSecond, ']'), ['a1', 'a2', 'a3', 'a4', 'a5']],
    ['a stray brace between elements', at(afterSecond, '{'), ['a1', 'a2', 'a3', 'a4', 'a5']],
    ['a control byte inside an element', at(insideThird, '\u0001'), ['a1', 'a2', 'a4', 'a5']],
    ['a stray quote inside an element', at(insideThird, '"'), ['a1', 'a2', 'a4', 'a5']],
    ['a text cut short', five.slice(0, -3), ['a1', 'a2', 'a3', 'a4']],
  ])('keeps every whole element around %s', (_name, text, kept) => {
    expect(parseStoredList(text).whole).toBe(false);
    expect(ids(text)).toEqual(kept);
  });

  it('keeps plain values and reads a whole or non-list text as before', () => {
    expect(parseStoredList('[7,13\u0001,21]').items).toEqual([7, 13, 21]);
    expect(parseStoredList('["m1","m5"\u0001,"h1"]').items).toEqual(['m1', 'm5', 'h1']);
    expect(parseStoredList(five)).toEqual({ items: JSON.parse(five), whole: true });
    expect(parseStoredList('{"a":1}')).toEqual({ items: [], whole: false });
  });

  it('keeps all of 10,000 entries but the damaged one', () => {
    const text = JSON.stringify(Array.from({ length: 10_000 }, (_, i) => item(i)));
    const tenth = text.indexOf('"a10"');
    expect(parseStoredList(text.slice(0, tenth) + '\u0001' + text.slice(tenth)).items).toHaveLength(9_999);
  });
});

describe('salvaging a damaged object', () => {
  const entry = (i: number) => [`P${i}`, { qty: i, avg: 100 + i, note: 'x, "y": {z}' }] as const;
  const five = JSON.stringify(Object.fromEntries([1, 2, 3, 4, 5].map(entry)));
  const afterSecond = five.indexOf(',"P3"');
  const insideThird = five.indexOf('"P3"') + 8;
  const at = (i: number, s: string) => five.slice(0, i) + s + five.slice(i);
  const names = (text: string) => parseStoredObject(text).members.map(([n]) => n);

  it.each([
    ['a control byte between members', at(afterSecond, '\u0001'), ['P1', 'P2', 'P3', 'P4', 'P5']],
    ['a stray quote between members', at(afterSecond, '"'), ['P1', 'P2', 'P3', 'P4', 'P5']],
    ['a stray quote inside a member', at(insideThird, '"'), ['P1', 'P2', 'P4', 'P5']],
    ['a stray brace between members', at(afterSecond, '}'), ['P1', 'P2', 'P3', 'P4', 'P5']],
    ['a control byte inside a member', at(insideThird, '\u0001'), ['P1', 'P2', 'P4', 'P5']],
    ['a text cut short', five.slice(0, -3), ['P1', 'P2', 'P3', 'P4']],
  ])('keeps every whole member around %s', (_name, text, kept) => {
    expect(parseStoredObject(text).whole).toBe(false);
    expect(names(text)).toEqual(kept);
    for (const [n, v] of parseStoredObject(text).members) expect(v).toEqual(entry(Number(n.slice(1)))[1]);
  });

  it('reads a whole or non-object text as before', () => {
    expect(parseStoredObject(five)).toEqual({ members: Object.entries(JSON.parse(five)), whole: true });
    expect(parseStoredObject('[1]')).toEqual({ members: [], whole: false });
  });
});

describe('damaged text and its copy', () => {
  const read = (raw: unknown) => (typeof raw === 'number' ? raw : null);

  it('writes back what it read once the copy is stored', () => {
    const told = heard();
    localStorage.setItem(KEY, '[1,2\u0001,3]');
    expect(readStoredList(KEY, read)).toEqual([1, 2, 3]);
    expect(localStorage.getItem(`${KEY}.corrupt`)).toBe('[1,2\u0001,3]');
    expect(localStorage.getItem(KEY)).toBe('[1,2,3]');
    expect(told.damaged).toEqual([[KEY, true]]);
    told.off();
  });

  it('leaves the damaged text in place while its copy does not fit, and refuses writes over it', () => {
    const damaged = `[${Array.from({ length: 300 }, (_, i) => i + 1).join(',')}\u0001]`;
    localStorage.setItem(KEY, damaged);
    const full = budget(KEY.length + damaged.length + 100);
    const told = heard();
    expect(readStoredList(KEY, read)).toHaveLength(300);
    expect(localStorage.getItem(KEY)).toBe(damaged);
    expect(localStorage.getItem(`${KEY}.corrupt`)).toBeNull();
    expect(told.damaged).toEqual([[KEY, false]]);

    // A small change would fit, but would write over the only copy of the damaged text.
    expect(writeText(KEY, '[1]')).toBe(false);
    expect(localStorage.getItem(KEY)).toBe(damaged);
    expect(told.notSaved).toEqual([[KEY, 'damaged']]);

    // With room again the copy is made first, and the user told so.
    full.mockRestore();
    expect(writeText(KEY, '[1]')).toBe(true);
    expect(localStorage.getItem(`${KEY}.corrupt`)).toBe(damaged);
    expect(told.damaged.at(-1)).toEqual([KEY, true]);
    told.off();
  });

  it('keeps the copy of each damage under a name of its own, and a text kept already once', () => {
    const told = heard();
    const damages = ['[1,2\u0001,3]', '[4,5\u0002,6]', '[1,2\u0001,3]', '[7\u0003]'];
    for (const text of damages) {
      localStorage.setItem(KEY, text);
      readStoredList(KEY, read);
    }
    expect(localStorage.getItem(`${KEY}.corrupt`)).toBe('[1,2\u0001,3]');
    expect(localStorage.getItem(`${KEY}.corrupt-2`)).toBe('[4,5\u0002,6]');
    expect(localStorage.getItem(`${KEY}.corrupt-3`)).toBe('[7\u0003]');
    expect(localStorage.getItem(`${KEY}.corrupt-4`)).toBeNull();
    // Another store (the paper accounts' own, say) numbers its copies the same way.
    const mem = new Map<string, string>([[`other.corrupt`, 'first']]);
    const store = { read: (k: string) => mem.get(k) ?? null, write: (k: string, t: string) => void mem.set(k, t) };
    mem.set('other', 'second\u0001');
    expect(keepCorrupt('other', store)).toBe(true);
    expect([...mem]).toEqual([
      ['other.corrupt', 'first'],
      ['other', 'second\u0001'],
      ['other.corrupt-2', 'second\u0001'],
    ]);
    told.off();
  });

  it('once every numbered name is taken, only the last is written over', () => {
    for (let n = 1; n <= CORRUPT_COPIES; n++) localStorage.setItem(corruptKey(KEY, n), `old ${n}`);
    localStorage.setItem(KEY, '[9\u0001]');
    const told = heard();
    readStoredList(KEY, read);
    expect(localStorage.getItem(`${KEY}.corrupt`)).toBe('old 1');
    expect(localStorage.getItem(corruptKey(KEY, CORRUPT_COPIES))).toBe('[9\u0001]');
    told.off();
  });
});

describe('a full storage', () => {
  /** A cache of ours with entries written at the given times. */
  function cache(times: Record<string, number>) {
    for (const k of Object.keys(times)) localStorage.setItem(k, 'c'.repeat(100));
    const dropped: string[] = [];
    const off = registerStorageCache({
      entries: () => Object.keys(times).flatMap((key) => (readText(key) === null ? [] : [{ key, at: times[key] }])),
      drop: (key) => {
        dropped.push(key);
        localStorage.removeItem(key);
      },
    });
    return { dropped, off };
  }

  it("makes room from the program's caches, oldest first, for what the trader made", () => {
    const c = cache({ 'cache.b': 2, 'cache.a': 1, 'cache.c': 3 });
    budget(3 * (7 + 100) + 20);
    expect(writeText(KEY, 'x'.repeat(150))).toBe(true);
    expect(c.dropped).toEqual(['cache.a', 'cache.b']);
    expect(readText('cache.c')).not.toBeNull();
    c.off();
  });

  it('tells once, and stores nothing, when even the emptied caches leave too little room', () => {
    const c = cache({ 'cache.a': 1 });
    budget(200);
    const told = heard();
    expect(writeText(KEY, 'x'.repeat(500))).toBe(false);
    expect(writeText(KEY, 'x'.repeat(501))).toBe(false);
    expect(c.dropped).toEqual(['cache.a']);
    expect(readText(KEY)).toBeNull();
    expect(told.notSaved).toEqual([[KEY, 'full']]);
    told.off();
    c.off();
  });
});

describe('a value shared by windows', () => {
  it.each([
    ['both added', ['a'], ['b', 'a'], ['c', 'a'], ['b', 'c', 'a']],
    ['mine removed, theirs added', ['a', 'b'], ['a'], ['a', 'b', 'c'], ['a', 'c']],
    ['theirs removed, mine added', ['a', 'b'], ['a', 'b', 'c'], ['a'], ['a', 'c']],
    ['the same added in both', [], ['a'], ['a'], ['a']],
  ])('merges when %s', (_name, base, mine, theirs, merged) => {
    expect(mergeLists(base, mine, theirs, (x) => x)).toEqual(merged);
  });

  it('keeps a change of mine to an entry, and gives an added entry a new id when theirs took it', () => {
    const base = [{ id: '1', v: 0 }];
    const mine = [
      { id: '2', v: 'mine' },
      { id: '1', v: 1 },
    ];
    const theirs = [
      { id: '2', v: 'theirs' },
      { id: '1', v: 0 },
    ];
    expect(
      mergeLists(
        base,
        mine,
        theirs,
        (x) => x.id,
        (x) => ({ ...x, id: '3' }),
      ),
    ).toEqual([
      { id: '3', v: 'mine' },
      { id: '2', v: 'theirs' },
      { id: '1', v: 1 },
    ]);
  });

  it("puts back the other window's change that its own write hid", () => {
    localStorage.setItem(KEY, '["a"]');
    const list = sharedStored<string[]>(KEY, {
      load: () => JSON.parse(readText(KEY) ?? '[]') as string[],
      save: (v) => writeText(KEY, JSON.stringify(v)),
      parse: (t) => (t === null ? [] : (JSON.parse(t) as string[])),
      merge: (b, m, t) => mergeLists(b, m, t, (x) => x),
    });
    let changes = 0;
    const off = list.follow(() => changes++);
    list.update((v) => [...v, 'mine']);
    // The other window wrote from the same stored list; its write landed first.
    const event = (oldValue: string, newValue: string) =>
      window.dispatchEvent(new StorageEvent('storage', { key: KEY, oldValue, newValue }));
    event('["a"]', '["a","theirs"]');
    expect(JSON.parse(readText(KEY)!)).toEqual(['a', 'mine', 'theirs']);
    // A later write made over ours (it saw ours) is taken as it is: nothing comes back.
    localStorage.setItem(KEY, '["a"]');
    event('["a","mine","theirs"]', '["a"]');
    expect(readText(KEY)).toBe('["a"]');
    expect(changes).toBe(3);
    off();
  });
});

describe('keepCorrupt', () => {
  it('has nothing to copy for an empty key', () => {
    expect(keepCorrupt('test.none')).toBe(true);
    expect(readText('test.none.corrupt')).toBeNull();
  });
});
