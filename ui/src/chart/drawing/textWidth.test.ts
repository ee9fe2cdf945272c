import type { OverlayFigure } from 'klinecharts';
import { describe, expect, it } from 'vitest';
import { text } from './figures';
import { cachedMeasure, withTextWidths } from './textWidth';

/** A measurer that counts its calls: 7 px per character, plus 1 for bold. */
function counting() {
  const calls: string[] = [];
  const raw = (t: string, font: string) => {
    calls.push(`${font}|${t}`);
    return t.length * 7 + (font.startsWith('bold') ? 1 : 0);
  };
  return { calls, raw };
}

const widthOf = (f: OverlayFigure) => (f.attrs as { width?: number }).width;

describe('text widths', () => {
  it.each<[string, OverlayFigure, number | undefined]>([
    ['plain text, no padding', text(0, 0, 'abc', { color: '#fff', size: 11 }), 21],
    ['padding on both sides', text(0, 0, 'L1', { color: '#fff', size: 11, weight: 'bold', pad: [5, 4, 3, 3] }), 24],
    ['a width already given', { type: 'text', attrs: { x: 0, y: 0, text: 'abc', width: 50 }, styles: {} }, 50],
    [
      'a font left to the chart styles',
      { type: 'text', attrs: { x: 0, y: 0, text: 'abc' }, styles: { size: 11 } },
      undefined,
    ],
    ['not a text', { type: 'rect', attrs: { x: 0, y: 0, width: 3, height: 3 }, styles: {} }, 3],
  ])('%s', (_, fig, want) => {
    const { raw } = counting();
    expect(widthOf(withTextWidths([fig], cachedMeasure(raw))[0])).toBe(want);
  });

  it('uses the font string the chart draws with', () => {
    const { calls, raw } = counting();
    withTextWidths([text(0, 0, 'x', { color: '#fff', size: 11, family: 'Inter' })], cachedMeasure(raw));
    expect(calls).toEqual(['normal 11px Inter|x']);
  });

  it('measures each distinct text and font once, across frames', () => {
    const { calls, raw } = counting();
    const measure = cachedMeasure(raw);
    const frame = () =>
      withTextWidths(
        Array.from({ length: 50 }, (_, i) => text(0, i * 16, `row ${i % 5}`, { color: '#fff', size: 11 })).concat(
          text(0, 0, 'row 0', { color: '#fff', size: 11, weight: 'bold' }),
        ),
        measure,
      );
    for (let k = 0; k < 3; k++) frame();
    expect(calls).toHaveLength(6);
    expect(widthOf(frame()[50])).toBe(36);
  });

  it('forgets everything at its limit and when cleared', () => {
    const { calls, raw } = counting();
    const measure = cachedMeasure(raw, 2);
    for (const t of ['a', 'b', 'c', 'a']) measure(t, 'f');
    expect(calls).toEqual(['f|a', 'f|b', 'f|c', 'f|a']);
    measure.clear();
    measure('a', 'f');
    expect(calls).toHaveLength(5);
  });

  it('leaves the width to the chart when nothing can measure', () => {
    const fig = text(0, 0, 'abc', { color: '#fff', size: 11 });
    expect(widthOf(withTextWidths([fig], () => null)[0])).toBeUndefined();
  });
});
