// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { emptyText, matchesWatchlist, panelView, signalRows, type PanelInput } from './feed';
import type { MarketEvent } from './types';

let n = 0;
const ev = (p: Partial<MarketEvent>): MarketEvent => ({
  id: `e${++n}`,
  time: 100,
  quality: 'minute',
  title: 'headline',
  category: 'markets',
  source: 'wire',
  ...p,
});

const base = (p: Partial<PanelInput>): PanelInput => ({
  events: [],
  found: [],
  watch: [],
  subject: null,
  dbSymbol: '',
  tab: 'all',
  category: 'all',
  focus: true,
  ...p,
});

describe('watchlist match', () => {
  const watch = [{ symbol: 'NVDA', name: 'NVIDIA Corporation (ADR)' }];
  it.each<[Partial<MarketEvent>, boolean]>([
    [{ tags: ['NVDA'] }, true],
    [{ instrument: 'NVDA' }, true],
    [{ tags: ['macro'], instrument: 'NVDA' }, false],
    [{ title: 'Nvidia beats estimates' }, true],
    [{ title: 'NVIDIAS rally' }, false],
    [{ title: 'ADR flows' }, false],
  ])('%j -> %s', (p, want) => {
    expect(matchesWatchlist(ev(p), watch)).toBe(want);
  });
});

describe('panel view', () => {
  it('puts found headlines in front and drops sweep events with the same title', () => {
    const sweep = [ev({ title: 'Apple Beats', time: 200 }), ev({ title: 'Other', time: 150 })];
    const found = [ev({ title: 'apple beats', time: 200, source: 'Company news' })];
    const v = panelView(base({ events: sweep, found, tab: 'mine' }));
    expect(v.feed.map((e) => e.title)).toEqual(['apple beats']);
    const all = panelView(base({ events: sweep, found, focus: false }));
    expect(all.feed.map((e) => e.title)).toEqual(['apple beats', 'Other']);
  });

  it('focuses only on the all tab', () => {
    const events = [ev({ tags: ['tariffs'] }), ev({ tags: ['NVDA'] })];
    expect(panelView(base({ events, dbSymbol: 'ES.v.0' })).feed).toHaveLength(1);
    expect(panelView(base({ events, dbSymbol: 'ES.v.0', focus: false })).feed).toHaveLength(2);
    expect(panelView(base({ events, dbSymbol: 'ES.v.0', tab: 'signals' })).feed).toHaveLength(2);
  });

  it('applies a chosen chip only while it is present', () => {
    const withWeather = [ev({ category: 'weather' }), ev({ category: 'energy' }), ev({ category: 'odd' })];
    const v = panelView(base({ events: withWeather, category: 'weather', focus: false }));
    expect(v.chips).toEqual(['energy', 'weather']);
    expect(v.applied).toBe('weather');
    expect(v.feed).toHaveLength(1);
    const without = panelView(base({ events: [ev({ category: 'energy' })], category: 'weather', focus: false }));
    expect(without.applied).toBe('all');
    expect(without.feed).toHaveLength(1);
  });

  it('sorts newest first keeping equal times in order', () => {
    const events = [ev({ title: 'a', time: 1 }), ev({ title: 'b', time: 5 }), ev({ title: 'c', time: 5 })];
    expect(panelView(base({ events, focus: false })).feed.map((e) => e.title)).toEqual(['b', 'c', 'a']);
  });

  it.each<[PanelInput['tab'], string | null, string]>([
    ['all', 'Apple', 'No recent headlines for Apple.'],
    ['mine', null, 'No recent news on your watchlist symbols.'],
    ['all', null, 'No updates yet.'],
  ])('empty text on %s with subject %s', (tab, subject, want) => {
    expect(emptyText(tab, subject)).toBe(want);
  });
});

describe('signal rows', () => {
  it('orders by count, ties by first appearance, widths against the largest', () => {
    const cats = ['energy', 'macro', 'energy', 'weather', 'macro', 'energy', 'macro'];
    const rows = signalRows(cats.map((category) => ev({ category })));
    expect(rows.map((r) => [r.category, r.count])).toEqual([
      ['energy', 3],
      ['macro', 3],
      ['weather', 1],
    ]);
    expect(rows[0].width).toBe(100);
    expect(rows[1].width).toBe(100);
    expect(rows[2].width).toBeCloseTo(33.33, 1);
    expect(signalRows([])).toEqual([]);
  });
});
