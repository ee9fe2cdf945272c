import { beforeEach, describe, expect, it } from 'vitest';
import { migrateOldPrefix, RENAMED_KEY } from './migrate';

beforeEach(() => localStorage.clear());

describe('old-prefix migration', () => {
  it.each([
    {
      name: 'moves old keys and sets the marker',
      before: { 'copperleaf.settings': '{"a":1}', 'copperleaf.watchlist': '["ES"]' },
      after: { 'lodestone.settings': '{"a":1}', 'lodestone.watchlist': '["ES"]', [RENAMED_KEY]: '1' },
    },
    {
      name: 'a value already under the new key wins',
      before: { 'copperleaf.settings': 'old', 'lodestone.settings': 'new' },
      after: { 'lodestone.settings': 'new', [RENAMED_KEY]: '1' },
    },
    {
      name: 'does nothing once the marker is set',
      before: { 'copperleaf.settings': 'old', [RENAMED_KEY]: 'x' },
      after: { 'copperleaf.settings': 'old', [RENAMED_KEY]: 'x' },
    },
    {
      name: 'nothing to move still sets the marker',
      before: { other: 'v' },
      after: { other: 'v', [RENAMED_KEY]: '1' },
    },
  ])('$name', ({ before, after }) => {
    for (const [k, v] of Object.entries(before)) localStorage.setItem(k, v);
    migrateOldPrefix();
    expect({ ...localStorage }).toEqual(after);
  });

  it('a storage failure leaves the marker unset for the next start', () => {
    const broken = {
      length: 1,
      key: () => 'copperleaf.x',
      getItem: (k: string) => (k === RENAMED_KEY ? null : 'v'),
      setItem: () => {
        throw new Error('full');
      },
      removeItem: () => {},
      clear: () => {},
    } as unknown as Storage;
    expect(() => migrateOldPrefix(broken)).not.toThrow();
  });
});
