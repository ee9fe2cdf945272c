import { describe, expect, it } from 'vitest';
import type { Chart } from 'klinecharts';
import { EVENT_MARKS_MAX, eventColor, popupCentre, relevantEvents, type ChartNewsEvent } from './events';
import { drawEventMarks, EVENT_GROUP } from './useEventMarks';

const ev = (id: string, over: Partial<ChartNewsEvent> = {}): ChartNewsEvent => ({
  id,
  time: 1_765_700_000,
  category: 'energy',
  title: `Headline ${id}`,
  ...over,
});

describe('relevantEvents', () => {
  it.each<[string, ChartNewsEvent, string, string, boolean]>([
    ['an energy headline for crude', ev('a'), 'CL.v.0', 'Crude Oil', true],
    ['an energy headline for the S&P', ev('b'), 'ES.v.0', 'E-mini S&P 500', false],
    ['a monetary headline for the S&P', ev('c', { category: 'monetary' }), 'ES.v.0', 'E-mini S&P 500', true],
    ['a tagged event outside the tag set', ev('d', { tags: ['crypto'] }), 'CL.v.0', 'Crude Oil', false],
    ['a tagged event inside the tag set', ev('e', { tags: ['oil-supply'] }), 'CL.v.0', 'Crude Oil', true],
    [
      'company news of the stock',
      ev('f', { source: 'Company news', instrument: 'NVDA' }),
      'stock:NVDA',
      'NVIDIA',
      true,
    ],
  ])('%s', (_what, event, db, name, want) => {
    expect(relevantEvents([event], db, name).length === 1).toBe(want);
  });

  it('keeps the order the events came in', () => {
    const list = [ev('1'), ev('2', { category: 'crypto' }), ev('3', { category: 'supply' })];
    expect(relevantEvents(list, 'CL.v.0', 'Crude Oil').map((e) => e.id)).toEqual(['1', '3']);
  });
});

describe('event colours and popup place', () => {
  it('colours a category by the news table and an unknown one grey', () => {
    expect(eventColor('energy')).toBe('#f0b429');
    expect(eventColor('no-such')).toBe('#8a909c');
  });

  it.each([
    [40, 800, 150],
    [400, 800, 400],
    [790, 800, 650],
  ])('a mark at x %d on a %d px stage centres the popup at %d', (x, width, want) => {
    expect(popupCentre(x, width)).toBe(want);
  });
});

describe('drawEventMarks', () => {
  it('draws at most 60 locked marks in the group, each coloured by its category', () => {
    const made: Array<{ groupId: string; lock: boolean; ts: number; color: string }> = [];
    let removed = 0;
    const chart = {
      createOverlay: (o: {
        groupId: string;
        lock: boolean;
        points: Array<{ timestamp: number }>;
        extendData: { color: string };
      }) => {
        made.push({ groupId: o.groupId, lock: o.lock, ts: o.points[0].timestamp, color: o.extendData.color });
        return `m${made.length}`;
      },
      removeOverlay: () => {
        removed++;
      },
    } as unknown as Chart;
    const list = Array.from({ length: 75 }, (_, i) =>
      ev(String(i), { time: 1_765_700_000 + i * 60, category: i % 2 ? 'supply' : 'energy' }),
    );
    drawEventMarks(chart, list, () => {});
    expect(removed).toBe(1);
    expect(made).toHaveLength(EVENT_MARKS_MAX);
    expect(new Set(made.map((m) => m.groupId))).toEqual(new Set([EVENT_GROUP]));
    expect(made.every((m) => m.lock)).toBe(true);
    expect(made[0]).toMatchObject({ ts: 1_765_700_000_000, color: '#f0b429' });
    expect(made[1].color).toBe('#ab47bc');
  });
});
