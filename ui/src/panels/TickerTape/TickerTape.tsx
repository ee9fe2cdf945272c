// The ticker tape across the top bar: the watched instruments with their last price and
// change. It scrolls when the items are wider than the tape, stepping one item at a time,
// and sits centred otherwise. Only items in sight follow the live prices: one scrolled out
// keeps what it showed until it comes near the tape again, so prices nobody can see cost
// no redraw.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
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

// How far beyond the tape an item already follows the prices: about one item, so that one
// stepping in shows its latest price from its first frame.
const NEAR_PX = 160;

interface ItemProps {
  i: Instrument;
  onPick: (i: Instrument) => void;
  /** Out of sight: the item keeps the price it shows. */
  away: boolean;
  name: string;
}

/** One instrument of the tape; drawn again only when its own price changes while in sight. */
const Item = memo(function Item({ i, onPick, away, name }: ItemProps) {
  const p = useLastPrice(i.dbSymbol, undefined, away);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const pct = useMemo(() => lastPrices.changePercent(i.dbSymbol), [i.dbSymbol, p]);
  return (
    <button
      type="button"
      className="tt-item"
      data-tt={name}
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

  // Which items are out of sight, by their name (a symbol, or "2:" and the symbol for the
  // second copy); without an observer every item counts as in sight.
  const [away, setAway] = useState<ReadonlySet<string>>(() => new Set());
  useEffect(() => {
    const t = tape.current;
    const k = track.current;
    if (!t || !k || typeof IntersectionObserver === 'undefined') return;
    const io = new IntersectionObserver(
      (entries) =>
        setAway((was) => {
          const next = new Set(was);
          for (const e of entries) {
            const name = (e.target as HTMLElement).dataset.tt ?? '';
            if (e.isIntersecting) next.delete(name);
            else next.add(name);
          }
          return next.size === was.size && [...next].every((n) => was.has(n)) ? was : next;
        }),
      { root: t, rootMargin: `0px ${NEAR_PX}px` },
    );
    for (const el of k.children) io.observe(el);
    return () => io.disconnect();
  }, [key, scrolling]);

  useEffect(() => {
    if (!scrolling || held || count === 0) return;
    const t = setInterval(() => setAt((n) => (n + 1) % count), tapeDwellMs(count));
    return () => clearInterval(t);
  }, [scrolling, held, count]);

  if (instruments.length === 0) return null;
  const item = (i: Instrument, name: string) => (
    <Item key={name} i={i} onPick={onPick} away={away.has(name)} name={name} />
  );
  const items = instruments.map((i) => item(i, i.symbol));
  return (
    <div
      ref={tape}
      className={scrolling ? 'ticker-tape scrolling' : 'ticker-tape static'}
      onPointerEnter={() => setHeld(true)}
      onPointerLeave={() => setHeld(false)}
    >
      <div ref={track} className="tt-track" data-at={scrolling ? at : undefined}>
        {items}
        {scrolling && instruments.map((i) => item(i, `2:${i.symbol}`))}
      </div>
    </div>
  );
}
