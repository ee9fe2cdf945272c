// The compare pane on the chart: fetches the compared histories (again at most once a
// minute) and hands the percentage lines to the `compareRS` study in its own pane.
import { registerIndicator, type Chart } from 'klinecharts';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Candle, Instrument } from '../../market/instruments';
import { chartData } from '../../market/marketData';
import { tradingDayRule } from '../aggregation';
import type { ChartRefs } from '../chartRefs';
import { seenMinutes } from '../replay/handOver';
import {
  COMPARE_COLORS,
  COMPARE_PANE,
  REFETCH_MS,
  addCompared,
  compareRows,
  loadCompare,
  saveCompare,
  type CompareRow,
} from './compare';

let registered = false;
function registerCompare(): void {
  if (registered) return;
  registered = true;
  registerIndicator<CompareRow, unknown, { rows: CompareRow[] }>({
    name: COMPARE_PANE,
    shortName: 'Compare %',
    precision: 2,
    figures: [0, 1, 2, 3, 4].map((k) => ({ key: `s${k}`, title: '', type: 'line' })),
    // The rows are made outside; the library only lines them up with its bars.
    calc: (dataList, indicator) => {
      const byTime = new Map((indicator.extendData?.rows ?? []).map((r) => [r.timestamp, r]));
      return dataList.map((d) => byTime.get(d.timestamp) ?? ({ timestamp: d.timestamp } as CompareRow));
    },
  });
}

export interface CompareApi {
  list: readonly Instrument[];
  add(pick: Instrument): void;
  remove(dbSymbol: string): void;
}

type Loader = (inst: Instrument) => Promise<Candle[]>;
const loadHistory: Loader = (inst) => {
  const data = chartData(inst);
  return data.loadHistory().finally(() => data.dispose());
};

function drawPane(chart: Chart, rows: CompareRow[], count: number): void {
  const styles = {
    lines: COMPARE_COLORS.slice(0, count + 1).map((color) => ({ color, size: 1.5, style: 'solid' as const })),
  };
  // Only the lines in use: an unused one would read "n/a" in the pane's legend.
  const figures = [...Array(count + 1).keys()].map((k) => ({ key: `s${k}`, title: '', type: 'line' }));
  try {
    const exists = chart.getIndicators({ name: COMPARE_PANE }).length > 0;
    if (exists) chart.overrideIndicator({ name: COMPARE_PANE, extendData: { rows }, styles, figures });
    else
      chart.createIndicator({ name: COMPARE_PANE, paneId: COMPARE_PANE, extendData: { rows }, styles, figures }, false);
  } catch (e) {
    console.error('compare pane failed', e);
  }
}

function removePane(chart: Chart | null): void {
  try {
    chart?.removeIndicator({ name: COMPARE_PANE });
  } catch {
    // the chart is gone
  }
}

export function useCompare(
  refs: ChartRefs,
  opts: { own: Instrument; tf: number; hasBars: boolean },
  load: Loader = loadHistory,
): CompareApi {
  const [list, setList] = useState<readonly Instrument[]>(() => loadCompare());
  const histories = useRef(new Map<string, Candle[]>());
  const lastPass = useRef(0);
  const [barsKey, setBarsKey] = useState('');
  const { own, tf, hasBars } = opts;

  const add = useCallback(
    (pick: Instrument) =>
      setList((cur) => {
        const next = addCompared(cur, pick, own);
        if (next !== cur) saveCompare(next);
        return next;
      }),
    [own],
  );
  const remove = useCallback(
    (dbSymbol: string) =>
      setList((cur) => {
        const next = cur.filter((i) => i.dbSymbol !== dbSymbol);
        saveCompare(next);
        return next;
      }),
    [],
  );

  // The view's bars live in refs: their count and last time are looked at once a second.
  // During a replay only the minutes it has revealed count, so a step within a bar redraws too.
  useEffect(() => {
    if (list.length === 0 || !hasBars) return;
    const look = () => {
      const bars = seenMinutes(refs);
      const last = bars[bars.length - 1];
      setBarsKey(`${bars.length}:${last?.time ?? 0}:${last?.close ?? 0}`);
    };
    look();
    const t = setInterval(look, 1_000);
    return () => clearInterval(t);
  }, [refs, list.length, hasBars]);

  useEffect(() => {
    if (list.length === 0) {
      removePane(refs.chart.current);
      return;
    }
    if (refs.bars.current.length === 0) return;
    let live = true;
    const now = Date.now();
    const all = now - lastPass.current > REFETCH_MS;
    const due = list.filter((i) => all || !histories.current.has(i.dbSymbol));
    const compute = () => {
      const chart = refs.chart.current;
      if (!live || !chart) return;
      const rows = compareRows(
        seenMinutes(refs),
        tf,
        tradingDayRule(own.dbSymbol),
        list.map((i) => histories.current.get(i.dbSymbol) ?? []),
      );
      if (rows.length === 0) return;
      registerCompare();
      drawPane(chart, rows, list.length);
    };
    if (due.length === 0) {
      compute();
    } else {
      lastPass.current = now;
      void Promise.all(
        due.map((i) =>
          load(i).then(
            (bars) => histories.current.set(i.dbSymbol, bars),
            () => {
              if (!histories.current.has(i.dbSymbol)) histories.current.set(i.dbSymbol, []);
            },
          ),
        ),
      ).then(compute);
    }
    return () => {
      live = false;
    };
  }, [refs, list, tf, own.dbSymbol, barsKey, load]);

  // Leaving the view takes the pane with it.
  useEffect(() => () => removePane(refs.chart.current), [refs]);

  return { list, add, remove };
}
