import { describe, expect, it } from 'vitest';
import {
  aircraftPopup,
  DEFAULT_LAYERS,
  naturalEventCollection,
  planesCollection,
  radarPlan,
  readLayers,
  reckon,
  sameAnswer,
  weatherCollection,
  weatherPopup,
  wxcat,
} from './warroom';
import type { Flight } from './types';

const plane = (p: Partial<Flight>): Flight => ({
  icao24: 'abc123',
  callsign: 'TEST1',
  lat: 0,
  lon: 0,
  heading: 0,
  altitude: 10000.4,
  velocity: 100,
  on_ground: false,
  category: 'airline',
  ...p,
});

describe('stored toggles', () => {
  it.each<[string | null, Partial<typeof DEFAULT_LAYERS>]>([
    [null, {}],
    ['not json', {}],
    ['[true]', {}],
    ['{"other":true,"weather":false}', { other: true, weather: false }],
    ['{"radar":"yes","airline":false}', { airline: false }],
  ])('%s', (stored, over) => {
    expect(readLayers(stored)).toEqual({ ...DEFAULT_LAYERS, ...over });
  });
});

describe('dead reckoning', () => {
  it.each<[string, Partial<Flight>, number, [number, number]]>([
    ['on the ground', { on_ground: true, velocity: 100 }, 60, [0, 0]],
    ['at zero speed', { velocity: 0 }, 60, [0, 0]],
    ['at t = 0', {}, 0, [0, 0]],
    ['at a negative t', {}, -5, [0, 0]],
    ['north', { heading: 0 }, 1113.2, [0, 1]],
    ['east at 60° N', { heading: 90, lat: 60 }, 556.6, [1, 60]],
  ])('%s', (_n, p, t, [lon, lat]) => {
    const [x, y] = reckon(plane(p), t);
    expect(x).toBeCloseTo(lon, 6);
    expect(y).toBeCloseTo(lat, 6);
  });

  it('builds features by class, leaving out classes toggled off', () => {
    const list = [
      plane({ category: 'airline' }),
      plane({ category: 'other', callsign: '', icao24: 'ff0001' }),
      plane({ category: undefined }),
      plane({ category: 'military' }),
    ];
    const c = planesCollection(list, DEFAULT_LAYERS, 0);
    expect(c.features.map((f) => f.properties)).toEqual([
      { callsign: 'TEST1', cat: 'airline', alt: 10000, spd: 100, hdg: 0 },
      { callsign: 'TEST1', cat: 'airline', alt: 10000, spd: 100, hdg: 0 },
    ]);
    const all = planesCollection(list, { ...DEFAULT_LAYERS, other: true }, 0);
    expect((all.features[1].properties as { callsign: string }).callsign).toBe('ff0001');
  });

  it.each<[string, Flight[], Flight[], boolean]>([
    ['same ends', [plane({}), plane({ icao24: 'z' })], [plane({}), plane({ icao24: 'z', lon: 9 })], true],
    ['empty current', [], [], false],
    ['other length', [plane({})], [plane({}), plane({})], false],
    ['first moved', [plane({})], [plane({ lon: 1 })], false],
    ['last moved', [plane({}), plane({ icao24: 'z' })], [plane({}), plane({ icao24: 'z', lat: 1 })], false],
  ])('unchanged answer: %s', (_n, a, b, want) => {
    expect(sameAnswer(a, b)).toBe(want);
  });
});

describe('weather and natural events', () => {
  it.each([
    ['Flash Flood Warning', 'flood'],
    ['Red Flag Warning', 'fire'],
    ['Fire Weather Watch', 'fire'],
    ['Tornado Warning', 'storm'],
    ['Tropical Storm Watch', 'storm'],
    ['Winter Storm Warning', 'winter'],
    ['Ice Storm Warning', 'winter'],
    ['High Wind Warning', 'wind'],
    ['Excessive Heat Warning', 'wind'],
    ['Rip Current Statement', 'wind'],
    ['Dense Fog Advisory', 'other'],
  ])('%s is %s', (event, want) => {
    expect(wxcat(event)).toBe(want);
  });

  it('keeps alerts with a geometry, each with its category', () => {
    const c = weatherCollection({
      features: [
        { type: 'Feature', geometry: { type: 'Polygon', coordinates: [] }, properties: { event: 'Flood Watch' } },
        { type: 'Feature', geometry: null, properties: { event: 'Heat Advisory' } },
      ],
    });
    expect(c?.features).toHaveLength(1);
    expect((c?.features[0] as { properties: { wxcat: string } }).properties.wxcat).toBe('flood');
    expect(weatherCollection({ nope: 1 })).toBeNull();
  });

  it('places an event at its last geometry, a polygon at its first ring point', () => {
    const c = naturalEventCollection({
      events: [
        {
          title: 'Fire',
          categories: [{ id: 'wildfires', title: 'Wildfires' }],
          geometry: [
            { type: 'Point', coordinates: [1, 2], date: '2026-01-01T00:00:00Z' },
            { type: 'Point', coordinates: [3, 4], date: '2026-01-02T00:00:00Z' },
          ],
        },
        {
          title: 'Ice',
          categories: [],
          geometry: [
            {
              type: 'Polygon',
              coordinates: [
                [
                  [10, 20],
                  [11, 21],
                  [10, 20],
                ],
              ],
            },
          ],
        },
        { title: 'No place', geometry: [] },
        { title: 'Bad point', geometry: [{ type: 'Point', coordinates: [5] }] },
      ],
    });
    expect(c?.features.map((f) => [f.geometry, f.properties])).toEqual([
      [
        { type: 'Point', coordinates: [3, 4] },
        { title: 'Fire', evcat: 'wildfires', catName: 'Wildfires', date: '2026-01-02T00:00:00Z' },
      ],
      [
        { type: 'Point', coordinates: [10, 20] },
        { title: 'Ice', evcat: 'other', catName: 'Event', date: '' },
      ],
    ]);
  });

  it('keeps the last six radar frames and the last past frame as the still one', () => {
    const frames = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ path: `/p${from + i}` }));
    const plan = radarPlan({ host: 'https://tiles.test', radar: { past: frames(7), nowcast: frames(2, 7) } });
    expect(plan?.tiles).toHaveLength(6);
    expect(plan?.tiles[0]).toBe('https://tiles.test/p3/512/{z}/{x}/{y}/4/1_1.png');
    expect(plan?.still).toBe(3);
    expect(radarPlan({ host: 'h', radar: { past: [], nowcast: frames(2) } })?.still).toBe(1);
    expect(radarPlan({ host: 'h', radar: { past: [] } })).toBeNull();
  });
});

describe('popups', () => {
  it('show outside texts as text only', () => {
    const markup = '<img src=x onerror="window.__pwned=1">';
    const a = aircraftPopup({ callsign: markup, cat: 'bizjet', alt: 1000, spd: 200, hdg: 90 });
    expect(a.querySelector('img')).toBeNull();
    expect(a.querySelector('b')?.textContent).toBe(markup);
    expect(a.textContent).toContain('Private jet · alt 1000 m · 200 m/s · hdg 90°');
    const w = weatherPopup({
      event: markup,
      severity: 'Severe',
      urgency: 'Immediate',
      areaDesc: ` ${'x '.repeat(100)}`,
    });
    expect(w.querySelector('img')).toBeNull();
    expect(w.textContent).toContain('SEVERE · Immediate');
    expect(Array.from(w.lastElementChild?.textContent ?? '')).toHaveLength(140);
  });
});
