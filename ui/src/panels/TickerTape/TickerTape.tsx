// The ticker tape across the top bar: the watched instruments with their last price and
// change. It scrolls when the items are wider than the tape, stepping one item at a time,
// and sits centred otherwise.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { lastPrices } from '../../market/lastPrice';
import { useLastPrice } from '../../market/useLastPrice';
import type { Instrument } from '../../market/instruments';
import { formatPct, tickDecimals } from '../../market/priceFormat';
import { tapeDwellMs } from './tape';
import './tape.css';

export interface TickerTapeProps {
  instruments: Instrument[];
  onPick: (instrument: Instrument) => void;
}

/** One instrument of the tape; drawn again only when its own price changes. */
const Item = memo(function Item({ i, onPick }: { i: Instrument; onPick: (i: Instrument) => void }) {
  const p = useLastPrice(i.dbSymbol);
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
});

export default function TickerTape({ instruments, onPick: pickNow }: TickerTapeProps) {
  // The items hold one picker for good, so that a new one from the shell redraws none of them.
  const picker = useRef(pickNow);
  picker.current = pickNow;
  const onPick = useCallback((i: Instrument) => picker.current(i), []);
  const tape = useRef<HTMLDivElement>(null);
  const track = useRef<HTMLDivElement>(null);
  const [scrolling, setScrolling] = useState(false);
  const key = instruments.map((i) => i.symbol).join(',');
  const count = instruments.length;
  // Items stepped past, and whether the pointer holds the tape still.
  const [at, setAt] = useState(0);
  const [held, setHeld] = useState(false);

  // Measured with the items drawn once; measured again whenever either element resizes (a
  // new price that changes an item's width resizes the track), not on every price, since
  // each measure makes the page lay itself out at once.
  const measure = () => {
    const t = tape.current;
    const k = track.current;
    if (!t || !k) return;
    const one = scrolling ? k.scrollWidth / 2 : k.scrollWidth;
    setScrolling(one > t.clientWidth + 1);
  };
  // The track starts at the item it has stepped to (past the last, the second copy fills the
  // tape); placed again when it steps and when the items' widths change.
  const place = () => {
    const k = track.current;
    if (!k) return;
    const first = k.children[0] as HTMLElement | undefined;
    const item = scrolling ? (k.children[at % Math.max(1, count)] as HTMLElement | undefined) : undefined;
    const x = item && first ? `translateX(${first.offsetLeft - item.offsetLeft}px)` : '';
    if (k.style.transform !== x) k.style.transform = x;
  };
  const onResize = useRef(() => {});
  onResize.current = () => {
    measure();
    place();
  };
  useLayoutEffect(measure, [key, scrolling]);
  useLayoutEffect(place, [key, scrolling, at, count]);
  useEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => onResize.current());
    if (tape.current) ro.observe(tape.current);
    if (track.current) ro.observe(track.current);
    return () => ro.disconnect();
  }, [key, scrolling]);

  useEffect(() => {
    if (!scrolling || held || count === 0) return;
    const t = setInterval(() => setAt((n) => (n + 1) % count), tapeDwellMs(count));
    return () => clearInterval(t);
  }, [scrolling, held, count]);

  if (instruments.length === 0) return null;
  const items = instruments.map((i) => <Item key={i.symbol} i={i} onPick={onPick} />);
  return (
    <div
      ref={tape}
      className={scrolling ? 'ticker-tape scrolling' : 'ticker-tape static'}
      onPointerEnter={() => setHeld(true)}
      onPointerLeave={() => setHeld(false)}
    >
      <div ref={track} className="tt-track" data-at={scrolling ? at : undefined}>
        {items}
        {scrolling && instruments.map((i) => <Item key={`2:${i.symbol}`} i={i} onPick={onPick} />)}
      </div>
    </div>
  );
}
