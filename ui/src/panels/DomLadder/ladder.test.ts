import { describe, expect, it } from 'vitest';
import type { BookLevel, BookSnapshot } from '../../market/instruments';
import {
  bucket,
  cellTitle,
  chooseStep,
  ClickGuard,
  fmtSize,
  nextPnlMode,
  profitTexts,
  rawStep,
  readPnlMode,
  reanchor,
  ROW_PX,
} from './ladder';

/** A book of n levels a side around last, spanning `span` points from the deepest bid to the deepest ask. */
function book(last: number, span: number, n = 10): BookSnapshot {
  const gap = span / 2 / n;
  const side = (sign: number): BookLevel[] =>
    Array.from({ length: n }, (_, i) => ({ price: last + sign * gap * (i + 1), size: 1 }));
  return { last, bids: side(-1), asks: side(1) };
}

describe('row step', () => {
  it('follows the book with a 2.5× hysteresis (ES, tick 0.25)', () => {
    const cases: [number, number][] = [
      [200, 0.5],
      [480, 2],
      [240, 0.5],
    ];
    // Each row starts from the 200-point choice of 0.5.
    for (const [span, want] of cases) {
      const prev = { step: 0.5, symbol: 'ES' };
      expect(chooseStep(span === 200 ? null : prev, 'ES', rawStep(book(5000, span), 0.25)), `${span} points`).toBe(
        want,
      );
    }
  });
  it('uses the tick for a thin book, no book or a flat range', () => {
    expect(rawStep(book(5000, 200, 4), 0.25)).toBe(0.25);
    expect(rawStep(null, 0.25)).toBe(0.25);
    expect(rawStep(book(5000, 0), 0.25)).toBe(0.25);
  });
  it('takes the new step on a symbol change', () => {
    expect(chooseStep({ step: 0.5, symbol: 'ES' }, 'NQ', 1)).toBe(1);
  });
});

describe('bucketing', () => {
  it('shifts levels by mark − last and sums sizes that share a row', () => {
    const b: BookSnapshot = {
      last: 100,
      bids: [
        { price: 99.9, size: 2 },
        { price: 99.75, size: 3 },
        { price: 99.5, size: 1 },
      ],
      asks: [{ price: 100.25, size: 7 }],
    };
    const r = bucket(b, 101, 0.5);
    // offset +1: 100.9 → 202, 100.75 → 202 (round 201.5), 100.5 → 201; ask 101.25 → 203 (round 202.5)
    expect([...r.bids]).toEqual([
      [202, 5],
      [201, 1],
    ]);
    expect([...r.asks]).toEqual([[203, 7]]);
    expect(r.maxSize).toBe(7);
  });
});

describe('re-anchoring', () => {
  it.each([
    ['row 40 stays', 1040, 1000, undefined],
    ['row 39 moves', 1039, 1000, { anchor: 2000, shiftPx: 961 * ROW_PX }],
    ['row 1,961 stays', 2961, 1000, undefined],
    ['row 1,962 moves', 2962, 1000, { anchor: 2000, shiftPx: -962 * ROW_PX }],
  ])('%s', (_n, anchor, markKey, want) => {
    const r = reanchor(anchor, markKey);
    expect(r).toEqual(want);
    // The mark row's pixel position within the view does not change: shift equals the anchor move.
    if (r) expect((r.anchor - markKey) * ROW_PX - ((anchor - markKey) * ROW_PX + r.shiftPx)).toBe(0);
  });
});

describe('texts', () => {
  it('profit in the four units, with a banked note', () => {
    // long 2 ES from 5,000.00, mark 5,001.25: 2.5 open points; 1 point banked.
    const f = { openPts: 2.5, bankedPts: 1, pv: 50, tick: 0.25 };
    const cases: [string, string, string | undefined, string][] = [
      ['usd', '+$175', undefined, '+$50 banked'],
      ['open', '+$125', 'open', '+$50 banked'],
      ['pts', '+3.50 pts', undefined, '+1.00 pts banked'],
      ['ticks', '+14 ticks', undefined, '+4 ticks banked'],
    ];
    for (const [mode, main, tag, banked] of cases) {
      const t = profitTexts(readPnlMode(mode), f);
      expect([t.main, t.tag, t.banked], mode).toEqual([main, tag, banked]);
    }
    expect(profitTexts('ticks', { ...f, bankedPts: 0 })).toEqual({ main: '+10 ticks', banked: undefined });
    expect(profitTexts('usd', { ...f, openPts: -30, bankedPts: 0 }).main).toBe('-$1,500');
  });
  it('profit unit: unknown stored values read usd; clicks cycle', () => {
    expect(readPnlMode('bogus')).toBe('usd');
    expect(readPnlMode(null)).toBe('usd');
    expect(['usd', 'open', 'pts', 'ticks'].map((m) => nextPnlMode(readPnlMode(m)))).toEqual([
      'open',
      'pts',
      'ticks',
      'usd',
    ]);
  });
  it.each([
    [100, '100'],
    [1234.6, '1235'],
    [0.1234, '0.1234'],
    [0.1234, '0.1234'],
    [0.1234, '0.1234'],
    [0.123456, '0.1235'],
    [5, '5'],
  ])('size %s → %s', (s, t) => expect(fmtSize(s)).toBe(t));
  it('cell titles name the kind and what a closing order realizes', () => {
    const pos = { qty: 2, avg: 5000 };
    expect(cellTitle('sell', 5002, 5001.25, 1, 1, 0.25, pos, 50)).toBe('Sell limit 1 @ 5002.00 · closes +$100');
    expect(cellTitle('sell', 5000.5, 5001.25, 1, 1, 0.25, { qty: 0, avg: 0 }, 50)).toBe('Sell stop 1 @ 5000.50');
    expect(cellTitle('buy', 5002, 5001.25, 1, 1, 0.25, pos, 50)).toBe('Buy stop 1 @ 5002.00');
  });
});

describe('click guard', () => {
  it('drops a repeat of the same side and price within 350 ms', () => {
    const g = new ClickGuard();
    expect(g.accept('buy', 100, 0)).toBe(true);
    expect(g.accept('buy', 100, 349)).toBe(false);
    expect(g.accept('sell', 100, 360)).toBe(true);
    expect(g.accept('sell', 100.25, 370)).toBe(true);
    expect(g.accept('sell', 100.25, 800)).toBe(true);
  });
});
