import { describe, expect, it } from 'vitest';
import { isTyping, shortcutHint, shortcutTool, TOOL_GROUPS, type KeyLike } from './tools';

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  altKey: true,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  key: k,
  code: `Key${k.toUpperCase()}`,
  ...mods,
});

describe('drawing shortcuts', () => {
  it.each([
    ['Alt T', key('t'), 'Trend line'],
    ['Alt H', key('h'), 'Horizontal line'],
    ['Alt J', key('j'), 'Horizontal ray'],
    ['Alt V', key('v'), 'Vertical line'],
    ['Alt Shift R', key('R', { shiftKey: true }), 'Rectangle'],
    ['Alt R without Shift', key('r'), null],
    ['Alt Shift H', key('H', { shiftKey: true }), null],
    ['Ctrl Alt H', key('h', { ctrlKey: true }), null],
    ['Meta Alt H', key('h', { metaKey: true }), null],
    ['H alone', key('h', { altKey: false }), null],
    // Alt may change the typed character; the key's position decides.
    ['Alt H typing ˙', { ...key('h'), key: '˙' }, 'Horizontal line'],
  ])('%s starts %s', (_n, e, label) => {
    expect(shortcutTool(e)?.label ?? null).toBe(label);
  });

  it('shows key hints in the menus', () => {
    const all = TOOL_GROUPS.flatMap((g) => g.sections.flatMap((s) => s.entries));
    expect(all.filter((e) => e.key).map(shortcutHint)).toEqual(['Alt T', 'Alt H', 'Alt J', 'Alt V', 'Alt Shift R']);
    expect(all).toHaveLength(18);
  });

  it('leaves keys to fields and editable elements', () => {
    const input = document.createElement('input');
    const area = document.createElement('textarea');
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', 'true');
    const inner = document.createElement('span');
    editable.appendChild(inner);
    document.body.append(editable);
    expect([input, area, editable, inner].map(isTyping)).toEqual([true, true, true, true]);
    expect(isTyping(document.body)).toBe(false);
    expect(isTyping(null)).toBe(false);
    editable.remove();
  });
});
