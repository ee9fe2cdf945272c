// The last-price tag on the price axis: the newest close in the candle's colour, with the
// time left in the current bar below it (below week bars). It is drawn only when something
// it shows may have moved: a hand-over of bars, a scroll, zoom, resize or drag of the chart,
// a re-render of the view, and once a second for the countdown. A chart at rest thus costs
// no frames, and the countdown rewrites only its text. Only the changed text and position
// are written to the DOM.
import type { ActionType } from 'klinecharts';
import { useEffect, useRef, type RefObject } from 'react';
import { currentSettings } from '../settings/store';
import { countdownText, tagTextColor } from './chartLive';
import type { ChartRefs } from './chartRefs';
import { formatPrice } from './chartSettings';
import { MINUTES_PER_WEEK, bucketStart, tradingDayRule } from './timeframes';
import { CANDLE_PANE } from './useHandOver';

// The library's actions after which the price axis may show another range.
const MOVES: ActionType[] = ['onZoom', 'onScroll', 'onVisibleRangeChange', 'onPaneDrag'];

/** `closed` hides the countdown while the instrument's market is closed. */
export function useLastPriceTag(refs: ChartRefs, on: boolean, closed?: RefObject<boolean>): void {
  const schedule = useRef<() => void>(() => {});

  useEffect(() => {
    if (!on) return;
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let shown = '';
    let shownTop = '';
    const draw = () => {
      frame = 0;
      const chart = refs.chart.current;
      const tag = refs.dom.tag.current;
      const stage = refs.dom.stage.current;
      if (!chart || !tag || !stage) return;
      try {
        const list = chart.getDataList();
        const last = list[list.length - 1];
        const y = last
          ? chart.convertToPixel({ timestamp: last.timestamp, value: last.close }, { paneId: CANDLE_PANE })
          : null;
        const py = y && !Array.isArray(y) ? y.y : undefined;
        const half = tag.offsetHeight > 0 ? tag.offsetHeight / 2 : 12;
        if (!last || py === undefined || !Number.isFinite(py) || py + half <= 0 || py - half >= stage.clientHeight) {
          if (tag.style.display !== 'none') tag.style.display = 'none';
          return;
        }
        const s = currentSettings();
        const bg = last.close >= last.open ? s.candleUpColor : s.candleDownColor;
        const tf = refs.tf.current;
        let count = '';
        if (tf < MINUTES_PER_WEEK && closed?.current !== true) {
          const now = Date.now() / 1000;
          const len = Math.max(1, tf * 60);
          const start = bucketStart(now, len, tradingDayRule(refs.inst.current.dbSymbol));
          count = countdownText(start + len - now);
        }
        const text = `${formatPrice(last.close, refs.inst.current.tick)}|${count}|${bg}`;
        if (text !== shown) {
          shown = text;
          tag.style.background = bg;
          tag.style.color = tagTextColor(bg);
          (tag.children[0] as HTMLElement).textContent = formatPrice(last.close, refs.inst.current.tick);
          const c = tag.children[1] as HTMLElement;
          c.textContent = count;
          c.style.display = count ? '' : 'none';
        }
        if (tag.style.display !== '') tag.style.display = '';
        const top = `${Math.round(py)}px`;
        if (top !== shownTop) {
          shownTop = top;
          tag.style.top = top;
        }
      } catch {
        // drawn again at the next change
      }
    };
    // Several causes within one frame draw once, after the library has drawn.
    const later = () => {
      if (!frame) frame = requestAnimationFrame(draw);
    };
    schedule.current = later;

    // The countdown changes on the second.
    const tick = () => {
      later();
      timer = setTimeout(tick, 1000 - (Date.now() % 1000) + 5);
    };
    tick();

    refs.handedOver.current = later;
    const chart = refs.chart.current;
    for (const a of MOVES) chart?.subscribeAction?.(a, later);
    // Dragging the price axis rescales it without an action of its own.
    const stage = refs.dom.stage.current;
    const onPointer = (e: PointerEvent) => {
      if (e.buttons !== 0 || e.type === 'pointerup') later();
    };
    stage?.addEventListener('pointermove', onPointer, { passive: true });
    stage?.addEventListener('pointerup', onPointer, { passive: true });
    stage?.addEventListener('wheel', later, { passive: true });
    const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(later) : null;
    if (stage) resized?.observe(stage);

    return () => {
      schedule.current = () => {};
      if (frame) cancelAnimationFrame(frame);
      clearTimeout(timer);
      if (refs.handedOver.current === later) refs.handedOver.current = null;
      for (const a of MOVES) {
        try {
          chart?.unsubscribeAction?.(a, later);
        } catch {
          // the chart is already gone
        }
      }
      stage?.removeEventListener('pointermove', onPointer);
      stage?.removeEventListener('pointerup', onPointer);
      stage?.removeEventListener('wheel', later);
      resized?.disconnect();
    };
  }, [refs, on, closed]);

  // A re-render (settings, timeframe, scale mode) may move or recolour the tag.
  useEffect(() => {
    schedule.current();
  });
}
