// What the chart view holds outside React state: the chart, its elements, its one-minute
// bars and what it handed to the library. Live ticks change these without re-rendering the
// view, so every hook of the view reads and writes the same boxes.
import type { Chart, KLineData } from 'klinecharts';
import type { RefObject } from 'react';
import { useState } from 'react';
import type { Candle, Instrument } from '../market/instruments';
import { freshHandOver, type HandOverState } from './chartLive';
import type { IntradayCache } from './timeframes';
import type { ReplayRun } from './replay/replay';

export interface ChartDom {
  root: RefObject<HTMLDivElement | null>;
  stage: RefObject<HTMLDivElement | null>;
  surface: RefObject<HTMLDivElement | null>;
  header: RefObject<HTMLDivElement | null>;
  tag: RefObject<HTMLDivElement | null>;
}

export interface ChartRefs {
  dom: ChartDom;
  chart: RefObject<Chart | null>;
  /** The instrument, the price callback and the timeframe of the latest render. */
  inst: RefObject<Instrument>;
  onPrice: RefObject<((close: number) => void) | undefined>;
  tf: RefObject<number>;
  /** The view's one-minute bars (the source of truth) and the symbol they belong to. */
  bars: RefObject<Candle[]>;
  loaded: RefObject<string | null>;
  /** Whether those bars are generated demo bars, which no market's bars may join. */
  demo: RefObject<boolean>;
  /** The bars of the timeframe last handed to the library, and what they were derived with. */
  display: RefObject<Candle[]>;
  cache: RefObject<IntradayCache | null>;
  deep: RefObject<{ symbol: string; bars: Candle[] } | null>;
  ho: RefObject<HandOverState>;
  /** The library's callback for one updated bar, while it has subscribed. */
  push: RefObject<((bar: KLineData) => void) | null>;
  /** Counts of full hand-overs and pushed bars, read by the page tests. */
  stats: RefObject<{ full: number; pushes: number }>;
  /** Told after each hand-over to the library, so what is drawn over the chart follows it. */
  handedOver: RefObject<(() => void) | null>;
  /** The running bar replay, if any: live bars are dropped and the hand-over shows its bars. */
  replay: RefObject<ReplayRun | null>;
  /** The order-flow layers as the page tests read them (footprint cells, the heatmap). */
  flowProbe: RefObject<FlowProbe>;
}

export interface FlowProbe {
  footprintCells: () => unknown[];
  heatmap: () => { mode: 'live' | 'synthetic'; columns: number; visible: number[] } | null;
}

const box = <T>(current: T): RefObject<T> => ({ current });

/** A fresh set of boxes for a view showing `instrument` at timeframe `tf`. */
export function createChartRefs(instrument: Instrument, tf: number): ChartRefs {
  return {
    dom: { root: box(null), stage: box(null), surface: box(null), header: box(null), tag: box(null) },
    chart: box(null),
    inst: box(instrument),
    onPrice: box(undefined),
    tf: box(tf),
    bars: box([]),
    loaded: box(null),
    demo: box(false),
    display: box([]),
    cache: box(null),
    deep: box(null),
    ho: box(freshHandOver()),
    push: box(null),
    stats: box({ full: 0, pushes: 0 }),
    handedOver: box(null),
    replay: box(null),
    flowProbe: box({ footprintCells: () => [], heatmap: () => null }),
  };
}

/** The view's boxes, created once and brought up to the latest render's props. */
export function useChartRefs(
  instrument: Instrument,
  onPrice: ((close: number) => void) | undefined,
  tf: number,
): ChartRefs {
  const [refs] = useState(() => createChartRefs(instrument, tf));
  refs.inst.current = instrument;
  refs.onPrice.current = onPrice;
  refs.tf.current = tf;
  return refs;
}

/** Whether the view is shown: a chart parked behind a page (`data-parked` on a host) takes no keys. */
export function viewShown(refs: ChartRefs): boolean {
  return !refs.dom.root.current?.closest('[data-parked]');
}
