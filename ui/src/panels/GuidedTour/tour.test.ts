// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { autoStartTour, availableSteps, cardWidth, haloOf, placeCard, tourKey, tourSeen, TOUR_STEPS } from './tour';

describe('card placement', () => {
  const W = 1440;
  const H = 900;
  const h = 190;
  // halo, window, card height -> where the card goes
  const cases: Array<
    [
      string,
      { left: number; top: number; width: number; height: number },
      number,
      number,
      { left: number; top: number; width: number },
    ]
  > = [
    ['below the halo', { left: 100, top: 50, width: 40, height: 30 }, W, H, { left: 100, top: 92, width: 300 }],
    [
      'above: no room below',
      { left: 400, top: 700, width: 40, height: 150 },
      W,
      H,
      { left: 400, top: 498, width: 300 },
    ],
    [
      'left: no room above or below',
      { left: 900, top: 100, width: 100, height: 700 },
      W,
      H,
      { left: 588, top: 355, width: 300 },
    ],
    [
      'right: no room above, below or left',
      { left: 200, top: 100, width: 100, height: 700 },
      W,
      H,
      { left: 312, top: 355, width: 300 },
    ],
    [
      'centred: the halo fills the window',
      { left: -6, top: -6, width: W + 12, height: H + 12 },
      W,
      H,
      { left: 570, top: 355, width: 300 },
    ],
    [
      'near the bottom-right corner: above, held inside',
      { left: 1400, top: 840, width: 40, height: 54 },
      W,
      H,
      { left: 1130, top: 638, width: 300 },
    ],
    [
      'a 150 px window: a 160 px card at left 10',
      { left: 20, top: 20, width: 30, height: 20 },
      150,
      600,
      { left: 10, top: 52, width: 160 },
    ],
  ];
  it.each(cases)('%s', (_name, halo, w, hh, want) => {
    expect(placeCard(halo, w, hh, h)).toEqual(want);
  });

  it('sizes the card min(300, max(160, W - 20)) and grows the halo by 6', () => {
    expect([cardWidth(150), cardWidth(250), cardWidth(1440)]).toEqual([160, 230, 300]);
    expect(haloOf({ left: 10, top: 20, width: 30, height: 40 })).toEqual({ left: 4, top: 14, width: 42, height: 52 });
  });
});

describe('steps', () => {
  it('keeps only the targets on the page, in order', () => {
    const noTrade = availableSteps((t) => t !== 'trade');
    expect(noTrade.map((s) => s.target)).toEqual(['candles', 'indicators', 'replay', 'dom', 'rail', 'learn']);
    expect(availableSteps(() => true)).toHaveLength(7);
    expect(TOUR_STEPS.map((s) => s.title)).toEqual([
      'Chart types',
      'Indicators',
      'Replay',
      'DOM ladder',
      'Quick trade',
      'The workspace',
      'Learn',
    ]);
  });

  it('moves by key: Enter and ArrowRight forward or close on the last, ArrowLeft never before the first', () => {
    expect(tourKey('Enter', 0, 6)).toEqual({ kind: 'go', index: 1 });
    expect(tourKey('ArrowRight', 4, 6)).toEqual({ kind: 'go', index: 5 });
    expect(tourKey('Enter', 5, 6)).toEqual({ kind: 'close' });
    expect(tourKey('ArrowLeft', 0, 6)).toEqual({ kind: 'none' });
    expect(tourKey('ArrowLeft', 3, 6)).toEqual({ kind: 'go', index: 2 });
    expect(tourKey('Escape', 2, 6)).toEqual({ kind: 'close' });
    expect(tourKey('a', 2, 6)).toEqual({ kind: 'none' });
  });
});

describe('auto-start', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('opens once the chart marker appears after 2.1 s', () => {
    const open = vi.fn();
    let present = false;
    autoStartTour(open, { seen: () => false, present: () => present });
    vi.advanceTimersByTime(1400);
    present = true;
    vi.advanceTimersByTime(699);
    expect(open).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(open).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(open).toHaveBeenCalledTimes(1);
  });

  it('stops looking after 20 s without the marker', () => {
    const open = vi.fn();
    const present = vi.fn(() => false);
    autoStartTour(open, { seen: () => false, present });
    vi.advanceTimersByTime(20_000);
    const looks = present.mock.calls.length;
    expect(looks).toBe(Math.floor(20_000 / 700));
    vi.advanceTimersByTime(10_000);
    expect(present.mock.calls.length).toBe(looks);
    expect(open).not.toHaveBeenCalled();
  });

  it('does not look at all when the tour was seen or the store cannot be read', () => {
    const present = vi.fn(() => true);
    const open = vi.fn();
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
    };
    const seenStore = { getItem: (k: string) => (k === 'lodestone.tour.seen.v1' ? '1' : null) };
    for (const store of [seenStore, broken, null]) {
      autoStartTour(open, { seen: () => tourSeen(store), present });
    }
    vi.advanceTimersByTime(30_000);
    expect(present).not.toHaveBeenCalled();
    expect(open).not.toHaveBeenCalled();
    expect(tourSeen({ getItem: () => '0' })).toBe(false);
  });

  it('can be stopped before it opens', () => {
    const open = vi.fn();
    const stop = autoStartTour(open, { seen: () => false, present: () => true });
    stop();
    vi.advanceTimersByTime(5000);
    expect(open).not.toHaveBeenCalled();
  });
});
