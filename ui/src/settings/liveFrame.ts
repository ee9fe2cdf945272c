// The one clock of a window's live redraws. Charts, the ticker tape, the watchlist, the
// ladder and every other view fed by live data ask for a redraw here; whatever asks before
// the next live frame joins it, so a burst of ticks across many symbols costs one frame in
// which every view draws once, and the page lays out and paints once. Live frames come no
// faster than a person can read a changing price: "fast" on an animation frame at least
// FAST_FRAME_MS after the previous live frame, "normal" and "slow" after 200 and 600 ms.
import { settingsBag } from './settingsSource';

/** The shortest gap between two live frames at the rate "fast". */
export const FAST_FRAME_MS = 100;

/** 200 ms for "normal", 600 ms for "slow", 0 (animation frames) otherwise. */
export function repaintInterval(rate: unknown = settingsBag().dataRate): number {
  return rate === 'normal' ? 200 : rate === 'slow' ? 600 : 0;
}

const waiting = new Set<() => void>();
let scheduled = false;
let lastFrame = -Infinity;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

function frame(): void {
  scheduled = false;
  lastFrame = now();
  const runs = [...waiting];
  waiting.clear();
  for (const run of runs) {
    try {
      run();
    } catch (e) {
      console.error(e);
    }
  }
}

function onAnimationFrame(): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(frame);
  else frame();
}

/**
 * Runs `run` once in the next live frame; asking again before it runs changes nothing.
 * The rate is read when a live frame is scheduled.
 */
export function inLiveFrame(run: () => void): void {
  waiting.add(run);
  if (scheduled) return;
  scheduled = true;
  const interval = repaintInterval();
  if (interval > 0) {
    setTimeout(frame, interval);
    return;
  }
  const wait = lastFrame + FAST_FRAME_MS - now();
  if (wait > 0) setTimeout(onAnimationFrame, wait);
  else if (typeof requestAnimationFrame === 'function') requestAnimationFrame(frame);
  else setTimeout(frame, 16);
}

/** Back to a fresh page, for tests: nothing waiting, no live frame drawn yet. */
export function resetLiveFrames(): void {
  waiting.clear();
  scheduled = false;
  lastFrame = -Infinity;
}
