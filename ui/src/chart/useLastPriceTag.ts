// The last-price tag on the price axis: the newest close in the candle's colour, with the
// time left in the current bar below it (below week bars), redrawn each frame while the
// chart record asks for it. Only the changed text and position are written to the DOM.
import { useEffect, type RefObject } from 'react';
import { currentSettings } from '../settings/store';
import { countdownText, tagTextColor } from './chartLive';
import type { ChartRefs } from './chartRefs';
import { formatPrice } from './chartSettings';
import { MINUTES_PER_WEEK, bucketStart, tradingDayRule } from './timeframes';
import { CANDLE_PANE } from './useHandOver';

/** `closed` hides the countdown while the instrument's market is closed. */
export function useLastPriceTag(refs: ChartRefs, on: boolean, closed?: RefObject<boolean>): void {
  useEffect(() => {
    if (!on) return;
    let frame = 0;
    let shown = '';
    const draw = () => {
      frame = requestAnimationFrame(draw);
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
        tag.style.display = '';
        tag.style.top = `${Math.round(py)}px`;
      } catch {
        // drawn again next frame
      }
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [refs, on, closed]);
}
