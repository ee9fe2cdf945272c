// The ticker tape across the top bar: the watched instruments with their last price and
// change. It scrolls when the items are wider than the tape, and sits centred otherwise.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { lastPrices } from '../../market/lastPrice';
import type { Instrument } from '../../market/instruments';
import { formatPct, tickDecimals } from '../../market/priceFormat';
import { tapeCycleSeconds } from './tape';
import './tape.css';

export interface TickerTapeProps {
  instruments: Instrument[];
  onPick: (instrument: Instrument) => void;
}

const subscribe = (l: () => void) => lastPrices.subscribe(l);
const version = () => lastPrices.version();

function Item({ i, onPick }: { i: Instrument; onPick: (i: Instrument) => void }) {
  const p = lastPrices.get(i.dbSymbol);
  const pct = lastPrices.changePercent(i.dbSymbol);
  return (
    <button
      type="button"
      className="tt-item"
      title={i.name}
      data-no-drag
      onPointerDown={(e) => e.stopPropagation()}
      onClick={() => onPick(i)}
    >
      <span className="tt-sym">{i.symbol}</span>
      {p && <span className="tt-last">{p.last.toFixed(tickDecimals(i.tick))}</span>}
      {pct !== undefined && <span className={pct >= 0 ? 'tt-pct up' : 'tt-pct down'}>{formatPct(pct)}</span>}
    </button>
  );
}

export default function TickerTape({ instruments, onPick }: TickerTapeProps) {
  useSyncExternalStore(subscribe, version);
  const tape = useRef<HTMLDivElement>(null);
  const track = useRef<HTMLDivElement>(null);
  const [scrolling, setScrolling] = useState(false);
  const key = instruments.map((i) => i.symbol).join(',');

  // Measured with the items drawn once; measured again whenever either element resizes.
  const measure = () => {
    const t = tape.current;
    const k = track.current;
    if (!t || !k) return;
    const one = scrolling ? k.scrollWidth / 2 : k.scrollWidth;
    setScrolling(one > t.clientWidth + 1);
  };
  useLayoutEffect(measure);
  useEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => measure());
    if (tape.current) ro.observe(tape.current);
    if (track.current) ro.observe(track.current);
    return () => ro.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, scrolling]);

  if (instruments.length === 0) return null;
  const items = instruments.map((i) => <Item key={i.symbol} i={i} onPick={onPick} />);
  return (
    <div ref={tape} className={scrolling ? 'ticker-tape scrolling' : 'ticker-tape static'}>
      <div
        ref={track}
        className="tt-track"
        style={scrolling ? { animationDuration: `${tapeCycleSeconds(instruments.length)}s` } : undefined}
      >
        {items}
        {scrolling && instruments.map((i) => <Item key={`2:${i.symbol}`} i={i} onPick={onPick} />)}
      </div>
    </div>
  );
}
