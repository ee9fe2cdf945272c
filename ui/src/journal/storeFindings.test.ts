import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installTestShim, removeTestShim } from '../bridge/testShim';
import {
  dismissStoreFindings,
  readStoreFindings,
  resetStoreFindingsForTests,
  storeFindingText,
  storeNotices,
  storeNoticesNow,
  type StoreFinding,
} from './storeFindings';

beforeEach(() => resetStoreFindingsForTests());
afterEach(() => {
  removeTestShim();
  vi.restoreAllMocks();
});

// Mar 10 2026, 14:03 local time.
const AT = new Date(2026, 2, 10, 14, 3).getTime();
const COPY = '/home/t/.local/share/com.lodestone.desktop/lodestone.db.corrupt';
const store = (f: Partial<StoreFinding>): StoreFinding => ({ id: 's', kind: 'store', at: AT, kept: true, ...f });
const row = (key: string, f: Partial<StoreFinding> = {}): StoreFinding => ({
  id: `row:${key}`,
  kind: 'row',
  at: AT,
  tradeKey: key,
  columns: ['note'],
  setAside: false,
  ...f,
});

describe('the words for what the store found', () => {
  it.each<[string, StoreFinding, string]>([
    [
      'damaged and made afresh',
      store({ open: true, damage: 'lodestone.db is damaged (…)', copy: COPY, recovered: 40 }),
      `At the start on Mar 10, 14:03 the journal store was found damaged. A copy of it as it was is kept at ${COPY}. 40 notes were read back from it into a fresh store.`,
    ],
    [
      'made afresh, some notes and points not read back',
      store({
        open: true,
        damage: 'lodestone.db is damaged (…)',
        copy: COPY,
        recovered: 168,
        unrecovered: 132,
        unrecoveredPoints: 40,
      }),
      `At the start on Mar 10, 14:03 the journal store was found damaged. A copy of it as it was is kept at ${COPY}. 168 notes were read back from it into a fresh store. 132 notes could not be read back, nor 40 recorded points. The copy keeps what is left of them.`,
    ],
    [
      'made afresh, one point not read back',
      store({
        open: true,
        damage: 'lodestone.db is damaged (…)',
        copy: COPY,
        recovered: 1,
        unrecovered: 0,
        unrecoveredPoints: 1,
      }),
      `At the start on Mar 10, 14:03 the journal store was found damaged. A copy of it as it was is kept at ${COPY}. 1 note was read back from it into a fresh store. 1 recorded point could not be read back. The copy keeps what is left of them.`,
    ],
    [
      'its log damaged, copied aside, read on',
      store({ open: true, damage: null, copy: COPY, recovered: null }),
      `At the start on Mar 10, 14:03 the journal store was found damaged. A copy of it as it was is kept at ${COPY}. The store runs on with what could be read.`,
    ],
    [
      'damaged and closed',
      store({ open: false, damage: 'lodestone.db is damaged (…)', copy: COPY, error: 'no fresh store could be made' }),
      `At the start on Mar 10, 14:03 the journal store was found damaged and could not be opened (no fresh store could be made). A copy of it as it was is kept at ${COPY}. Until it opens, journal notes are kept in this window's storage only.`,
    ],
    [
      'damage met while running',
      store({ open: true, running: true, damage: 'lodestone.db is damaged (…)', copy: null, recovered: null }),
      'While it ran on Mar 10, 14:03 the journal store was found damaged. At the next start a copy of it as it is will be kept aside and a fresh store made with every note that can be read.',
    ],
    [
      'closed for another reason, this run',
      store({ kept: false, open: false, error: 'unable to open database file' }),
      "The journal store could not be opened (unable to open database file). Journal notes are kept in this window's storage only.",
    ],
  ])('%s', (_name, f, text) => expect(storeFindingText(f)).toBe(text));

  it.each<[string, StoreFinding[], string]>([
    [
      'one note',
      [row(`${AT}:CL`)],
      'A journal note could not be read whole: the CL trade closed Mar 10, 14:03. What could be read is shown, unreadable characters as \u{FFFD}. The stored note is left as it is until you edit it.',
    ],
    [
      'a note whose key cannot be read',
      [row('17\u{FFFD}:ES', { setAside: true })],
      'A journal note could not be read whole: the note stored under "17\u{FFFD}:ES". A note whose trade key cannot be read is left out of the journal. The stored note is left as it is until you edit it.',
    ],
    [
      'seven notes',
      ['A', 'B', 'C', 'D', 'E', 'F', 'G'].map((s) => row(`${AT}:${s}`)),
      '7 journal notes could not be read whole: the A trade closed Mar 10, 14:03, the B trade closed Mar 10, 14:03, the C trade closed Mar 10, 14:03, the D trade closed Mar 10, 14:03, the E trade closed Mar 10, 14:03 and 2 more. What could be read is shown, unreadable characters as \u{FFFD}. The stored notes are left as they are until you edit them.',
    ],
  ])('%s', (_name, rows, text) => {
    const n = storeNotices(rows);
    expect(n).toEqual([{ ids: rows.map((r) => r.id), text }]);
  });

  it('tells each store finding alone and the rows together', () => {
    const list = [
      store({ id: 'a', open: true, copy: COPY }),
      row('1:ES'),
      store({ id: 'b', open: true, copy: COPY + '-2' }),
      row('2:NQ'),
    ];
    expect(storeNotices(list).map((n) => n.ids)).toEqual([['a'], ['b'], ['row:1:ES', 'row:2:NQ']]);
  });
});

describe('reading and dismissing', () => {
  it('reads the findings the backend keeps and dismisses them there', async () => {
    const kept = [store({ id: 'a', open: true, copy: COPY }), row('1:ES'), { id: 7 }];
    const t = installTestShim(async (name) => {
      if (name === 'store_status') return { open: true, findings: kept };
      if (name === 'store_dismiss') return 1;
      throw `Command ${name} not found`;
    });
    await readStoreFindings();
    expect(storeNoticesNow().map((n) => n.ids)).toEqual([['a'], ['row:1:ES']]);
    dismissStoreFindings(['row:1:ES']);
    expect(storeNoticesNow().map((n) => n.ids)).toEqual([['a']]);
    await flush();
    expect(t.named('store_dismiss')).toEqual([{ ids: ['row:1:ES'] }]);
  });

  it('keeps what it shows when the backend cannot say', async () => {
    let answer: unknown = { open: true, findings: [row('1:ES')] };
    installTestShim(async () => {
      if (answer instanceof Error) throw answer.message;
      return answer;
    });
    await readStoreFindings();
    answer = new Error('Command store_status not found');
    await readStoreFindings();
    answer = { open: true };
    await readStoreFindings();
    expect(storeNoticesNow()).toHaveLength(1);
  });
});
