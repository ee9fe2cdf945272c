// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { exposure, flip, levels, moneyText, net, profile, type GexRow } from './gex';

const row = (strike: number, call: number, put: number): GexRow => ({ strike, call, put, net: call + put });
const nets = (pairs: [number, number][]) => pairs.map(([s, n]) => ({ strike: s, call: 0, put: 0, net: n }));

describe('exposure', () => {
  it.each([
    [0.05, 1000, 500, 100, 12_500_000],
    [NaN, 1000, 500, 100, 0],
    [0.05, Infinity, 500, 100, 0],
    [0.05, 0, 500, 100, 0],
    [0.05, -5, 500, 100, 0],
    [0.05, 1000, 0, 100, 0],
    [0.05, 1000, -1, 100, 0],
  ])('gamma %s, OI %s, spot %s, multiplier %s → %s', (g, oi, s, m, want) => expect(exposure(g, oi, s, m)).toBe(want));
});

describe('profile', () => {
  it('puts count negative, empty strikes are left out, rows ascend', () => {
    const rows = profile(
      [
        { strike: 505, callGamma: 0.05, putGamma: 0, callOi: 1000, putOi: 0 },
        { strike: 495, callGamma: 0, putGamma: 0.05, callOi: 0, putOi: 1000 },
        { strike: 500, callGamma: 0, putGamma: 0, callOi: 10, putOi: 10 },
      ],
      500,
    );
    expect(rows).toEqual([
      { strike: 495, call: 0, put: -12_500_000, net: -12_500_000 },
      { strike: 505, call: 12_500_000, put: 0, net: 12_500_000 },
    ]);
  });

  it('a put without exposure is plus zero, never negative zero', () => {
    const [r] = profile([{ strike: 500, callGamma: 0.01, putGamma: 0.02, callOi: 1, putOi: 0 }], 500);
    expect(Object.is(r.put, 0)).toBe(true);
    expect(moneyText(r.put)).toBe('$0');
    expect(moneyText(-0)).toBe('$0');
  });

  it('uses the multiplier given', () => {
    const [r] = profile([{ strike: 1, callGamma: 0.05, putGamma: 0, callOi: 1000, putOi: 0 }], 500, 10);
    expect(r.call).toBe(1_250_000);
  });
});

describe('flip', () => {
  it.each<[string, [number, number][], number | null]>([
    [
      '5 then -8',
      [
        [100, 5],
        [105, -8],
      ],
      103.125,
    ],
    [
      'running -3 then +1',
      [
        [490, -1],
        [495, -2],
        [500, 4],
      ],
      498.75,
    ],
    [
      'all positive',
      [
        [100, 1],
        [105, 2],
        [110, 3],
      ],
      null,
    ],
    ['one row', [[100, -5]], null],
    ['no rows', [], null],
    [
      'the first crossing counts',
      [
        [100, 2],
        [105, -4],
        [110, 4],
      ],
      102.5,
    ],
  ])('%s', (_, pairs, want) => {
    const f = flip(nets(pairs));
    if (want === null) expect(f).toBeNull();
    else expect(f).toBeCloseTo(want, 9);
  });

  it('a total that lands on zero is a crossing and the next move from zero is not', () => {
    expect(
      flip(
        nets([
          [100, 4],
          [110, -4],
          [120, 7],
        ]),
      ),
    ).toBe(110);
  });
});

describe('levels', () => {
  it('picks the heaviest call above and put below spot, lowest strike on ties', () => {
    const rows = [row(490, 0, -7), row(495, 0, -7), row(500, 9, -20), row(505, 6, 0), row(510, 6, -1), row(515, 3, 0)];
    const l = levels(rows, 500);
    expect(l.callResistance).toBe(505);
    expect(l.putSupport).toBe(490);
    expect(l.net).toBe(net(rows));
  });

  it('no call above or put below spot gives null', () => {
    const l = levels([row(490, 5, 0), row(510, 0, -5)], 500);
    expect(l).toEqual({ callResistance: null, putSupport: null, flip: 510, net: 0 });
  });
});

describe('moneyText', () => {
  it.each([
    [-2_300_000, '-$2.3M'],
    [999, '$999'],
    [2000, '$2K'],
    [1_500_000_000, '$1.50B'],
    [12_500_000, '$12.5M'],
    [-12_500_000, '-$12.5M'],
    [0, '$0'],
  ])('%s → %s', (v, want) => expect(moneyText(v)).toBe(want));
});
