// What the user picks on a view's toolbar and keeps between runs (the `lodestone.chart.*`
// keys): the timeframe with its pins and custom intervals, the chart type and the chart
// record. Each change is written through as it is made.
import { useEffect, useRef, useState } from 'react';
import {
  readChartRecord,
  readChartType,
  writeChartRecord,
  writeChartType,
  type ChartRecord,
  type ChartTypeId,
} from './chartSettings';
import {
  applyTypedInterval,
  followIntervals,
  readCustom,
  readFavs,
  readTimeframeState,
  removeCustomInterval,
  setTimeframe,
  togglePin,
  type TimeframeState,
} from './timeframes';

export interface ChartOptions {
  tfState: TimeframeState;
  onTimeframe: (m: number) => void;
  onTogglePin: (id: string) => void;
  /** False when the text names no interval. */
  onTypedInterval: (text: string) => boolean;
  onRemoveCustom: (m: number) => void;
  chartType: ChartTypeId;
  onChartType: (id: ChartTypeId) => void;
  record: ChartRecord;
  changeRecord: (patch: Partial<ChartRecord>) => void;
}

/** A grid cell's own timeframe: where the cell keeps it, so that each cell comes back on its own. */
export interface CellTimeframe {
  /** None while the cell has none of its own: it shows the last one chosen. */
  tf: number | undefined;
  onTimeframe: (m: number) => void;
}

export function useChartOptions(cell?: CellTimeframe): ChartOptions {
  const [tfState, setTfState] = useState<TimeframeState>(() => {
    const s = readTimeframeState();
    return cell?.tf !== undefined ? { ...s, tf: cell.tf } : s;
  });
  const cellRef = useRef(cell);
  cellRef.current = cell;
  // The cell's timeframe changed from outside the view (a layout, a cell brought back).
  const cellTf = cell?.tf;
  useEffect(() => {
    if (cellTf !== undefined) setTfState((s) => (s.tf === cellTf ? s : { ...s, tf: cellTf }));
  }, [cellTf]);
  // Each chosen timeframe is also the cell's own.
  const tfRef = useRef(tfState.tf);
  useEffect(() => {
    if (tfRef.current === tfState.tf) return;
    tfRef.current = tfState.tf;
    if (cellRef.current && cellRef.current.tf !== tfState.tf) cellRef.current.onTimeframe(tfState.tf);
  }, [tfState.tf]);
  const [chartType, setChartType] = useState<ChartTypeId>(readChartType);
  const [record, setRecord] = useState<ChartRecord>(readChartRecord);
  // Pins and custom intervals are shared by every chart: take each change, wherever made.
  useEffect(() => followIntervals(() => setTfState((s) => ({ ...s, favs: readFavs(), custom: readCustom() }))), []);
  return {
    tfState,
    onTimeframe: (m) => setTfState((s) => setTimeframe(s, m)),
    // Stored here, not in a state updater: an updater may run twice, and these toggle.
    onTogglePin: (id) => {
      const { favs } = togglePin(tfState, id);
      setTfState((s) => ({ ...s, favs }));
    },
    onTypedInterval: (text) => {
      const next = applyTypedInterval(tfState, text);
      if (!next) return false;
      setTfState(next);
      return true;
    },
    onRemoveCustom: (m) => {
      const { custom, favs } = removeCustomInterval(tfState, m);
      setTfState((s) => ({ ...s, custom, favs }));
    },
    chartType,
    onChartType: (id) => {
      writeChartType(id);
      setChartType(id);
    },
    record,
    changeRecord: (patch) => {
      setRecord((prev) => {
        const next = { ...prev, ...patch };
        writeChartRecord(next, prev);
        return next;
      });
    },
  };
}
