// "Absorb" on a chart: bubbles for unusually large aggressive trades and marks where
// heavy volume was absorbed, drawn as locked chart marks in their own groups. Everything
// lives while the switch is on for this symbol and data epoch.
import { useEffect } from 'react';
import type { Instrument } from '../../market/instruments';
import type { ChartRefs } from '../chartRefs';
import { onDrawingsCleared } from '../drawing/cleared';
import { ABSORB_CAP, AbsorbMarks, AbsorptionDetector, Bubbles, type Bubble } from './absorb';
import { openFlowFeed } from './feed';

export const BUBBLE_GROUP = 'flowBubbles';
export const ABSORB_GROUP = 'absorbMarks';

export function useAbsorb(refs: ChartRefs, on: boolean, instrument: Instrument, dataEpoch: number): void {
  const { dbSymbol, tick } = instrument;
  useEffect(() => {
    if (!on) return;
    const bubbles = new Bubbles();
    const detector = new AbsorptionDetector(tick);
    const sizes = new AbsorbMarks();
    const drawn = new Map<number, string>();
    // What is on the chart, to draw again after "Clear all drawings".
    const shown = new Map<number, Bubble>();
    const marks: Array<{ id: string | undefined; time: number; price: number; look: Record<string, unknown> }> = [];
    const chart = () => refs.chart.current;
    const remove = (id: string | undefined) => {
      if (!id) return;
      try {
        chart()?.removeOverlay({ id });
      } catch {
        // already gone
      }
    };
    const mark = (group: string, time: number, price: number, extend: Record<string, unknown>) => {
      try {
        const id = chart()?.createOverlay({
          name: 'flowMark',
          groupId: group,
          lock: true,
          needDefaultPointFigure: false,
          points: [{ timestamp: time, value: price }],
          extendData: extend,
        });
        return typeof id === 'string' ? id : undefined;
      } catch {
        return undefined;
      }
    };
    const put = (b: Bubble) => {
      remove(drawn.get(b.id));
      shown.set(b.id, b);
      const id = mark(BUBBLE_GROUP, b.time, b.price, { r: b.radius, color: b.fill, border: b.ring, label: b.label });
      if (id) drawn.set(b.id, id);
      else drawn.delete(b.id);
    };
    const stop = openFlowFeed(dbSymbol, {
      quote: (q) => detector.quoteIn(q),
      trade: (t) => {
        const change = bubbles.trade(t);
        for (const id of change.removed) {
          remove(drawn.get(id));
          drawn.delete(id);
          shown.delete(id);
        }
        for (const b of change.put) put(b);
        const a = detector.trade(t);
        if (a) {
          const m = sizes.mark(a);
          const look = { r: m.radius, color: m.fill };
          const id = mark(ABSORB_GROUP, a.time, a.price, look);
          if (id) {
            marks.push({ id, time: a.time, price: a.price, look });
            if (marks.length > ABSORB_CAP) remove(marks.shift()?.id);
          }
        }
      },
    });
    const target = chart();
    const offCleared = target
      ? onDrawingsCleared(target, () => {
          drawn.clear();
          for (const b of [...shown.values()]) put(b);
          for (const m of marks) m.id = mark(ABSORB_GROUP, m.time, m.price, m.look);
        })
      : () => {};
    return () => {
      offCleared();
      stop();
      try {
        chart()?.removeOverlay({ groupId: BUBBLE_GROUP });
        chart()?.removeOverlay({ groupId: ABSORB_GROUP });
      } catch {
        // the chart is gone
      }
    };
  }, [refs, on, dbSymbol, tick, dataEpoch]);
}
