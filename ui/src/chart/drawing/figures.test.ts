import type { OverlayFigure } from 'klinecharts';
import { describe, expect, it } from 'vitest';
import { measureDecimals, withAlpha, type FigureContext } from './figures';
import { alertLine, lodeBox, lodeMark, lodeTable, volumeProfile } from './markFigures';
import {
  arrowLine,
  circle,
  completePosition,
  fibExtension,
  fibRetracement,
  measureText,
  measureTool,
  pitchfork,
  positionBox,
  priceRange,
  rect,
} from './toolFigures';
import { profileOfBins } from '../indicators/profile';

const ctx = <E>(over: Partial<FigureContext<E>>): FigureContext<E> => ({
  coords: [],
  points: [],
  width: 800,
  height: 400,
  extend: {} as E,
  ...over,
});
const texts = (figs: OverlayFigure[]): string[] =>
  figs.filter((f) => f.type === 'text').map((f) => (f.attrs as { text: string }).text);
const lines = (figs: OverlayFigure[]) =>
  figs
    .filter((f) => f.type === 'line')
    .map((f) => (f.attrs as { coordinates: { x: number; y: number }[] }).coordinates);

describe('measuring tools', () => {
  it('reads a measurement from 100 to 110 over 12 bars', () => {
    const points = [
      { value: 100, dataIndex: 3 },
      { value: 110, dataIndex: 15 },
    ];
    expect(measureText(points[0], points[1])).toBe('+10.00 (+10.00%) · 12 bars');
    const figs = measureTool(
      ctx({
        coords: [
          { x: 10, y: 200 },
          { x: 100, y: 100 },
        ],
        points,
      }),
    );
    expect(texts(figs)).toEqual(['+10.00 (+10.00%) · 12 bars']);
    expect(figs[0].styles).toMatchObject({ borderColor: '#26a69a', color: 'rgba(38,166,154,0.15)' });
  });

  it.each([
    [150, 2],
    [100, 2],
    [-100, 2],
    [99.5, 3],
    [1, 3],
    [0.99, 5],
    [0, 5],
  ])('a reference of %d gets %i decimals', (ref, d) => expect(measureDecimals(ref)).toBe(d));

  it('measures down moves in red and from 0 with no percent', () => {
    const figs = priceRange(
      ctx({
        coords: [
          { x: 10, y: 100 },
          { x: 20, y: 200 },
        ],
        points: [{ value: 0.5 }, { value: 0.25 }],
      }),
    );
    expect(texts(figs)).toEqual(['-0.25000 (-50.00%)']);
    // Points 10 px apart are widened to 90 px.
    expect(lines(figs)[0]).toEqual([
      { x: 10, y: 100 },
      { x: 100, y: 100 },
    ]);
    expect(
      texts(
        priceRange(
          ctx({
            coords: [
              { x: 0, y: 0 },
              { x: 50, y: 0 },
            ],
            points: [{ value: 0 }, { value: 2 }],
          }),
        ),
      ),
    ).toEqual(['+2.00000 (+0.00%)']);
  });

  it('shows dots while only the first point is placed', () => {
    for (const rule of [measureTool, priceRange, rect, circle, fibRetracement]) {
      const figs = rule(ctx({ coords: [{ x: 5, y: 5 }], points: [{ value: 1 }] }));
      expect(figs).toEqual([expect.objectContaining({ type: 'circle', attrs: { x: 5, y: 5, r: 3 } })]);
    }
  });
});

describe('position tools', () => {
  it.each([
    ['long, second click 5 below', 1, 100, 95, [100, 95, 105]],
    ['short, second click 5 above', -1, 100, 105, [100, 105, 95]],
    ['same-price clicks: 0.5 %', 1, 200, 200, [200, 199, 201]],
    ['at price 0: the smallest step', 1, 0, 0, [0, -0.000001, 0.000001]],
  ])('%s', (_n, dir, entry, second, want) => {
    const done = completePosition(
      [
        { value: entry, timestamp: 1000, dataIndex: 1 },
        { value: second, timestamp: 2000, dataIndex: 2 },
      ],
      dir,
    );
    expect(done.map((p) => p.value)).toEqual(want);
    expect(done.map((p) => p.timestamp)).toEqual([1000, 1000, 2000]);
  });

  it('shows R:R 1.00 on hover only once drawn', () => {
    const points = completePosition([{ value: 100 }, { value: 95 }], 1);
    const coords = [
      { x: 10, y: 100 },
      { x: 10, y: 150 },
      { x: 200, y: 50 },
    ];
    expect(texts(positionBox(ctx({ coords, points, extend: { hover: false } })))).toEqual([]);
    expect(texts(positionBox(ctx({ coords, points, extend: { hover: true } })))).toEqual([
      'R:R 1.00 · risk 5.00 · reward 5.00',
    ]);
  });

  it('keeps the label inside the pane near its right edge', () => {
    const points = completePosition([{ value: 100 }, { value: 95 }], 1);
    const coords = [
      { x: 700, y: 100 },
      { x: 700, y: 150 },
      { x: 790, y: 50 },
    ];
    const label = positionBox(ctx({ coords, points, extend: { hover: true } })).find((f) => f.type === 'text');
    const x = (label?.attrs as { x: number }).x;
    expect(x).toBeLessThan(704);
    expect(x + 'R:R 1.00 · risk 5.00 · reward 5.00'.length * 11 * 0.56 + 10).toBeLessThanOrEqual(800);
  });

  it('bands a long upward while drawing and a short downward', () => {
    const two = {
      coords: [
        { x: 10, y: 100 },
        { x: 100, y: 120 },
      ],
      points: [{ value: 100 }, { value: 98 }],
    };
    const long = positionBox(ctx({ ...two, extend: { dir: 1 } }));
    expect(long[0].attrs).toMatchObject({ y: 80, height: 20 });
    expect(texts(long)).toEqual(['R:R 1.00 · risk 2.00 · reward 2.00']);
    const short = positionBox(ctx({ ...two, extend: { dir: -1 } }));
    expect(short[0].attrs).toMatchObject({ y: 100, height: 20 });
  });
});

