import { beforeEach, describe, expect, it } from 'vitest';
import { newNote, noteDate, NOTES_KEY, OLD_NOTES_KEY, readNotes } from './notes';

beforeEach(() => localStorage.clear());

describe('reading notes', () => {
  it('migrates the old text once, with the id "migrated", and leaves the old key', () => {
    localStorage.setItem(OLD_NOTES_KEY, '  ES 5000 is the level \n');
    expect(readNotes(1234)).toEqual([{ id: 'migrated', time: 1234, text: 'ES 5000 is the level' }]);
    expect(JSON.parse(localStorage.getItem(NOTES_KEY)!)).toEqual([
      { id: 'migrated', time: 1234, text: 'ES 5000 is the level' },
    ]);
    expect(localStorage.getItem(OLD_NOTES_KEY)).toBe('  ES 5000 is the level \n');
    // A second start reads the new list and does not migrate again.
    expect(readNotes(9999)).toEqual([{ id: 'migrated', time: 1234, text: 'ES 5000 is the level' }]);
  });
  it.each([[null], ['   \n']])('nothing to migrate from %j', (old) => {
    if (old !== null) localStorage.setItem(OLD_NOTES_KEY, old);
    expect(readNotes(1)).toEqual([]);
    expect(localStorage.getItem(NOTES_KEY)).toBeNull();
  });
  it.each(['{oops', '{"text":"x"}', '"x"', 'null'])('keeps %j aside and reads no notes', (text) => {
    localStorage.setItem(NOTES_KEY, text);
    localStorage.setItem(OLD_NOTES_KEY, 'old');
    expect(readNotes(1)).toEqual([]);
    expect(localStorage.getItem(`${NOTES_KEY}.corrupt`)).toBe(text);
  });
  it('keeps the elements with a text, drawable, and keeps the stored text aside', () => {
    const stored = [
      { id: 'n1', time: 5, text: 'keep', edited: 7 },
      { id: 'n2', time: 4, text: 3 },
      null,
      'loose text',
      { id: 9, time: 'x', text: 'odd fields', edited: 'y' },
    ];
    const text = JSON.stringify(stored);
    localStorage.setItem(NOTES_KEY, text);
    expect(readNotes(1)).toEqual([
      { id: 'n1', time: 5, text: 'keep', edited: 7 },
      { id: 'n0-4', time: 0, text: 'odd fields' },
    ]);
    expect(localStorage.getItem(`${NOTES_KEY}.corrupt`)).toBe(text);
  });
  it('a clean list is read as it is and nothing is copied aside', () => {
    localStorage.setItem(NOTES_KEY, JSON.stringify([{ id: 'n1', time: 5, text: 'a' }]));
    expect(readNotes(1)).toEqual([{ id: 'n1', time: 5, text: 'a' }]);
    expect(localStorage.getItem(`${NOTES_KEY}.corrupt`)).toBeNull();
  });
});

describe('new notes and dates', () => {
  it('ids are "n", the time and four base-36 characters; the text is trimmed', () => {
    const n = newNote('  hi  ', 1700000000000, () => 0.999);
    expect(n).toEqual({ id: 'n1700000000000zzzz', time: 1700000000000, text: 'hi' });
    expect(newNote('x', 5).id).toMatch(/^n5[0-9a-z]{4}$/);
  });
  it('dates say when a note was edited', () => {
    const t = Date.UTC(2026, 2, 5, 14, 7);
    expect(noteDate({ id: 'a', time: t, text: '' }, 'en-US', 'UTC')).toBe('Mar 5, 2:07 PM');
    expect(noteDate({ id: 'a', time: t, text: '', edited: t + 1 }, 'en-US', 'UTC')).toBe('Mar 5, 2:07 PM · edited');
  });
});
