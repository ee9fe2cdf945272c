import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  allJournalTags,
  getJournalEntry,
  JOURNAL_KEY,
  journalKey,
  journalTagStats,
  parseTags,
  journalNotice,
  resetJournalForTests,
  setJournalEntry,
  subscribeJournal,
  syncJournal,
  type JournalRow,
} from './journal';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';
import { resetStoreFindingsForTests, storeNoticesNow, type StoreFinding } from './storeFindings';

beforeEach(() => {
  localStorage.clear();
  resetJournalForTests();
  resetStoreFindingsForTests();
});
afterEach(() => {
  removeTestShim();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/**
 * A store holding journal rows, speaking the journal commands. `hold`: a command name whose
 * answer waits for `release()`; the answer is what the store held when it was asked.
 */
function fakeStore(
  rows: JournalRow[],
  opts: { closed?: boolean; hold?: string; refuse?: string[]; findings?: StoreFinding[] } = {},
) {
  const table = new Map(rows.map((r) => [r.trade_key, r]));
  let release: () => void = () => {};
  const held = new Promise<void>((r) => (release = r));
  let asked: () => void = () => {};
  const wasAsked = new Promise<void>((r) => (asked = r));
  const t = installTestShim(async (name, args) => {
    if (name === 'store_status' && opts.findings) return { open: !opts.closed, findings: opts.findings };
    if (opts.closed) throw 'store is not open';
    if (name === 'journal_set' && opts.refuse?.length) throw opts.refuse.shift();
    if (name === opts.hold) {
      const snapshot = [...table.values()].map((r) => ({ ...r }));
      asked();
      await held;
      if (name === 'journal_all') return snapshot;
    }
    if (name === 'journal_import') {
      let n = 0;
      for (const r of args.rows as JournalRow[]) {
        if (!table.has(r.trade_key)) {
          table.set(r.trade_key, r);
          n++;
        }
      }
      return n;
    }
    if (name === 'journal_all') return [...table.values()];
    if (name === 'journal_set') {
      const { tradeKey, note, tags, edited } = args as {
        tradeKey: string;
        note: string;
        tags: string[];
        edited: number;
      };
      if (note.trim() === '' && tags.length === 0) table.delete(tradeKey);
      else table.set(tradeKey, { trade_key: tradeKey, note, tags, edited });
      return null;
    }
    throw `Command ${name} not found`;
  });
  return { ...t, table, open: () => (opts.closed = false), release: () => release(), wasAsked };
}

describe('entries', () => {
  it('normalises note and tags', () => {
    setJournalEntry('1:ES', '  Late entry  ', ['News', ' news ', 'Big  Move']);
    expect(getJournalEntry('1:ES')).toMatchObject({ note: 'Late entry', tags: ['news', 'big move'] });
    expect(parseTags(' A, b ,,a , C  d')).toEqual(['a', 'b', 'c d']);
    expect(journalKey(1700000000000, 'ES')).toBe('1700000000000:ES');
  });

  it('outside the shell edits persist locally and no command is called', () => {
    const seen = vi.fn();
    subscribeJournal(seen);
    setJournalEntry('1:ES', 'n', ['t']);
    expect(JSON.parse(localStorage.getItem(JOURNAL_KEY)!)['1:ES'].note).toBe('n');
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('a blank note with no tags removes locally and deletes in the store', async () => {
    const s = fakeStore([]);
    setJournalEntry('1:ES', 'x', []);
    setJournalEntry('1:ES', '   ', []);
    await flush();
    expect(getJournalEntry('1:ES')).toBeUndefined();
    expect(s.named('journal_set').at(-1)).toMatchObject({ tradeKey: '1:ES', note: '', tags: [] });
  });

  it('a failing store write warns and keeps the edit locally', async () => {
    fakeStore([], { closed: true });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    setJournalEntry('1:ES', 'x', []);
    await flush();
    expect(warn.mock.calls[0][0]).toBe('journal: durable write failed');
    expect(getJournalEntry('1:ES')?.note).toBe('x');
  });

  it.each(['not json', '[]', '42', 'null', '"text"'])(
    'stored %j is kept aside as .corrupt; journal starts empty',
    (text) => {
      localStorage.setItem(JOURNAL_KEY, text);
      expect(allJournalTags()).toEqual([]);
      expect(localStorage.getItem(`${JOURNAL_KEY}.corrupt`)).toBe(text);
    },
  );

  it('keeps only well-formed members when loading', () => {
    localStorage.setItem(
      JOURNAL_KEY,
      JSON.stringify({
        a: { note: 'n', tags: ['x', 3], edited: 'nope' },
        b: { note: 1, tags: [] },
        c: 'str',
        d: { note: 'm', tags: 'x' },
      }),
    );
    expect(getJournalEntry('a')).toEqual({ note: 'n', tags: ['x'], edited: 0 });
    expect(getJournalEntry('b') ?? getJournalEntry('c') ?? getJournalEntry('d')).toBeUndefined();
  });

  it('tag list and tag statistics', () => {
    setJournalEntry('1:ES', 'a', ['breakout', 'news']);
    setJournalEntry('2:ES', 'b', ['breakout']);
    setJournalEntry('3:ES', 'c', ['breakout', 'fade']);
    expect(allJournalTags()).toEqual(['breakout', 'fade', 'news']);
    const stats = journalTagStats([
      { t: 1, symbol: 'ES', pnl: 50 },
      { t: 2, symbol: 'ES', pnl: -20 },
      { t: 3, symbol: 'ES', pnl: 0 },
      { t: 4, symbol: 'ES', pnl: 99 },
    ]);
    expect(stats[0]).toEqual({ tag: 'breakout', trades: 3, pnl: 30, wins: 1 });
    expect(stats.slice(1).map((s) => s.tag)).toEqual(['news', 'fade']);
  });
});

describe('sync', () => {
  it('the store’s version wins for an older local edit; local-only entries are added to the store', async () => {
    localStorage.setItem(
      JOURNAL_KEY,
      JSON.stringify({
        '1:ES': { note: 'local', tags: [], edited: 100 },
        '2:NQ': { note: 'only here', tags: ['x'], edited: 5 },
      }),
    );
    const s = fakeStore([{ trade_key: '1:ES', note: 'store', tags: [], edited: 200 }]);
    await syncJournal();
    expect(getJournalEntry('1:ES')?.note).toBe('store');
    expect(s.table.get('2:NQ')?.note).toBe('only here');
    expect(s.named('journal_set')).toEqual([]);
  });

  it('a newer local edit is sent again and kept', async () => {
    localStorage.setItem(JOURNAL_KEY, JSON.stringify({ '1:ES': { note: 'newer', tags: ['late'], edited: 300 } }));
    const s = fakeStore([{ trade_key: '1:ES', note: 'older', tags: [], edited: 200 }]);
    await syncJournal();
    expect(getJournalEntry('1:ES')?.note).toBe('newer');
    expect(s.named('journal_set')).toEqual([{ tradeKey: '1:ES', note: 'newer', tags: ['late'], edited: 300 }]);
    expect(s.table.get('1:ES')?.note).toBe('newer');
    expect(JSON.parse(localStorage.getItem(JOURNAL_KEY)!)['1:ES'].note).toBe('newer');
  });

  it('a deletion made while the store was closed is not brought back', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1000);
    const s = fakeStore([{ trade_key: '1:ES', note: 'in store', tags: [], edited: 500 }], { closed: true });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await syncJournal(); // store closed: stays on local storage
    setJournalEntry('1:ES', '', []);
    await flush();
    resetJournalForTests(); // next run; the store is open again
    s.open();
    await syncJournal();
    expect(getJournalEntry('1:ES')).toBeUndefined();
    expect(s.table.has('1:ES')).toBe(false);
    expect(localStorage.getItem('lodestone.journal.deleted.v1')).toBeNull();
  });

  it('a row edited in the store after a local deletion is kept', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1000);
    const s = fakeStore([], { closed: true });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    setJournalEntry('1:ES', '', []);
    await flush();
    s.table.set('1:ES', { trade_key: '1:ES', note: 'later', tags: [], edited: 2000 });
    s.open();
    resetJournalForTests();
    await syncJournal();
    expect(getJournalEntry('1:ES')?.note).toBe('later');
  });

  it('a closed store leaves the working copy and warns', async () => {
    localStorage.setItem(JOURNAL_KEY, JSON.stringify({ '1:ES': { note: 'x', tags: [], edited: 1 } }));
    fakeStore([], { closed: true });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await syncJournal();
    expect(getJournalEntry('1:ES')?.note).toBe('x');
    expect(warn.mock.calls[0][0]).toBe('journal: durable store unavailable, staying on local storage');
  });

  // An edit made while the sync waits for the store: which command was waiting, the edit
  // (key, note; an empty note deletes), and the note each key has after the sync, both here
  // and in the store (undefined: no entry).
  it.each<[string, 'journal_all' | 'journal_import', [string, string], Record<string, string | undefined>]>([
    [
      'an edit of a key the store holds',
      'journal_all',
      ['1:ES', 'edited meanwhile'],
      { '1:ES': 'edited meanwhile', '2:NQ': 'local' },
    ],
    [
      'a new entry',
      'journal_all',
      ['3:CL', 'new meanwhile'],
      { '1:ES': 'store', '2:NQ': 'local', '3:CL': 'new meanwhile' },
    ],
    ['a deletion of a key the store holds', 'journal_all', ['1:ES', ''], { '1:ES': undefined, '2:NQ': 'local' }],
    ['a deletion of a local-only key', 'journal_all', ['2:NQ', ''], { '1:ES': 'store', '2:NQ': undefined }],
    [
      'an edit while the import runs',
      'journal_import',
      ['1:ES', 'edited meanwhile'],
      { '1:ES': 'edited meanwhile', '2:NQ': 'local' },
    ],
  ])('%s made while the store answers (%s) survives the merge', async (_name, hold, [key, note], want) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1000);
    localStorage.setItem(JOURNAL_KEY, JSON.stringify({ '2:NQ': { note: 'local', tags: [], edited: 5 } }));
    const s = fakeStore([{ trade_key: '1:ES', note: 'store', tags: [], edited: 500 }], { hold });
    const sync = syncJournal();
    await s.wasAsked;
    setJournalEntry(key, note, []);
    await flush();
    s.release();
    await sync;
    await flush();
    const local = JSON.parse(localStorage.getItem(JOURNAL_KEY)!) as Record<string, { note: string }>;
    for (const [k, n] of Object.entries(want)) {
      expect(getJournalEntry(k)?.note).toBe(n);
      expect(local[k]?.note).toBe(n);
      expect(s.table.get(k)?.note).toBe(n);
    }
  });

  it('runs once per run and never outside the shell', async () => {
    await syncJournal();
    const s = fakeStore([]);
    await syncJournal();
    await syncJournal();
    expect(s.named('journal_all')).toHaveLength(1);
  });
});

