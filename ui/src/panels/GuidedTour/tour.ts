// The guided tour's steps and the arithmetic that places its card: pure functions, so the
// placement rules and the step filtering are tested without a browser.

export interface TourStep {
  /** The `data-tour` marker of the element this step points at. */
  target: string;
  title: string;
  body: string;
}

export const TOUR_STEPS: readonly TourStep[] = [
  {
    target: 'candles',
    title: 'Chart types',
    body: 'Candles, bars, area, and Footprint: the chart rebuilt as bid and ask volume cells at every price. Footprint builds from live trades, so it fills in as the session trades.',
  },
  {
    target: 'indicators',
    title: 'Indicators',
    body: 'The indicator library, including the order-flow layers: the depth heatmap and Absorb both live under the Order flow section here.',
  },
  {
    target: 'replay',
    title: 'Replay',
    body: 'Rewind the session and step through it bar by bar. Pick a start point on the chart, then walk forward.',
  },
  {
    target: 'dom',
    title: 'DOM ladder',
    body: 'Opens the ladder: resting bids and asks stacked around price, with one-click trading at any level. Those sizes can vanish before price reaches them.',
  },
  {
    target: 'trade',
    title: 'Quick trade',
    body: 'Sell at the bid, buy at the ask, position size in the middle. Working orders list underneath, each cancellable in place. Orders go to whichever account is active, paper or a connected broker.',
  },
  {
    target: 'rail',
    title: 'The workspace',
    body: 'Everything beyond the chart lives on this rail: watchlist, news, the War Room map, the AI desk, positions and performance, options chains, price alerts, the economic calendar, and your journal. Each one has a plain-words entry in Learn.',
  },
  {
    target: 'learn',
    title: 'Learn',
    body: 'Plain-words explanations of every surface you just saw, readable next to the live chart. When something on screen stops making sense, it is one click away.',
  },
];

export const TOUR_SEEN_KEY = 'lodestone.tour.seen.v1';

/**
 * The element a target names, if it is shown: the chart stays mounted, out of sight, while a
 * page is shown, and a step over a page it does not explain would point at nothing there.
 */
export function findTarget(target: string, doc: ParentNode = document): HTMLElement | null {
  const el = doc.querySelector<HTMLElement>(`[data-tour="${target}"]`);
  if (!el) return null;
  // A parked pane is kept laid out under the page, hidden by `visibility`, not by `display`.
  if (el.closest('[data-parked]')) return null;
  return typeof el.checkVisibility !== 'function' || el.checkVisibility({ visibilityProperty: true }) ? el : null;
}

/** The steps whose target exists right now, in tour order. */
export function availableSteps(exists: (target: string) => boolean): TourStep[] {
  return TOUR_STEPS.filter((s) => exists(s.target));
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const HALO_PAD = 6;
const GAP = 12;
const MARGIN = 10;
/** The card's height before it has been measured. */
export const CARD_H_ESTIMATE = 190;

/** The target's rectangle grown by 6 px on every side. */
export function haloOf(r: Box): Box {
  return {
    left: r.left - HALO_PAD,
    top: r.top - HALO_PAD,
    width: r.width + 2 * HALO_PAD,
    height: r.height + 2 * HALO_PAD,
  };
}

/** min(300, max(160, W − 20)). */
export function cardWidth(W: number): number {
  return Math.min(300, Math.max(160, W - 20));
}

/**
 * Where the card goes for a halo in a W × H window with a card h high: below, above, left,
 * right, else centred; then held inside the window with a 10 px margin. The clamp is
 * max(10, min(x, W − w − 10)), so a window narrower than the card still starts it at 10.
 */
export function placeCard(halo: Box, W: number, H: number, h: number): { left: number; top: number; width: number } {
  const w = cardWidth(W);
  const bottom = halo.top + halo.height;
  const right = halo.left + halo.width;
  const midY = halo.top + halo.height / 2;
  let left: number;
  let top: number;
  if (H - bottom >= h + GAP + MARGIN) {
    top = bottom + GAP;
    left = halo.left;
  } else if (halo.top >= h + GAP + MARGIN) {
    top = halo.top - h - GAP;
    left = halo.left;
  } else if (halo.left >= w + GAP + MARGIN) {
    left = halo.left - w - GAP;
    top = midY - h / 2;
  } else if (W - right >= w + GAP + MARGIN) {
    left = right + GAP;
    top = midY - h / 2;
  } else {
    left = (W - w) / 2;
    top = (H - h) / 2;
  }
  left = Math.max(MARGIN, Math.min(left, W - w - MARGIN));
  top = Math.max(MARGIN, Math.min(top, H - h - MARGIN));
  return { left, top, width: w };
}

export type TourMove = { kind: 'close' } | { kind: 'go'; index: number } | { kind: 'none' };

/** What a key does at step `index` of `count`. */
export function tourKey(key: string, index: number, count: number): TourMove {
  if (key === 'Escape') return { kind: 'close' };
  if (key === 'ArrowRight' || key === 'Enter')
    return index >= count - 1 ? { kind: 'close' } : { kind: 'go', index: index + 1 };
  if (key === 'ArrowLeft') return index > 0 ? { kind: 'go', index: index - 1 } : { kind: 'none' };
  return { kind: 'none' };
}

export const AUTO_START_POLL_MS = 700;
export const AUTO_START_GIVE_UP_MS = 20_000;

/** Whether the tour has been seen; a store that cannot be read counts as seen. */
export function tourSeen(storage: Pick<Storage, 'getItem'> | null = globalThis.localStorage ?? null): boolean {
  try {
    if (!storage) return true;
    return storage.getItem(TOUR_SEEN_KEY) === '1';
  } catch {
    return true;
  }
}

/**
 * Opens the tour once the chart's "candles" marker is on the page, looking every 700 ms
 * for at most 20 s; does nothing when the tour has been seen. Returns a stop function.
 */
export function autoStartTour(
  open: () => void,
  opts: { seen?: () => boolean; present?: () => boolean } = {},
): () => void {
  const seen = opts.seen ?? (() => tourSeen());
  const present = opts.present ?? (() => findTarget('candles') !== null);
  if (seen()) return () => {};
  let timer: ReturnType<typeof setInterval> | null = null;
  let limit: ReturnType<typeof setTimeout> | null = null;
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    if (limit !== null) clearTimeout(limit);
    timer = limit = null;
  };
  timer = setInterval(() => {
    if (!present()) return;
    stop();
    open();
  }, AUTO_START_POLL_MS);
  limit = setTimeout(stop, AUTO_START_GIVE_UP_MS);
  return stop;
}
