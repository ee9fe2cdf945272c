// The time axis's labels, kept whole: the library centres each label on its bar, so one
// whose bar lies near either end of the plot would be drawn cut by the chart's edge.
import { utils, type AxisTick, type Chart } from 'klinecharts';

/** The ticks whose labels, centred on them, lie wholly between 0 and `width`. */
export function wholeTimeTicks<T extends { coord: number; text: string }>(
  ticks: readonly T[],
  width: number,
  textWidth: (text: string) => number,
): T[] {
  return ticks.filter((t) => {
    const half = textWidth(t.text) / 2;
    return t.coord - half >= 0 && t.coord + half <= width;
  });
}

/** Has the chart's time axis leave out labels that its edges would cut. */
export function keepTimeLabelsWhole(chart: Chart): void {
  chart.overrideXAxis({
    createTicks: ({ bounding, defaultTicks }): AxisTick[] => {
      const s = chart.getStyles().xAxis.tickText;
      return wholeTimeTicks(defaultTicks, bounding.width, (text) =>
        utils.calcTextWidth(text, s.size, s.weight, s.family),
      );
    },
  });
}
