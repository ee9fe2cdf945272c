// The chart workspace of the main window: for now one chart on the focused instrument
// (the grid of linked charts comes later), live from the instrument's chosen source.
import { useMemo, useState } from 'react';
import ChartView from './ChartView';
import type { Instrument } from '../market/instruments';
import { chartData } from '../market/marketData';

export interface ChartWorkspaceProps {
  /** The focused cell's instrument. */
  instrument: Instrument;
  /** Opens an instrument in the focused chart. */
  setSymbol: (instrument: Instrument) => void;
  /** Whether the quick-trade panel is shown under the grid. */
  showTradeButtons: boolean;
}

export default function ChartWorkspace({ instrument, setSymbol }: ChartWorkspaceProps) {
  // One loader per instrument; the view disposes it when it is replaced. Keyed by the data
  // symbol, so a fresh object for the same instrument keeps its loader.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const data = useMemo(() => chartData(instrument), [instrument.dbSymbol]);
  const [forecastOn, setForecastOn] = useState(false);
  return (
    <div className="chart-ws" data-workspace="chart" style={{ width: '100%', height: '100%' }}>
      <ChartView
        marketData={data}
        events={[]}
        instrument={instrument}
        qty={1}
        forecastOn={forecastOn}
        onForecastToggle={setForecastOn}
        onSetSymbol={setSymbol}
      />
    </div>
  );
}
