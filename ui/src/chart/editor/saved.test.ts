import { beforeEach, describe, expect, it } from 'vitest';
import { followSaved, loadSaved, SAVED_KEY, saveScript, updateSaved } from './saved';

beforeEach(() => localStorage.clear());

describe('saved scripts', () => {
  it('each save changes the list as stored now, so saves from other views stay', () => {
    const heard: number[] = [];
    const off = followSaved(() => heard.push(1));
    // Two views, each opened on an empty list.
    updateSaved((l) => saveScript(l, 'Alpha', 'plot(close)'));
    updateSaved((l) => saveScript(l, 'Bravo', 'plot(open)'));
    expect(loadSaved().map((s) => s.name)).toEqual(['Alpha', 'Bravo']);
    expect(heard).toHaveLength(2);
    off();
  });

  it('follows a change made in another window', () => {
    const heard: string[] = [];
    const off = followSaved(() => heard.push(loadSaved()[0]?.name ?? ''));
    localStorage.setItem(SAVED_KEY, JSON.stringify([{ id: 'saved_X', name: 'X', source: '' }]));
    window.dispatchEvent(new StorageEvent('storage', { key: SAVED_KEY }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'other' }));
    expect(heard).toEqual(['X']);
    off();
  });

  it('drops a bad stored script, keeps the text aside once and names ids after names', () => {
    const stored = JSON.stringify([
      { id: 'saved_A', name: 'A', source: 'a' },
      { id: 5, name: 'B', source: 'b' },
      { name: 'C', source: null },
      7,
    ]);
    localStorage.setItem(SAVED_KEY, stored);
    expect(loadSaved()).toEqual([
      { id: 'saved_A', name: 'A', source: 'a' },
      { id: 'saved_B', name: 'B', source: 'b' },
    ]);
    expect(localStorage.getItem(`${SAVED_KEY}.corrupt`)).toBe(stored);
    localStorage.removeItem(`${SAVED_KEY}.corrupt`);
    expect(loadSaved()).toHaveLength(2);
    expect(localStorage.getItem(`${SAVED_KEY}.corrupt`)).toBeNull();
  });
});
