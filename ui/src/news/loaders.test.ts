import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestShim, removeTestShim } from '../bridge/testShim';
import { EMPTY_REASON, fallbackReason, liveOrDemo, resetFallbacks } from './liveOrDemo';
import { buildDemoEvents, DEMO_EVENTS, demoCalendar, loadCalendar, loadEvents, loadFlights } from './loaders';

afterEach(() => {
  removeTestShim();
  resetFallbacks();
  vi.restoreAllMocks();
});

describe('live-or-demo call', () => {
  it('outside the shell returns the demo and leaves the record alone', async () => {
    expect(
      await liveOrDemo(
        'x',
        async () => 1,
        () => 2,
      ),
    ).toBe(2);
    expect(fallbackReason('x')).toBeUndefined();
  });

  it.each<[string, () => Promise<number[]>, string | undefined, number[]]>([
    ['a live answer', async () => [1], undefined, [1]],
    ['an empty answer', async () => [], EMPTY_REASON, [9]],
    ['an error text', () => Promise.reject('feed down'), 'feed down', [9]],
    ['an Error', () => Promise.reject(new Error('boom')), 'boom', [9]],
  ])('records %s', async (_n, live, reason, want) => {
    installTestShim();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const got = await liveOrDemo(
      'x',
      live,
      () => [9],
      (l) => l.length > 0,
    );
    expect(got).toEqual(want);
    expect(fallbackReason('x')).toBe(reason);
    expect(warn).toHaveBeenCalledTimes(reason && reason !== EMPTY_REASON ? 1 : 0);
    if (warn.mock.calls.length) expect(warn.mock.calls[0][0]).toBe('x fell back to synthetic:');
  });
});

describe('loaders', () => {
  it('builds the demo events on minute bars', () => {
    const list = buildDemoEvents(1_000_030);
    const minute = 1_000_020;
    expect(list.map((e) => [e.id, e.time, e.quality])).toEqual([
      ['evt-5399', minute - 360 * 60, 'exact'],
      ['evt-5519', minute - 240 * 60, 'minute'],
      ['evt-5639', minute - 120 * 60, 'exact'],
      ['evt-5709', minute - 50 * 60, 'hour'],
      ['evt-5747', minute - 12 * 60, 'minute'],
    ]);
    expect(list.every((e) => e.tags === undefined && e.url === undefined)).toBe(true);
  });

  it('an empty sweep gives the demo events and records why', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { named } = installTestShim(async () => []);
    const got = await loadEvents([{ symbol: 'CL', name: 'Crude Oil' }]);
    expect(got).toEqual(DEMO_EVENTS);
    expect(named('load_events')).toEqual([{ universe: [{ symbol: 'CL', name: 'Crude Oil' }] }]);
    expect(fallbackReason('load_events')).toBe(EMPTY_REASON);
    expect(warn).not.toHaveBeenCalled();
  });

  it('drops unusable tags of the sweep and warns once with their count', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    installTestShim(async () => [
      { id: '1', time: 1, quality: 'minute', title: 't', category: 'energy', source: 's', tags: ['crude oil', 'CL'] },
      { id: '2', time: 1, quality: 'minute', title: 't', category: 'energy', source: 's', tags: ['x'.repeat(40)] },
    ]);
    const got = await loadEvents();
    expect(got.map((e) => e.tags)).toEqual([['CL'], []]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0].slice(0, 3)).toEqual(['news: dropped', 2, 'unusable tag(s):']);
    expect(fallbackReason('load_events')).toBeUndefined();
  });

  it('calendar and aircraft fall back on failure', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    installTestShim(() => Promise.reject('offline'));
    expect(await loadCalendar()).toHaveLength(7);
    expect(fallbackReason('load_calendar')).toBe('offline');
    expect(await loadFlights()).toHaveLength(8);
    expect(fallbackReason('load_flights')).toBe('offline');
  });

  it('demo calendar: the CPI rows share a time and the first row is past', () => {
    const rows = demoCalendar(1000);
    expect(rows[2].time).toBe(rows[3].time);
    expect(rows[0].time).toBeLessThan(1000);
  });
});
