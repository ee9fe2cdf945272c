// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { cleanText, clockTime, cut, relativeTime } from './text';

describe('cleanText', () => {
  it.each([
    ['Oil &amp; gas &#x2014; up', 'Oil & gas \u2014 up'],
    ['AT&amp;T &AMP; &bogus; stays', 'AT&T & &bogus; stays'],
    ['&#65;&#66; &#1114112; &#xD800;', 'AB &#1114112; &#xD800;'],
    ['&lt;b&gt;decoded markup goes too&lt;/b&gt;', 'decoded markup goes too'],
    ['<p>Hello</p><br/>world', 'Hello world'],
    ['  many \n\t blanks&nbsp;here ', 'many blanks here'],
    ['&ldquo;quoted&rdquo; &hellip;', '\u201cquoted\u201d \u2026'],
  ])('%j -> %j', (raw, want) => {
    expect(cleanText(raw)).toBe(want);
  });

  it('cuts a long cleaned summary at 220 characters', () => {
    const raw = `<div>${'<b>word</b> '.repeat(60)}</div>`;
    const cleaned = cleanText(raw);
    expect(cleaned.length).toBeGreaterThan(220);
    const shown = cut(cleaned, 220);
    expect(shown).toBe(`${cleaned.slice(0, 220)}…`);
    expect(cut('short', 220)).toBe('short');
  });
});

describe('relative and clock time', () => {
  it.each([
    [59, '59s ago'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [86399, '23h ago'],
    [86400 * 3, '3d ago'],
    [-30, '0s ago'],
  ])('%i seconds old: %s', (age, want) => {
    expect(relativeTime(1_000_000 - age, 1_000_000)).toBe(want);
  });

  it('writes the UTC clock time', () => {
    expect(clockTime(Date.UTC(2025, 0, 10, 8, 5) / 1000)).toBe('08:05 UTC');
  });
});