describe('the store beside another program', () => {
  // Another program held the store past the store's wait: the edit is kept, sent again,
  // and the trader is told until it has gone through.
  it('a refused write is kept and sent again, and the notice says so until it is stored', async () => {
    vi.useFakeTimers();
    const s = fakeStore([], { refuse: ['database is locked', 'database is locked'] });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    setJournalEntry('1:ES', 'held', ['x']);
    await flush();
    expect(warn.mock.calls[0][0]).toBe('journal: durable write failed');
    expect(journalNotice()).toEqual({ kind: 'unsent', count: 1, error: 'database is locked' });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.named('journal_set')).toHaveLength(2);
    expect(journalNotice()).toMatchObject({ kind: 'unsent', count: 1 });
    await vi.advanceTimersByTimeAsync(4_000);
    expect(s.named('journal_set')).toHaveLength(3);
    expect(s.table.get('1:ES')).toMatchObject({ note: 'held', tags: ['x'] });
    expect(journalNotice()).toBeNull();
  });

  it('a retry sends the newest edit of the key, and a deletion as a deletion', async () => {
    vi.useFakeTimers();
    const s = fakeStore([{ trade_key: '1:ES', note: 'old', tags: [], edited: 1 }], {
      refuse: ['database is locked', 'database is locked'],
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    setJournalEntry('1:ES', 'first', []);
    setJournalEntry('1:ES', '', []);
    await flush();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.named('journal_set').at(-1)).toMatchObject({ tradeKey: '1:ES', note: '', tags: [] });
    expect(s.table.has('1:ES')).toBe(false);
    expect(journalNotice()).toBeNull();
  });

  it('a merge the store refused for the moment is tried again, so local notes reach it', async () => {
    vi.useFakeTimers();
    localStorage.setItem(JOURNAL_KEY, JSON.stringify({ '1:ES': { note: 'local', tags: [], edited: 1 } }));
    let refuse = true;
    const s = fakeStore([]);
    const answer = s.shim.invoke.getMockImplementation()!;
    s.shim.invoke.mockImplementation((name: string, args: Record<string, unknown> = {}) => {
      if (name === 'journal_import' && refuse) {
        refuse = false;
        s.calls.push({ name, args });
        return Promise.reject('database is locked');
      }
      return answer(name, args);
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await syncJournal();
    expect(s.table.has('1:ES')).toBe(false);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.table.get('1:ES')?.note).toBe('local');
    expect(s.named('journal_import')).toHaveLength(2);
  });

  it('a closed store is not retried: the store notice tells it once', async () => {
    vi.useFakeTimers();
    const s = fakeStore([], { closed: true });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    setJournalEntry('1:ES', 'x', []);
    await flush();
    await syncJournal();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(s.named('journal_set')).toHaveLength(1);
    expect(s.named('journal_import')).toHaveLength(1);
    expect(journalNotice()).toBeNull();
    expect(getJournalEntry('1:ES')?.note).toBe('x');
  });
});

describe('what the store found', () => {
  const copy = '/home/t/.local/share/com.lodestone.desktop/lodestone.db.corrupt-2';
  const found: StoreFinding = { id: `copy:${copy}`, kind: 'store', at: 0, kept: true, open: true, copy, recovered: 3 };

  it('is read after the journal, with the rows it found, and also when the store is closed', async () => {
    const s = fakeStore([], { findings: [found] });
    await syncJournal();
    expect(s.calls.map((c) => c.name)).toEqual(['journal_all', 'store_status']);
    expect(storeNoticesNow().map((n) => n.ids)).toEqual([[found.id]]);
    resetJournalForTests();
    resetStoreFindingsForTests();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fakeStore([], { closed: true, findings: [found] });
    await syncJournal();
    expect(storeNoticesNow()).toHaveLength(1);
  });
});

describe('a stored row that could not be read whole', () => {
  const damaged: JournalRow = {
    trade_key: '1:CL',
    note: 'faded\u{FFFD}open',
    tags: [],
    edited: 50,
    damaged: ['note'],
  };

  it('is shown marked and never written back unless edited', async () => {
    const s = fakeStore([damaged]);
    await syncJournal();
    expect(getJournalEntry('1:CL')).toEqual({
      note: 'faded\u{FFFD}open',
      tags: [],
      edited: 50,
      damaged: true,
      keepStored: ['note'],
    });
    expect(s.named('journal_set')).toHaveLength(0);
    // Kept marked across a reload of the window.
    resetJournalForTests();
    expect(getJournalEntry('1:CL')?.damaged).toBe(true);
    setJournalEntry('1:CL', 'faded the open', []);
    await flush();
    expect(s.named('journal_set')).toHaveLength(1);
    expect(getJournalEntry('1:CL')?.damaged).toBeUndefined();
  });

  it('shows the whole copy of the same edit kept here, and still leaves the store as it is', async () => {
    localStorage.setItem(JOURNAL_KEY, JSON.stringify({ '1:CL': { note: 'faded the open', tags: [], edited: 50 } }));
    const s = fakeStore([damaged]);
    await syncJournal();
    expect(getJournalEntry('1:CL')).toEqual({ note: 'faded the open', tags: [], edited: 50, damaged: true });
    expect(s.named('journal_set')).toHaveLength(0);
  });

  it('keeps in the store a damaged column the edit leaves as shown, and replaces one it changes', async () => {
    const tagsLost: JournalRow = { trade_key: '2:ES', note: 'held', tags: [], edited: 50, damaged: ['tags'] };
    const s = fakeStore([tagsLost]);
    await syncJournal();
    // The note edited, the unreadable tags left as shown (none): the store keeps them as stored.
    setJournalEntry('2:ES', 'held the open', []);
    await flush();
    expect(s.named('journal_set')).toEqual([
      { tradeKey: '2:ES', note: 'held the open', tags: [], edited: expect.any(Number), keep: ['tags'] },
    ]);
    expect(getJournalEntry('2:ES')).toMatchObject({ note: 'held the open', damaged: true, keepStored: ['tags'] });
    // Still so after a reload of the window, and a blank note with those tags is no deletion.
    resetJournalForTests();
    setJournalEntry('2:ES', '', []);
    await flush();
    expect(s.named('journal_set')[1]).toMatchObject({ note: '', tags: [], keep: ['tags'] });
    expect(getJournalEntry('2:ES')).toMatchObject({ note: '', keepStored: ['tags'] });
    // Tags typed in replace the stored ones: nothing is kept, and the entry is whole.
    setJournalEntry('2:ES', '', ['Fresh']);
    await flush();
    expect(s.named('journal_set')[2]).toEqual({
      tradeKey: '2:ES',
      note: '',
      tags: ['fresh'],
      edited: expect.any(Number),
    });
    expect(getJournalEntry('2:ES')?.damaged).toBeUndefined();
  });

  it('gives way to a later edit made here, which is sent', async () => {
    localStorage.setItem(JOURNAL_KEY, JSON.stringify({ '1:CL': { note: 'later', tags: [], edited: 60 } }));
    const s = fakeStore([damaged]);
    await syncJournal();
    expect(getJournalEntry('1:CL')).toEqual({ note: 'later', tags: [], edited: 60 });
    expect(s.named('journal_set')).toEqual([{ tradeKey: '1:CL', note: 'later', tags: [], edited: 60 }]);
  });
});