describe('lines and Fibonacci', () => {
  it('draws no retracement between equal prices and no extension when price1 = price2', () => {
    expect(
      fibRetracement(
        ctx({
          coords: [
            { x: 0, y: 50 },
            { x: 10, y: 60 },
          ],
          points: [{ value: 5 }, { value: 5 }],
        }),
      ),
    ).toEqual([]);
    expect(
      fibExtension(
        ctx({
          coords: [
            { x: 0, y: 50 },
            { x: 10, y: 50 },
            { x: 20, y: 60 },
          ],
          points: [{ value: 5 }, { value: 5 }, { value: 4 }],
        }),
      ),
    ).toEqual([]);
  });

  it('labels retracement levels with the price and percent', () => {
    const figs = fibRetracement(
      ctx({
        coords: [
          { x: 100, y: 300 },
          { x: 200, y: 100 },
        ],
        points: [{ value: 1000 }, { value: 2000 }],
      }),
    );
    expect(texts(figs)).toEqual([
      '1,000.00 (0.0%)',
      '1,236.00 (23.6%)',
      '1,382.00 (38.2%)',
      '1,500.00 (50.0%)',
      '1,618.00 (61.8%)',
      '1,786.00 (78.6%)',
      '2,000.00 (100.0%)',
    ]);
    expect(lines(figs)[3]).toEqual([
      { x: 100, y: 200 },
      { x: 800, y: 200 },
    ]);
  });

  it('labels extension levels from the third point', () => {
    const figs = fibExtension(
      ctx({
        coords: [
          { x: 0, y: 300 },
          { x: 50, y: 200 },
          { x: 100, y: 250 },
        ],
        points: [{ value: 10 }, { value: 20 }, { value: 15 }],
      }),
    );
    expect(texts(figs)).toEqual([
      '0 (15.000)',
      '0.382 (18.820)',
      '0.618 (21.180)',
      '1 (25.000)',
      '1.382 (28.820)',
      '1.618 (31.180)',
      '2.618 (41.180)',
    ]);
  });

  it('extends the pitchfork median to the right edge, and not at all when vertical', () => {
    const slanted = pitchfork(
      ctx({
        coords: [
          { x: 0, y: 100 },
          { x: 100, y: 50 },
          { x: 100, y: 150 },
        ],
      }),
    );
    expect(lines(slanted)[0]).toEqual([
      { x: 0, y: 100 },
      { x: 800, y: 100 },
    ]);
    const vertical = pitchfork(
      ctx({
        coords: [
          { x: 100, y: 300 },
          { x: 50, y: 100 },
          { x: 150, y: 100 },
        ],
      }),
    );
    expect(lines(vertical)[0]).toEqual([
      { x: 100, y: 300 },
      { x: 100, y: 100 },
    ]);
    expect(vertical[0].styles).toMatchObject({ size: 1.5, color: '#ab47bc' });
  });

  it('puts the arrowhead 11 px back at ±0.42 rad', () => {
    const figs = arrowLine(
      ctx({
        coords: [
          { x: 0, y: 0 },
          { x: 100, y: 0 },
        ],
      }),
    );
    const head = (figs[1].attrs as { coordinates: { x: number; y: number }[] }).coordinates;
    expect(head[0]).toEqual({ x: 100, y: 0 });
    expect(head[1].x).toBeCloseTo(100 - 11 * Math.cos(0.42));
    expect(head[1].y).toBeCloseTo(-11 * Math.sin(0.42));
  });
});

