// Price alerts as a chart feeds them: each loaded history sets the symbol's price (so an
// alert added next knows which side it starts on) and every live bar is checked.
import { useMemo } from 'react';
import { alertEngine } from '../alerts/alerts';

export interface ChartAlerts {
  /** The newest close of a loaded history. */
  setPrice(symbol: string, close: number): void;
  /** A live bar's close: fires the alerts it reaches. */
  check(symbol: string, close: number): void;
}

type AlertSink = Pick<typeof alertEngine, 'setPrice' | 'check'>;

export function chartAlerts(engine: AlertSink = alertEngine): ChartAlerts {
  return {
    setPrice: (symbol, close) => engine.setPrice(symbol, close),
    check: (symbol, close) => engine.check(symbol, close),
  };
}

/** The window's alert engine, one stable object per view. */
export function useAlerts(): ChartAlerts {
  return useMemo(() => chartAlerts(), []);
}
