// The replay's hand-over to the library: the display bars up to the replay position, one
// pushed bar when the position moved on by exactly one bar, otherwise the whole list; the
// order router is then given what the step traded (the bars passed, highs and lows
// included), or only the replayed close when the step did not move forward, as replayed
// prices: the replay account's orders fill there and no real account ever sees them.
import type { Chart } from 'klinecharts';
import type { Candle } from '../../market/instruments';
import { markFromChart, replayedFromChart, toChartBar } from '../chartLive';
import type { ChartRefs } from '../chartRefs';
import { tickDecimals } from '../chartSettings';
import { libraryPeriod } from '../timeframes';
import { indexAtOrBefore, replayBars, stepIntervals, stepsPerBar, tradedSince, type ReplayRun } from './replay';

export function replayHandOver(
  chart: Chart,
  refs: ChartRefs,
  run: ReplayRun,
  display: Candle[],
  measureAxis: () => void,
) {
  const inst = refs.inst.current;
  const tf = refs.tf.current;
  let moved = false;
  let s = run.state;
  if (run.symbol !== inst.symbol || run.tf !== tf) {
    // The same point in time on the new chart: its last bar starting at or before it.
    const idx = run.time === null ? s.idx : indexAtOrBefore(display, run.time);
    const interval = stepIntervals(tf).includes(s.interval) ? s.interval : tf;
    s = { ...s, idx, interval, sub: stepsPerBar(tf, interval) };
    run.symbol = inst.symbol;
    run.tf = tf;
    moved = true;
  }
  if (s.idx > display.length - 1) {
    s = { ...s, idx: Math.max(0, display.length - 1), sub: stepsPerBar(tf, s.interval) };
    moved = true;
  }
  run.state = s;
  run.count = display.length;
  run.time = display[s.idx]?.time ?? null;
  const shown = replayBars(display, refs.bars.current, s, tf);
  refs.display.current = shown;

  const ho = refs.ho.current;
  const prev = run.pushed;
  const push = refs.push.current;
  if (prev && prev.symbol === inst.symbol && prev.tf === tf && s.idx === prev.idx + 1 && push && shown.length > 0) {
    refs.stats.current.pushes++;
    push(toChartBar(shown[shown.length - 1]));
  } else {
    const setSymbol = ho.symbol !== inst.symbol;
    const setPeriod = ho.tf !== tf;
    if (setSymbol)
      chart.setSymbol({ ticker: inst.symbol, pricePrecision: tickDecimals(inst.tick), volumePrecision: 0 });
    if (setPeriod) chart.setPeriod(libraryPeriod(tf));
    if (!setSymbol && !setPeriod) chart.resetData();
    refs.stats.current.full++;
    if (setSymbol || setPeriod) measureAxis();
  }
  // The reload marker: once replay ends, the next hand-over is a full one.
  ho.marker = 'replay';
  ho.symbol = inst.symbol;
  ho.tf = tf;
  ho.lastPushed = shown.at(-1)?.time ?? null;
  run.pushed = { symbol: inst.symbol, tf, idx: s.idx };
  const last = shown.at(-1);
  if (last) {
    const traded = tradedSince(run.seen, shown, inst.symbol, tf);
    if (traded) replayedFromChart(inst.symbol, traded.bars, traded.continued);
    else markFromChart(inst.symbol, last.close, 'replay');
    run.seen = { symbol: inst.symbol, tf, bar: last };
  }
  if (moved) run.changed();
}

/** The view's one-minute bars as the replay reveals them (all of them when none runs). */
export function seenMinutes(refs: ChartRefs): Candle[] {
  const bars = refs.bars.current;
  const run = refs.replay.current;
  if (!run || run.time === null) return bars;
  const k = stepsPerBar(run.tf, run.state.interval);
  const end = run.time + Math.min(run.state.sub, k) * (run.tf / k) * 60;
  let lo = 0;
  let hi = bars.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bars[mid].time < end) lo = mid + 1;
    else hi = mid;
  }
  return lo === bars.length ? bars : bars.slice(0, lo);
}
