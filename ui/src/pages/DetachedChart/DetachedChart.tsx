// A chart in a window of its own: one chart view and an order-size control. The window's
// `symbol` parameter is only looked up in the catalogue, so any other text shows CL.
import { useEffect, useMemo, useRef, useState } from 'react';
import { appWindow, emit, listen, windowLabel } from '../../bridge/bridge';
import { WindowToasts } from '../../alerts/Toasts';
import ChartView from '../../chart/ChartView';
import { CHART_CLOSING, CHART_SHOW, chartWindowTitle, type ChartShow } from '../../chart/detach';
import { DEFAULT_INSTRUMENT, findInstrument, type Instrument } from '../../market/instruments';
import { chartData } from '../../market/marketData';
import './detached.css';

/** The instrument a detached window starts on. */
export function detachedInstrument(search: string): Instrument {
  const symbol = new URLSearchParams(search).get('symbol') ?? '';
  return findInstrument(symbol) ?? DEFAULT_INSTRUMENT;
}

export default function DetachedChart() {
  const [instrument, setInstrument] = useState<Instrument>(() => detachedInstrument(location.search));
  const [qty, setQty] = useState(1);
  const [forecastOn, setForecastOn] = useState(false);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const data = useMemo(() => chartData(instrument), [instrument.dbSymbol]);
  const symbolRef = useRef(instrument.symbol);
  symbolRef.current = instrument.symbol;

  useEffect(() => {
    void appWindow.setTitle(chartWindowTitle(instrument)).catch(() => undefined);
  }, [instrument]);

  // The main window brought this window forward for a symbol: show it when another is shown.
  useEffect(
    () =>
      listen<ChartShow>(CHART_SHOW, (e) => {
        const p = e.payload;
        if (!p || p.label !== windowLabel() || typeof p.symbol !== 'string') return;
        const next = findInstrument(p.symbol);
        if (next && next.symbol !== symbolRef.current) setInstrument(next);
      }),
    [],
  );

  // Asked to close: say so to every window, then close.
  useEffect(
    () =>
      listen('lodestone://close-requested', () => {
        void emit(CHART_CLOSING, { symbol: symbolRef.current })
          .catch(() => undefined)
          .finally(() => void appWindow.destroy().catch(() => undefined));
      }),
    [],
  );

  return (
    <div className="detached" data-view="chart" data-symbol={instrument.symbol}>
      <ChartView
        marketData={data}
        events={[]}
        instrument={instrument}
        qty={qty}
        forecastOn={forecastOn}
        onForecastToggle={setForecastOn}
        onSetSymbol={setInstrument}
        watched={false}
        shared={false}
        focused
        dataEpoch={0}
        overlay={<WindowToasts />}
      />
      <div className="detached-size" data-keepout>
        <button
          type="button"
          aria-label="Decrease size"
          disabled={qty <= 1}
          onClick={() => setQty((q) => Math.max(1, q - 1))}
        >
          −
        </button>
        <span className="detached-qty" aria-live="polite">
          {qty}
        </span>
        <button type="button" aria-label="Increase size" onClick={() => setQty((q) => q + 1)}>
          +
        </button>
      </div>
    </div>
  );
}
