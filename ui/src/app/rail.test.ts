// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  brokerName,
  clampSide,
  RAIL,
  railClick,
  railHighlight,
  reorderPanes,
  storedSideWidth,
  type NavState,
  type RailId,
} from './rail';

const start: NavState = { view: 'watchlist', collapsed: false, settingsOpen: false };
const clicks = (ids: RailId[], s = start) => ids.reduce(railClick, s);

describe('rail', () => {
  it('has eleven entries, Learn and Settings at the far end', () => {
    expect(RAIL.map((e) => e.id)).toEqual([
      'watchlist',
      'news',
      'warroom',
      'desk',
      'positions',
      'options',
      'alerts',
      'calendar',
      'notes',
      'learn',
      'settings',
    ]);
    expect(RAIL.find((e) => e.spacerBefore)?.id).toBe('learn');
  });

  it.each<[string, RailId[], Partial<NavState>, RailId | null]>([
    ['Alerts once', ['alerts'], { view: 'alerts', collapsed: false }, 'alerts'],
    ['Alerts twice collapses', ['alerts', 'alerts'], { view: 'alerts', collapsed: true }, null],
    ['Alerts three times reopens', ['alerts', 'alerts', 'alerts'], { view: 'alerts', collapsed: false }, 'alerts'],
    ['Desk while collapsed', ['alerts', 'alerts', 'desk'], { view: 'desk', collapsed: true }, 'desk'],
    [
      'then News opens the side panel',
      ['alerts', 'alerts', 'desk', 'news'],
      { view: 'news', collapsed: false },
      'news',
    ],
    ['Settings keeps the view', ['news', 'settings'], { view: 'news', settingsOpen: true }, 'settings'],
  ])('%s', (_n, ids, want, hl) => {
    const s = clicks(ids);
    expect(s).toMatchObject(want);
    expect(railHighlight(s)).toBe(hl);
  });
});

describe('panes', () => {
  const ext = [
    { id: 'chart' as const, left: 0, right: 900 },
    { id: 'dom' as const, left: 900, right: 1100 },
    { id: 'side' as const, left: 1100, right: 1400 },
  ];
  it.each<[string, string[], string, number, typeof ext, string[]]>([
    ['side over the chart’s left half', ['chart', 'dom', 'side'], 'side', 300, ext, ['side', 'chart', 'dom']],
    ['side onto the ladder', ['chart', 'dom', 'side'], 'side', 950, ext, ['chart', 'side', 'dom']],
    ['chart past everything', ['chart', 'dom', 'side'], 'chart', 1390, ext, ['dom', 'side', 'chart']],
    [
      'hidden ladder keeps its place',
      ['chart', 'dom', 'side'],
      'side',
      10,
      [ext[0], { id: 'side', left: 900, right: 1400 }],
      ['side', 'chart', 'dom'],
    ],
    ['no move', ['chart', 'dom', 'side'], 'side', 1300, ext, ['chart', 'dom', 'side']],
  ])('%s', (_n, order, dragged, x, e, want) => expect(reorderPanes(order, dragged, x, e)).toEqual(want));

  it.each([
    [null, 320],
    ['', 320],
    ['abc', 320],
    ['700', 320],
    ['219', 320],
    ['220', 220],
    ['560', 560],
    ['400', 400],
  ])('stored side width %j -> %i', (t, w) => expect(storedSideWidth(t)).toBe(w));

  it('resizing stays within 220 to 560', () => {
    expect([100, 220, 300, 560, 900].map(clampSide)).toEqual([220, 220, 300, 560, 560]);
  });

  it.each([
    ['paper', 'Paper'],
    ['rithmic', 'Rithmic'],
    ['tastytrade', 'tastytrade'],
    ['nope', 'Paper'],
    [undefined, 'Paper'],
  ])('broker %s reads %s', (id, name) => expect(brokerName(id)).toBe(name));
});
