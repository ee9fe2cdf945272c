// A view's bar replay: starting (first bar, random bar, a date, or a bar picked on the
// chart), stepping, the play timer, the keys, and ending. The position lives in the view's
// boxes (`refs.replay`), so the hand-over and the live path read it without a render; this
// hook re-renders the replay bar when it changes.
import { useCallback, useEffect, useReducer, useState } from 'react';
import { paperAccounts } from '../../trading/paper';
import { viewShown, type ChartRefs } from '../chartRefs';
import {
  atEnd,
  dateIndex,
  jumpTo,
  playPace,
  randomIndex,
  startState,
  stepBy,
  withInterval,
  type ReplayRun,
  type ReplayState,
} from './replay';

export interface ReplayInputs {
  refresh: () => void;
  /** A view of a grid with several cells: replay swaps the paper account for everyone, so not here. */
  shared: boolean;
  /** Keys step the replay only in the focused view. */
  focused: boolean;
  onStarted: () => void;
}

export interface ReplayApi {
  state: ReplayState | null;
  count: number;
  time: number | null;
  tf: number;
  picking: boolean;
  startAt: (index: number) => void;
  startFirst: () => void;
  startRandom: () => void;
  startAtDate: (date: string) => void;
  pick: (on: boolean) => void;
  end: () => void;
  step: (d: number) => void;
  togglePlay: () => void;
  setSpeed: (speed: number) => void;
  setInterval: (minutes: number) => void;
  jump: (index: number) => void;
}

/** Keys typed into a field belong to the field. */
function typing(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  return el.isContentEditable || el.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

export function useReplay(refs: ChartRefs, inputs: ReplayInputs): ReplayApi {
  const { refresh, shared, focused, onStarted } = inputs;
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [picking, setPicking] = useState(false);
  const run = refs.replay.current;

  const update = useCallback(
    (fn: (s: ReplayState, r: ReplayRun) => ReplayState) => {
      const r = refs.replay.current;
      if (!r) return;
      r.state = fn(r.state, r);
      refresh();
      rerender();
    },
    [refs, refresh],
  );

  const startAt = useCallback(
    (index: number) => {
      const bars = refs.replay.current ? [] : refs.display.current;
      if (shared || bars.length === 0) return;
      paperAccounts.beginReplay();
      const tf = refs.tf.current;
      const state = startState(index, bars.length, tf);
      refs.replay.current = {
        state,
        count: bars.length,
        time: bars[state.idx].time,
        symbol: refs.inst.current.symbol,
        tf,
        pushed: null,
        seen: null,
        changed: rerender,
      };
      setPicking(false);
      onStarted();
      refresh();
      rerender();
    },
    [refs, refresh, shared, onStarted],
  );

  const end = useCallback(() => {
    if (!refs.replay.current) return;
    refs.replay.current = null;
    paperAccounts.endReplay();
    refs.ho.current.marker = '';
    refresh();
    rerender();
  }, [refs, refresh]);

  // Leaving the view ends its replay.
  useEffect(() => () => end(), [end]);

  const step = useCallback(
    (d: number) => update((s, r) => ({ ...stepBy(s, d, r.count, r.tf), playing: false })),
    [update],
  );
  const togglePlay = useCallback(() => update((s) => ({ ...s, playing: !s.playing })), [update]);

  const playing = run?.state.playing ?? false;
  const speed = run?.state.speed ?? 1;
  const count = run?.count ?? 0;
  useEffect(() => {
    if (!playing) return;
    const { ms, steps } = playPace(speed);
    const timer = setInterval(() => {
      update((s, r) => {
        if (!s.playing) return s;
        if (atEnd(s, r.count, r.tf)) return { ...s, playing: false };
        return stepBy(s, steps, r.count, r.tf);
      });
    }, ms);
    return () => clearInterval(timer);
  }, [playing, speed, count, update]);

  const running = run !== null;
  useEffect(() => {
    if (!running || !focused) return;
    const onKey = (e: KeyboardEvent) => {
      if (typing(e.target) || !viewShown(refs)) return;
      if (e.key === ' ') togglePlay();
      else if (e.key === 'ArrowRight') step(e.shiftKey ? 10 : 1);
      else if (e.key === 'ArrowLeft') step(e.shiftKey ? -10 : -1);
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [refs, running, focused, togglePlay, step]);

  return {
    state: run?.state ?? null,
    count,
    time: run?.time ?? null,
    tf: run?.tf ?? refs.tf.current,
    picking,
    startAt,
    startFirst: () => startAt(0),
    startRandom: () => startAt(randomIndex(refs.display.current.length)),
    startAtDate: (date) => {
      const i = dateIndex(refs.display.current, date);
      if (i !== null) startAt(i);
    },
    pick: (on) => setPicking(on && !shared && !running),
    end,
    step,
    togglePlay,
    setSpeed: (s) => update((st) => ({ ...st, speed: s })),
    setInterval: (m) => update((st, r) => withInterval(st, m, r.tf)),
    jump: (i) => update((st, r) => jumpTo(st, i, r.count, r.tf)),
  };
}
