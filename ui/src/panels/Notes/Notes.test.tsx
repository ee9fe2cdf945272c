import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import Notes from './Notes';
import { NOTES_KEY, OLD_NOTES_KEY } from './notes';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const text = (sel: string) => [...host.querySelectorAll(sel)].map((e) => e.textContent);
const area = (label: string) => host.querySelector<HTMLTextAreaElement>(`textarea[aria-label="${label}"]`)!;
function type(el: HTMLTextAreaElement, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')?.set;
  set?.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}
const key = (el: Element, init: KeyboardEventInit) =>
  act(() => {
    el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
  });
const stored = () => JSON.parse(localStorage.getItem(NOTES_KEY) ?? 'null');

describe('notes panel', () => {
  it('adds with Ctrl+Enter or Meta+Enter at the top, never a blank note', () => {
    act(() => root.render(<Notes />));
    expect(text('.notes-empty')).toEqual(['No notes yet. Jot levels, ideas, reminders. Each one is dated.']);
    const add = host.querySelector<HTMLButtonElement>('.notes-add')!;
    act(() => type(area('New note'), '   '));
    expect(add.disabled).toBe(true);
    key(area('New note'), { key: 'Enter', ctrlKey: true });
    expect(host.querySelectorAll('.note-card')).toHaveLength(0);
    act(() => type(area('New note'), ' first <img src=x> '));
    key(area('New note'), { key: 'Enter', ctrlKey: true });
    act(() => type(area('New note'), 'second'));
    key(area('New note'), { key: 'Enter', metaKey: true });
    expect(text('.note-text')).toEqual(['second', 'first <img src=x>']);
    expect(host.querySelector('.note-text img')).toBeNull();
    expect(area('New note').value).toBe('');
    expect(stored().map((n: { text: string }) => n.text)).toEqual(['second', 'first <img src=x>']);
  });

  it('edits one note at a time; Escape leaves it, Save keeps its time and place, delete acts at once', () => {
    localStorage.setItem(
      NOTES_KEY,
      JSON.stringify([
        { id: 'n2', time: 2000, text: 'two' },
        { id: 'n1', time: 1000, text: 'one' },
      ]),
    );
    act(() => root.render(<Notes />));
    const edits = () => host.querySelectorAll<HTMLButtonElement>('.note-edit');
    act(() => edits()[0].click());
    expect(document.activeElement).toBe(area('Edit note'));
    expect(edits()).toHaveLength(1);
    act(() => edits()[0].click());
    expect(area('Edit note').value).toBe('one');
    key(area('Edit note'), { key: 'Escape' });
    expect(text('.note-text')).toEqual(['two', 'one']);
    act(() => edits()[1].click());
    act(() => type(area('Edit note'), '  '));
    const save = [...host.querySelectorAll<HTMLButtonElement>('.note-edit-box .notes-add')][0];
    expect(save.disabled).toBe(true);
    act(() => type(area('Edit note'), ' one, revised '));
    key(area('Edit note'), { key: 'Enter', ctrlKey: true });
    expect(text('.note-text')).toEqual(['two', 'one, revised']);
    expect(stored()[1]).toMatchObject({ id: 'n1', time: 1000, text: 'one, revised' });
    expect(typeof stored()[1].edited).toBe('number');
    expect(text('.note-date')[1]).toMatch(/ · edited$/);
    act(() => host.querySelectorAll<HTMLButtonElement>('.note-del')[0].click());
    expect(stored().map((n: { id: string }) => n.id)).toEqual(['n1']);
  });

  it('shows the migrated old text once', () => {
    localStorage.setItem(OLD_NOTES_KEY, 'old levels');
    act(() => root.render(<Notes />));
    expect(text('.note-text')).toEqual(['old levels']);
    expect(stored()[0].id).toBe('migrated');
  });
});
