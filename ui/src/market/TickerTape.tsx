// Placeholder: the ticker tape. Until the live-price layer arrives it shows the watched
// symbols without prices, as the tape does before the first trade. The real module
// replaces this file and keeps its default export and props.
import type { Instrument } from './instruments';

export interface TickerTapeProps {
  instruments: Instrument[];
  onPick: (instrument: Instrument) => void;
}

export default function TickerTape({ instruments, onPick }: TickerTapeProps) {
  return (
    <div className="tape">
      <div className="tape-row">
        {instruments.map((i) => (
          <button type="button" key={i.symbol} className="tape-item" title={i.name} onClick={() => onPick(i)}>
            <span className="tape-sym">{i.symbol}</span>
            <span className="tape-last">—</span>
          </button>
        ))}
      </div>
    </div>
  );
}
