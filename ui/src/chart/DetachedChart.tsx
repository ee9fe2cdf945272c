// Placeholder: the detached chart window; it reads its own `symbol` query parameter. The
// real module replaces this file and keeps its default export.
import ChartWorkspace from './ChartWorkspace';
import { DEFAULT_INSTRUMENT, findInstrument } from '../market/instruments';

export default function DetachedChart() {
  const symbol = new URLSearchParams(location.search).get('symbol') ?? '';
  const instrument = findInstrument(symbol) ?? { ...DEFAULT_INSTRUMENT, symbol, name: symbol, dbSymbol: symbol };
  return (
    <div className="detached" data-view="chart" data-symbol={symbol}>
      <div className="detached-bar">{symbol}</div>
      <ChartWorkspace instrument={instrument} setSymbol={() => {}} showTradeButtons={false} />
    </div>
  );
}
