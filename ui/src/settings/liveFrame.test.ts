// Live redraws share one clock: views asked for in between draw together, at a pace a
// person can read, whichever of them the ticks fell on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAST_FRAME_MS, LANE_GAP_MS, LIST_FRAME_MS, inLiveFrame, repaintInterval, resetLiveFrames } from './liveFrame';
import { coalesced, updateSettings } from './store';

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'],
  });
  resetLiveFrames();
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

// 25 ticks a second, one second long, each on one of ten views in turn.
function burst(rate: string) {
  updateSettings({ dataRate: rate });
  const frames = new Set<number>();
  const draws = Array.from({ length: 10 }, () => 0);
  const views = draws.map((_, k) =>
    coalesced(() => {
      draws[k]++;
      frames.add(performance.now());
    }),
  );
  for (let i = 0; i < 25; i++) {
    views[i % 10]();
    vi.advanceTimersByTime(40);
  }
  vi.advanceTimersByTime(1000);
  return { frames: frames.size, draws };
}

describe('live frames', () => {
  it.each([
    { rate: 'fast', most: Math.ceil(1000 / FAST_FRAME_MS) + 1 },
    { rate: 'normal', most: 6 },
    { rate: 'slow', most: 2 },
  ])('at $rate a second of 25 ticks over ten views draws in at most $most frames', ({ rate, most }) => {
    const { frames, draws } = burst(rate);
    expect(frames).toBeLessThanOrEqual(most);
    // Every view that was asked drew, with what it was asked for last.
    expect(draws.every((n) => n >= 1)).toBe(true);
  });

  it('draws the first request of a quiet page on the next animation frame', () => {
    updateSettings({ dataRate: 'fast' });
    const fn = vi.fn();
    coalesced(fn)();
    vi.advanceTimersByTime(16);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('runs the other views of a frame when one of them throws', () => {
    updateSettings({ dataRate: 'fast' });
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    coalesced(() => {
      throw new Error('broken view');
    })();
    coalesced(after)();
    vi.advanceTimersByTime(16);
    expect(after).toHaveBeenCalledTimes(1);
    spy.mockRestore();
  });

  // Without compositing the page paints the box around everything changed in one
  // animation frame: views far apart must not change in the same one.
  it('draws each part of the window in its own animation frame, the parts of one live frame in a row', () => {
    updateSettings({ dataRate: 'fast' });
    const at: Record<string, number[]> = { chart: [], list: [], page: [], page2: [] };
    const mark = (k: string) => () => at[k].push(performance.now());
    inLiveFrame(mark('page'));
    inLiveFrame(mark('chart'), 'chart');
    inLiveFrame(mark('list'), 'list');
    inLiveFrame(mark('page2'));
    vi.advanceTimersByTime(100);
    expect(at.page).toEqual(at.page2);
    const times = [at.chart[0], at.page[0], at.list[0]];
    expect(new Set(times).size).toBe(3);
    expect(times).toEqual([...times].sort((a, b) => a - b));
    expect(times[2] - times[0]).toBeLessThan(FAST_FRAME_MS);
    // Far enough apart that the window has taken in one lane's paint before the next.
    expect(Math.min(times[1] - times[0], times[2] - times[1])).toBeGreaterThanOrEqual(LANE_GAP_MS);

    // A part asked again after it drew waits for the next live frame; one not yet drawn
    // in this live frame joins it.
    const again: number[] = [];
    const joined: number[] = [];
    let drew = 0;
    inLiveFrame(() => {
      drew = performance.now();
      inLiveFrame(() => again.push(performance.now()), 'chart');
      inLiveFrame(() => joined.push(performance.now()), 'ladder');
    }, 'chart');
    vi.advanceTimersByTime(3 * FAST_FRAME_MS);
    expect(joined[0] - drew).toBeLessThan(FAST_FRAME_MS);
    expect(again[0] - drew).toBeGreaterThanOrEqual(FAST_FRAME_MS);
  });

  // A column of prices a person reads one at a time: ticks spread over its rows change one
  // of them in nearly every live frame, and it draws at most every LIST_FRAME_MS.
  it.each(['fast', 'normal'])(
    'at %s draws the list lane at most every LIST_FRAME_MS, the chart as often as before',
    (rate) => {
      updateSettings({ dataRate: rate });
      const list: number[] = [];
      const chart: number[] = [];
      let shown = -1;
      let latest = -1;
      // One view each, asking again and again, as a row or a chart does.
      const drawList = () => {
        shown = latest;
        list.push(performance.now());
      };
      const drawChart = () => chart.push(performance.now());
      for (let i = 0; i < 50; i++) {
        latest = i;
        inLiveFrame(drawList, 'list');
        if (i % 10 === 0) inLiveFrame(drawChart, 'chart');
        vi.advanceTimersByTime(40);
      }
      vi.advanceTimersByTime(2 * LIST_FRAME_MS);
      // The first draw is not held back; later ones keep their distance.
      expect(list[0]).toBeLessThan(repaintInterval(rate) + FAST_FRAME_MS);
      for (let k = 1; k < list.length; k++) expect(list[k] - list[k - 1]).toBeGreaterThanOrEqual(LIST_FRAME_MS - 2);
      expect(list.length).toBeLessThanOrEqual(Math.ceil(2000 / LIST_FRAME_MS) + 1);
      expect(shown).toBe(latest);
      expect(chart).toHaveLength(5);
    },
  );
});
