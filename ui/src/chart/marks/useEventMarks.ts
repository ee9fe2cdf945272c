// The news marks on the time axis: the first relevant events as locked dots in the
// category's colour, rebuilt whenever the events, the bars, the timeframe or the instrument
// change. A click on a dot opens the event's popup above it.
import { useEffect, useMemo, useState } from 'react';
import type { Chart, OverlayEvent } from 'klinecharts';
import type { ChartRefs } from '../chartRefs';
import { onDrawingsCleared } from '../drawing/cleared';
import { EVENT_MARKS_MAX, eventColor, popupCentre, relevantEvents, type ChartNewsEvent } from './events';

export const EVENT_GROUP = 'lodeEvents';
// The bars change under the view without a render: their count and ends are looked at this often.
const CHECK_MS = 1_000;

export interface EventPopup<E> {
  event: E;
  /** Centre of the popup, in stage pixels. */
  x: number;
}

export interface EventMarks<E> {
  relevant: E[];
  popup: EventPopup<E> | null;
  setPopup(p: EventPopup<E> | null): void;
}

function clear(chart: Chart | null): void {
  try {
    chart?.removeOverlay({ groupId: EVENT_GROUP });
  } catch {
    // the chart is gone
  }
}

/** Draws one locked mark per event (at most 60); a library error waits for the next rebuild. */
export function drawEventMarks<E extends ChartNewsEvent>(
  chart: Chart,
  events: readonly E[],
  onClick: (event: E, ev: OverlayEvent<unknown>) => void,
): void {
  clear(chart);
  for (const e of events.slice(0, EVENT_MARKS_MAX)) {
    if (!Number.isFinite(e.time)) continue;
    try {
      chart.createOverlay({
        name: 'lodeEvent',
        groupId: EVENT_GROUP,
        lock: true,
        points: [{ timestamp: e.time * 1000 }],
        extendData: { color: eventColor(e.category) },
        onClick: (ev: OverlayEvent<unknown>) => onClick(e, ev),
      } as never);
    } catch {
      // tried again on the next rebuild
    }
  }
}

export function useEventMarks<E extends ChartNewsEvent>(
  refs: ChartRefs,
  opts: { events: readonly E[]; dbSymbol: string; name: string; tf: number; hasBars: boolean; chartReady: boolean },
): EventMarks<E> {
  const { events, dbSymbol, name, tf, hasBars, chartReady } = opts;
  const relevant = useMemo(() => relevantEvents(events, dbSymbol, name), [events, dbSymbol, name]);
  const [popup, setPopup] = useState<EventPopup<E> | null>(null);

  // Another instrument's popup has no place here.
  useEffect(() => setPopup(null), [dbSymbol]);

  useEffect(() => {
    if (!chartReady || !hasBars) return;
    const open = (event: E, ev: OverlayEvent<unknown>) => {
      const stage = refs.dom.stage.current;
      const rect = stage?.getBoundingClientRect();
      const x = rect && typeof ev.pageX === 'number' ? ev.pageX - rect.left - window.scrollX : (ev.x ?? 0);
      setPopup({ event, x: popupCentre(x, rect?.width ?? 0) });
    };
    let key = '';
    const check = () => {
      const chart = refs.chart.current;
      const bars = refs.display.current;
      const k = `${bars.length}|${bars[0]?.time ?? ''}|${bars[bars.length - 1]?.time ?? ''}`;
      if (!chart || k === key) return;
      key = k;
      drawEventMarks(chart, relevant, open);
    };
    check();
    const timer = relevant.length > 0 ? setInterval(check, CHECK_MS) : null;
    const chart = refs.chart.current;
    const offCleared = chart
      ? onDrawingsCleared(chart, () => {
          key = '';
          check();
        })
      : () => {};
    return () => {
      offCleared();
      if (timer) clearInterval(timer);
      clear(refs.chart.current);
    };
  }, [refs, relevant, tf, hasBars, chartReady]);

  return { relevant, popup, setPopup };
}
