// The depth ladder: 2,001 virtual price rows of which only the visible ones (plus overscan)
// are drawn, resting size per row, the mark and entry rows marked, working orders on their
// rows, click-to-trade through the order router and the position's profit in four units.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { decimalsOf } from '../../chart/orderLines';
import { noPriceLine } from '../../market/demoPrices';
import type { BookGap } from '../../market/bookFeeds';
import type { BookSnapshot, Instrument } from '../../market/instruments';
import { readText, writeText } from '../../kit/persist';
import { entryKind } from '../../trading/paper';
import type { Side } from '../../trading/risk';
import { orderRouter } from '../../trading/router';
import { legOf, pricedOrders, unconfirmedTitle } from '../../trading/orders';
import { useRouterFrame } from '../../trading/useRouterFrame';
import {
  bucket,
  cellTitle,
  centeredScroll,
  CENTER,
  chooseStep,
  ClickGuard,
  firstRowAt,
  firstRowCentered,
  fmtSize,
  keyOf,
  lastRow,
  nextPnlMode,
  PNL_KEY,
  profitTexts,
  profitUp,
  rawStep,
  readPnlMode,
  reanchor,
  ROW_PX,
  ROWS,
  type PnlMode,
} from './ladder';
import { DemoMarker } from '../../news/DemoMarker';
import './dom.css';

export interface DomLadderProps {
  instrument: Instrument;
  book: unknown;
  /** Why the venue has sent no book for the instrument, when it said. */
  gap?: BookGap | null;
  qty: number;
}

/** The ladder's words for a venue that sent no book: what is missing, and why where known. */
export function gapLine(symbol: string, gap: BookGap): string {
  return gap.stream === 'up'
    ? `No depth from ${gap.venue} for ${symbol}: its market data is up but has sent no order book for this contract`
    : `No depth from ${gap.venue} for ${symbol}: its market-data session is down and reconnecting`;
}

const asBook = (b: unknown): BookSnapshot | null =>
  b && typeof b === 'object' && Array.isArray((b as BookSnapshot).bids) && Array.isArray((b as BookSnapshot).asks)
    ? (b as BookSnapshot)
    : null;

