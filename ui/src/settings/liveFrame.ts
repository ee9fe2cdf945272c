// The one clock of a window's live redraws. Charts, the ticker tape, the watchlist, the
// ladder and every other view fed by live data ask for a redraw here; whatever asks before
// the next live frame joins it, so a burst of ticks across many symbols costs one frame in
// which every view draws once. Live frames come no faster than a person can read a
// changing price: "fast" on an animation frame at least FAST_FRAME_MS after the previous
// live frame, "normal" and "slow" after 200 and 600 ms.
//
// A view names the part of the window it draws in (its lane). A live frame draws one lane
// per animation frame, LANE_GAP_MS apart, so each paint covers one part of the window:
// without compositing, WebKit paints the box around everything changed at once, and a frame
// touching the chart, the ladder, the watchlist and the header would repaint the whole window.
//
// A list of many prices (the watchlist lane) draws at most every LIST_FRAME_MS whatever the
// rate: with ticks spread over its symbols, some row changes in nearly every live frame,
// and nobody reads a column of ten prices that changes ten times a second.
import { settingsBag } from './settingsSource';

/** The shortest gap between two live frames at the rate "fast". */
export const FAST_FRAME_MS = 100;

/** The least time between the lanes of one live frame. */
export const LANE_GAP_MS = 20;

/** The shortest gap between two draws of the list lane, at any rate. */
export const LIST_FRAME_MS = 500;

/** 200 ms for "normal", 600 ms for "slow", 0 (animation frames) otherwise. */
export function repaintInterval(rate: unknown = settingsBag().dataRate): number {
  return rate === 'normal' ? 200 : rate === 'slow' ? 600 : 0;
}

/** Where a view draws; views of one lane draw in the same animation frame. */
export type LiveLane = 'page' | 'chart' | 'ladder' | 'list';

// The order the lanes of a live frame draw in: the chart first, on the frame's own time.
const LANES: readonly LiveLane[] = ['chart', 'page', 'ladder', 'list'];

const waiting = new Map<LiveLane, Set<() => void>>();
let scheduled = false;
// A live frame is drawing its lanes; `ran` holds those drawn so far, and each live frame
// numbers its run of lanes so that a newer frame takes over any lane an older left.
let drawing = false;
let ran = new Set<LiveLane>();
let frames = 0;
let lastFrame = -Infinity;
const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// The timer of a live frame put off until a lane with a gap of its own may draw.
let held: ReturnType<typeof setTimeout> | null = null;
// When each lane with a gap of its own last drew.
const drawnAt = new Map<LiveLane, number>();

const laneGap = (lane: LiveLane) => (lane === 'list' ? LIST_FRAME_MS : 0);
// Timers are never early, but their clock and the page's may differ by a hair.
const SLACK_MS = 2;
/** How long from `t` until `lane` may draw again (0 or less: it may now). */
const dueIn = (lane: LiveLane, t: number) => (drawnAt.get(lane) ?? -Infinity) + laneGap(lane) - t;
const ready = (lane: LiveLane) => waiting.has(lane) && !ran.has(lane) && dueIn(lane, now()) <= SLACK_MS;

function nextAnimationFrame(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else setTimeout(run, 16);
}

function frame(): void {
  scheduled = false;
  held = null;
  drawing = true;
  ran = new Set();
  lastFrame = now();
  drawLane(++frames);
}

// Draws the next lane waiting that has not drawn in this live frame, then the next on the
// following animation frame.
function drawLane(mine: number): void {
  if (mine !== frames) return;
  const lane = LANES.find(ready);
  if (lane !== undefined) {
    ran.add(lane);
    if (laneGap(lane) > 0) drawnAt.set(lane, now());
    const runs = [...(waiting.get(lane) ?? [])];
    waiting.delete(lane);
    for (const run of runs) {
      try {
        run();
      } catch (e) {
        console.error(e);
      }
    }
  }
  if (LANES.some(ready)) {
    // Not the very next animation frame: while the window still takes in the last paint,
    // the page holds the next one back and paints both lanes' changes in one box.
    setTimeout(() => nextAnimationFrame(() => drawLane(mine)), LANE_GAP_MS);
    return;
  }
  drawing = false;
  // A lane that was not yet due waits for a live frame of its own.
  if (waiting.size > 0 && !scheduled) schedule();
}

function schedule(): void {
  scheduled = true;
  const t = now();
  // The soonest any lane asked for may draw.
  let due = Infinity;
  for (const lane of waiting.keys()) due = Math.min(due, dueIn(lane, t));
  const interval = repaintInterval();
  const wait = interval > 0 ? interval : lastFrame + FAST_FRAME_MS - t;
  const run = interval > 0 ? frame : () => nextAnimationFrame(frame);
  if (due > wait) held = setTimeout(run, due);
  else if (wait > 0) setTimeout(run, wait);
  else nextAnimationFrame(frame);
}

/**
 * Runs `run` once in the next live frame, in the animation frame of its lane; asking again
 * before it runs changes nothing. The rate is read when a live frame is scheduled.
 */
export function inLiveFrame(run: () => void, lane: LiveLane = 'page'): void {
  const runs = waiting.get(lane);
  if (runs) runs.add(run);
  else waiting.set(lane, new Set([run]));
  // A lane still to draw in this live frame takes it in; one already drawn waits for the next.
  // A live frame put off for a lane with a gap of its own comes forward for one without.
  if (held !== null && dueIn(lane, now()) <= 0) {
    clearTimeout(held);
    held = null;
    scheduled = false;
  }
  if (scheduled || (drawing && !ran.has(lane))) return;
  schedule();
}

/** Back to a fresh page, for tests: nothing waiting, no live frame drawn yet. */
export function resetLiveFrames(): void {
  waiting.clear();
  scheduled = false;
  drawing = false;
  ran = new Set();
  frames += 1;
  lastFrame = -Infinity;
  drawnAt.clear();
  if (held !== null) clearTimeout(held);
  held = null;
}