describe("the program's marks", () => {
  it('draws a box as a line when flat and as a tinted rectangle otherwise', () => {
    expect(
      lodeBox(
        ctx({
          coords: [
            { x: 0, y: 10 },
            { x: 50, y: 12 },
          ],
        }),
      )[0].type,
    ).toBe('line');
    expect(
      lodeBox(
        ctx({
          coords: [
            { x: 0, y: 10 },
            { x: 50, y: 60 },
          ],
          extend: { color: '#ff0000', opacity: 0.3 },
        }),
      )[0].styles,
    ).toMatchObject({
      color: 'rgba(255,0,0,0.3)',
    });
    expect(
      lodeBox(
        ctx({
          coords: [
            { x: 0, y: 10 },
            { x: 50, y: 60 },
          ],
          extend: { opacity: 0 },
        }),
      )[0].styles,
    ).toMatchObject({
      color: 'transparent',
      borderColor: '#42a5f5',
    });
  });

  it('points a mark up below the bar and down above it', () => {
    const below = lodeMark(ctx({ coords: [{ x: 10, y: 100 }] }))[0].attrs as { coordinates: unknown };
    expect(below.coordinates).toEqual([
      { x: 10, y: 107 },
      { x: 6, y: 115 },
      { x: 14, y: 115 },
    ]);
    const above = lodeMark(ctx({ coords: [{ x: 10, y: 100 }], extend: { position: 'above' } }))[0].attrs as {
      coordinates: unknown;
    };
    expect(above.coordinates).toEqual([
      { x: 10, y: 93 },
      { x: 6, y: 85 },
      { x: 14, y: 85 },
    ]);
  });

  it('draws one mark per point and none outside the pane', () => {
    const coords = [-20, -5, 10, 400, 805, 820].map((x) => ({ x, y: 100 }));
    const figs = lodeMark(ctx({ coords }));
    expect(figs.map((f) => (f.attrs as { coordinates: Array<{ x: number }> }).coordinates[0].x)).toEqual([
      -5, 10, 400, 805,
    ]);
  });

  it('lays out a table with headings and value rows, as canvas text', () => {
    const figs = lodeTable(
      ctx({ extend: { corner: 'top-right', rows: [['Stats'], ['<b>Win</b>', '62%', '#26a69a']] } }),
    );
    expect(figs[0].attrs).toEqual({ x: 800 - 8 - 152, y: 8, width: 152, height: 48 });
    expect(texts(figs)).toEqual(['Stats', '<b>Win</b>', '62%']);
    expect(figs[3].styles).toMatchObject({ color: '#26a69a' });
  });

  it('colours an alert line by status', () => {
    expect(
      alertLine(ctx({ coords: [{ x: 0, y: 40 }], extend: { status: 'triggered', label: '70.00' } }))[0].styles,
    ).toMatchObject({ color: '#7a8296' });
    expect(texts(alertLine(ctx({ coords: [{ x: 0, y: 40 }], extend: { label: '70.00' } })))).toEqual(['70.00']);
  });

  // A pane 800 × 400, the alert's line at 40: its label's places, and what lies over the pane.
  it.each([
    ['nothing over the pane: above the line at the right end', [], { x: 796, y: 20, align: 'right' }],
    [
      'the header over the right end above the line: below it',
      [{ left: 600, top: 0, right: 800, bottom: 34 }],
      { x: 796, y: 44, align: 'right' },
    ],
    [
      'a header two lines deep and a box below it at the right end: at the left end',
      [
        { left: 300, top: 0, right: 800, bottom: 34 },
        { left: 300, top: 38, right: 800, bottom: 120 },
      ],
      { x: 4, y: 20, align: 'left' },
    ],
    ['both ends covered both ways: no label', [{ left: 0, top: 0, right: 800, bottom: 120 }], null],
  ] as const)("places an alert's label clear of what covers the pane: %s", (_, over, want) => {
    const figs = alertLine(ctx({ coords: [{ x: 0, y: 40 }], extend: { label: '70.00' }, covered: () => over }));
    const label = figs.find((f) => f.type === 'text')?.attrs as { x: number; y: number; align: string } | undefined;
    expect(label ? { x: label.x, y: label.y, align: label.align } : null).toEqual(want);
  });

  it('draws a profile leftward from the right edge, the POC in orange', () => {
    const profile = profileOfBins([10, 50, 10, 0], 0, 4);
    const figs = volumeProfile(
      ctx({
        coords: [
          { x: 700, y: 0 },
          { x: 700, y: 400 },
        ],
        points: [{ value: 4 }, { value: 0 }],
        extend: { profile: profile ?? undefined },
      }),
    );
    expect(figs).toHaveLength(3);
    const poc = figs[1];
    expect(poc.attrs).toMatchObject({ x: 800 - 0.32 * 800, width: 0.32 * 800 });
    expect(poc.styles).toMatchObject({ color: 'rgba(255,167,38,0.85)' });
  });

  it.each([
    ['#42a5f5', 0.5, 'rgba(66,165,245,0.5)'],
    ['#fff', 0.1, 'rgba(255,255,255,0.1)'],
    ['rgb(1, 2, 3)', 0.2, 'rgba(1,2,3,0.2)'],
    ['red', 0.2, 'red'],
  ])('%s at %d is %s', (c, a, want) => expect(withAlpha(c, a)).toBe(want));
});