export default function DomLadder(props: DomLadderProps) {
  const { instrument } = props;
  const book = asBook(props.book);
  const symbol = instrument.symbol;
  const tick = instrument.tick;
  const step = instrument.step ?? 1;
  const pv = instrument.pv || 1;
  useRouterFrame();

  const rowsRef = useRef<HTMLDivElement>(null);
  const stepRef = useRef<{ step: number; symbol: string } | null>(null);
  const anchorRef = useRef<number | null>(null);
  const guard = useRef(new ClickGuard());
  const [follow, setFollow] = useState(true);
  const [first, setFirst] = useState(() => firstRowCentered(600));
  const [height, setHeight] = useState(600);
  const [mode, setMode] = useState<PnlMode>(() => readPnlMode(readText(PNL_KEY)));

  // During a replay only the replayed price counts, never the live book's.
  // Nor a price drawn from demo bars: the ladder waits for the source's price and says why.
  const noPrice = orderRouter.noPriceReason(symbol, book);
  const mark =
    noPrice !== undefined
      ? undefined
      : (orderRouter.markOf(symbol) ?? (orderRouter.replaying() ? undefined : book?.last));
  const pos = orderRouter.position(symbol);
  // The position is valued at the one price the ticket and the position line use (a
  // broker's last trade, not the book's mid); the rows stay on the book's own grid.
  const valueAt = orderRouter.priceOf(symbol, mark);
  const rowStep = chooseStep(stepRef.current, symbol, rawStep(book, tick));
  stepRef.current = { step: rowStep, symbol };
  const markKey = mark !== undefined && Number.isFinite(mark) ? keyOf(mark, rowStep) : undefined;

  // A new symbol: follow again, anchor at the mark.
  const symRef = useRef(symbol);
  if (symRef.current !== symbol) {
    symRef.current = symbol;
    anchorRef.current = null;
  }
  useEffect(() => {
    setFollow(true);
    setFirst(firstRowCentered(rowsRef.current?.clientHeight ?? 600));
  }, [symbol]);

  let pendingShift = 0;
  if (markKey !== undefined) {
    if (anchorRef.current === null) anchorRef.current = markKey + CENTER;
    else {
      const moved = reanchor(anchorRef.current, markKey);
      if (moved) {
        anchorRef.current = moved.anchor;
        pendingShift = moved.shiftPx;
      }
    }
  }
  const anchor = anchorRef.current;

  // Where the rows were last centred: a render that moves neither the mark, the anchor nor
  // the ladder's height (a new book at the same price) touches no scroll position, since
  // reading or writing one makes the page lay itself out at once.
  const centred = useRef('');
  useLayoutEffect(() => {
    const el = rowsRef.current;
    if (!el || anchor === null || markKey === undefined) return;
    if (pendingShift) el.scrollTop += pendingShift;
    if (!follow) {
      centred.current = '';
      return;
    }
    const at = `${anchor} ${markKey} ${height}`;
    if (!pendingShift && at === centred.current) return;
    centred.current = at;
    const top = centeredScroll(anchor, markKey, height);
    if (Math.abs(el.scrollTop - top) > 1) el.scrollTop = top;
  });
  // The height comes from the observer, read when the page has just been laid out anyway.
  useEffect(() => {
    const el = rowsRef.current;
    if (!el || typeof ResizeObserver !== 'function') return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight || 600));
    ro.observe(el);
    return () => ro.disconnect();
  }, [book !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const el = rowsRef.current;
    if (!el) return;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        setFirst(firstRowAt(el.scrollTop));
        setHeight(el.clientHeight || 600);
      });
    };
    el.addEventListener('scroll', onScroll);
    return () => {
      el.removeEventListener('scroll', onScroll);
      if (frame) cancelAnimationFrame(frame);
    };
  }, [book !== null, anchor !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const buckets = useMemo(
    () => (book && mark !== undefined ? bucket(book, mark, rowStep) : null),
    [book, mark, rowStep],
  );

  const switchMode = () => {
    const next = nextPnlMode(mode);
    setMode(next);
    writeText(PNL_KEY, next);
  };

  const click = useCallback(
    (side: Side, price: number) => {
      if (mark === undefined) return;
      if (!guard.current.accept(side, price, Date.now())) return;
      orderRouter.placeOrder(symbol, side, props.qty, price, entryKind(side, price, mark));
    },
    [mark, symbol, props.qty],
  );

  const stepDec = decimalsOf(step);
  const rowDec = decimalsOf(rowStep);
  const header = (
    <div className="dom-header">
      DOM · {symbol}
      {book?.stale && (
        <span className="dom-stale" title="The book feed is down: this is the last book it sent, not a live one">
          stale · feed down
        </span>
      )}
      {pos.stale && (
        <span
          className="dom-stale"
          title="The broker's position feed is down: this is the last position it reported, not a live one"
        >
          position stale
        </span>
      )}
      {pos.unconfirmed && (
        <span className="dom-stale" title={unconfirmedTitle(pos)}>
          unconfirmed
        </span>
      )}
      {pos.qty !== 0 && valueAt !== undefined && (
        <PositionHead
          qty={pos.qty}
          stepDec={stepDec}
          mode={mode}
          onSwitch={switchMode}
          openPts={orderRouter.unrealized(symbol, valueAt)}
          bankedPts={orderRouter.realizedOnPosition(symbol)}
          pv={pv}
          tick={tick}
        />
      )}
    </div>
  );
  if (!book || mark === undefined || anchor === null || markKey === undefined || !buckets)
    return (
      <div className="dom">
        {header}
        {noPrice === undefined ? (
          props.gap && !book ? (
            <div className="dom-loading dom-gap" role="status">
              {gapLine(symbol, props.gap)}
            </div>
          ) : (
            <div className="dom-loading">Loading depth…</div>
          )
        ) : (
          <div className="dom-loading dom-noprice" role="status">
            {noPriceLine(noPrice)}
          </div>
        )}
      </div>
    );

  const orders = pricedOrders(orderRouter.pendingFor(symbol));
  const byKey = new Map<number, typeof orders>();
  for (const o of orders) {
    const k = keyOf(o.price, rowStep);
    byKey.set(k, [...(byKey.get(k) ?? []), o]);
  }
  const entryKey = pos.qty !== 0 ? Math.round(pos.avg / rowStep) : undefined;
  const rows = [];
  const last = lastRow(first, height);
  for (let i = first; i <= last; i++) {
    const key = anchor - i;
    const price = Number((key * rowStep).toFixed(rowDec));
    const bid = buckets.bids.get(key);
    const ask = buckets.asks.get(key);
    const here = byKey.get(key) ?? [];
    let cls = 'dom-row';
    if (key === entryKey) cls += ' entry';
    if (key === markKey) cls += ' mark';
    const cell = (side: Side, size: number | undefined) => (
      <div
        className={side === 'buy' ? 'dom-bidcell click' : 'dom-askcell click'}
        title={cellTitle(side, price, mark, props.qty, step, rowStep, pos, pv)}
        onClick={() => click(side, price)}
      >
        {size !== undefined && (
          <>
            <span
              className={side === 'buy' ? 'bar bid' : 'bar ask'}
              style={{ width: `${(size / buckets.maxSize) * 100}%` }}
            />
            <span className="sz">{fmtSize(size)}</span>
          </>
        )}
        {here
          .filter((o) => o.side === side)
          .map((o) => {
            const tag = legOf(o);
            return (
              <button
                key={o.id}
                type="button"
                className={`dom-ord ${tag ?? o.side}`}
                title={`Cancel ${o.side} ${o.kind} ${o.qty} @ ${o.price}`}
                onClick={(e) => {
                  e.stopPropagation();
                  orderRouter.cancelOrder(o.id);
                }}
              >
                {tag ? tag.toUpperCase() : o.side === 'buy' ? 'B' : 'S'} {o.qty.toFixed(stepDec)}
              </button>
            );
          })}
      </div>
    );
    rows.push(
      <div key={i} className={cls}>
        {cell('buy', bid)}
        <div className="dom-price">{price.toFixed(rowDec)}</div>
        {cell('sell', ask)}
      </div>,
    );
  }

  const stopFollowing = () => setFollow(false);
  return (
    <div className={book.stale ? 'dom stale' : 'dom'}>
      {header}
      {book.synthetic === true && <DemoMarker what="Demo depth sizes" reason="no live order book for this symbol" />}
      <div className="dom-cols">
        <span>Bid</span>
        <span>Price</span>
        <span>Ask</span>
      </div>
      <div
        ref={rowsRef}
        className="dom-rows"
        onWheel={stopFollowing}
        onPointerDown={(e) => {
          if (e.target === e.currentTarget) stopFollowing();
        }}
      >
        <div className="dom-vspace" style={{ height: ROWS * ROW_PX }} />
        <div className="dom-slice" style={{ transform: `translateY(${first * ROW_PX}px)` }}>
          {rows}
        </div>
      </div>
      {!follow && (
        <button type="button" className="dom-center" onClick={() => setFollow(true)}>
          Center · {mark.toFixed(rowDec)}
        </button>
      )}
    </div>
  );
}

function PositionHead(p: {
  qty: number;
  stepDec: number;
  mode: PnlMode;
  onSwitch: () => void;
  openPts: number;
  bankedPts: number;
  pv: number;
  tick: number;
}) {
  const f = { openPts: p.openPts, bankedPts: p.bankedPts, pv: p.pv, tick: p.tick };
  const t = profitTexts(p.mode, f);
  return (
    <>
      <span className={`dom-pos ${p.qty > 0 ? 'long' : 'short'}`}>
        {p.qty > 0 ? 'LONG' : 'SHORT'} {Math.abs(p.qty).toFixed(p.stepDec)}
      </span>
      <button
        type="button"
        className={`dom-pnl click ${profitUp(p.mode, f) ? 'up' : 'down'}`}
        title="Click to switch: $ total / $ open only / points / ticks"
        onClick={p.onSwitch}
      >
        {t.main}
        {t.tag && <span className="dom-pnl-mode">{t.tag}</span>}
      </button>
      {t.banked && (
        <span
          className="dom-pnl-banked"
          title="Already banked on this position by partial exits; included in the main figure except in open-only mode"
        >
          {t.banked}
        </span>
      )}
    </>
  );
}
