// The quick-trade panel: sell and buy at the bid and ask, a quantity stepper, dollar sizing
// for crypto, the position with Flatten and the working orders of the focused symbol. It
// floats under the focused chart's symbol header and pushes the chart legend below itself.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { decimalsOf } from '../../chart/orderLines';
import { noPriceLine } from '../../market/demoPrices';
import type { BookSnapshot, Instrument } from '../../market/instruments';
import { paperAccounts } from '../../trading/paper';
import { unconfirmedTitle } from '../../trading/orders';
import { activeAdapter, orderRouter } from '../../trading/router';
import { signedWhole } from '../../trading/money';
import { useRouterFrame } from '../../trading/useRouterFrame';
import {
  cancelAllTargets,
  chipDollars,
  CHIPS,
  coinName,
  qtyForDollars,
  sidePrices,
  stepQty,
  taggedExits,
} from './quickTrade';
import './quickTrade.css';

export interface QuickTradeProps {
  instrument: Instrument;
  book: unknown;
  qty: number;
  setQty: (qty: number) => void;
}

const whole = (v: number) => `$${Math.round(v).toLocaleString('en-US')}`;

const NO_PRICE_TITLE = 'No price to trade at until the source serves this symbol';

/**
 * A chart shorter than this, or one cell of several, keeps the working-order rows folded: the
 * order lines show them.
 */
export const SHORT_CHART_PX = 640;
/** The narrowest the compact panel is drawn: both sides' prices whole. */
const COMPACT_MIN_PX = 160;

export default function QuickTrade(props: QuickTradeProps) {
  const { instrument, qty, setQty } = props;
  const book = props.book as BookSnapshot | null;
  const symbol = instrument.symbol;
  const step = instrument.step ?? 1;
  const stepDec = decimalsOf(step);
  const tickDec = decimalsOf(instrument.tick);
  const pv = instrument.pv || 1;
  useRouterFrame();
  const ref = useRef<HTMLDivElement>(null);
  const { short, compact } = usePlacement(ref, book !== null);
  // null: folded on a short chart, open on a tall one, until the trader chooses.
  const [rowsOpen, setRowsOpen] = useState<boolean | null>(null);
  const showRows = rowsOpen ?? !short;
  // A plot too narrow for the one-row panel shows only the trade row until the trader opens
  // the rest: the box would otherwise cover the top of the cell, and the order lines there.
  const [moreOpen, setMoreOpen] = useState(false);
  const folded = compact && !moreOpen;

  const [usdText, setUsdText] = useState<string | null>(null);
  // One price for valuing and trading, the replayed one during a replay; the book's only when
  // nothing else is known, and never a stale book's.
  // Nor a book drawn around demo bars: those prices are a picture, never a price to trade at.
  const noPrice = orderRouter.noPriceReason(symbol, book);
  const known = orderRouter.priceOf(symbol, book && !book.stale && !book.demoPrice ? book.last : undefined);
  const priced = noPrice === undefined && known !== undefined && Number.isFinite(known);
  // Without a price the panel stays away, unless it must say why there is none.
  if (!book || (!priced && noPrice === undefined)) return null;
  const mark = priced ? known : 0;

  const sides = priced
    ? sidePrices(orderRouter.quoteOf(instrument.dbSymbol), Date.now(), mark, instrument.tick)
    : undefined;
  const coin = coinName(instrument);
  const pos = orderRouter.position(symbol);
  const open = priced ? orderRouter.unrealized(symbol, mark) * pv : undefined;
  const orders = orderRouter.pendingFor(symbol);
  const cancelAll = cancelAllTargets(orders, pos, priced ? mark : undefined);
  const value = qty * mark;
  const paper = !activeAdapter();
  const exits = taggedExits(orders, pos, priced ? mark : undefined, paper);
  const equity = paper ? (paperAccounts.activeView()?.summary.equity ?? 0) : 0;
  const sideTitle = (s: string) =>
    coin ? `${s} ${qty.toFixed(stepDec)} ${coin}${mark > 0 ? ` (~$${value.toFixed(2)})` : ''} at market` : undefined;

  return (
    <div className="trade-panel" data-tour="trade" data-keepout ref={ref}>
      <div className="tp-row">
        <button
          type="button"
          className="tp-side sell"
          title={sides ? sideTitle('Sell') : NO_PRICE_TITLE}
          disabled={!sides}
          onClick={() => sides && orderRouter.trade(symbol, 'sell', qty, sides.bid)}
        >
          <span className="tp-px">{sides ? sides.bid.toFixed(tickDec) : '—'}</span>
          <span>SELL</span>
        </button>
        <div className="dom-qty">
          <button type="button" onClick={() => setQty(stepQty(qty, step, -1))}>
            −
          </button>
          <span className="tp-qty">
            {qty.toFixed(stepDec)}
            {coin ? ` ${coin}` : ''}
          </span>
          <button type="button" onClick={() => setQty(stepQty(qty, step, 1))}>
            +
          </button>
        </div>
        <button
          type="button"
          className="tp-side buy"
          title={sides ? sideTitle('Buy') : NO_PRICE_TITLE}
          disabled={!sides}
          onClick={() => sides && orderRouter.trade(symbol, 'buy', qty, sides.ask)}
        >
          <span className="tp-px">{sides ? sides.ask.toFixed(tickDec) : '—'}</span>
          <span>BUY</span>
        </button>
        {compact && (
          <FoldButton className="tp-more" open={moreOpen} what="the position and working orders" onToggle={setMoreOpen}>
            {pos.qty === 0 ? 'Flat' : `${pos.qty > 0 ? '+' : ''}${pos.qty.toFixed(stepDec)}`}
            {orders.length > 0 ? ` · ${orders.length}` : ''}
          </FoldButton>
        )}
      </div>
      {noPrice !== undefined && (
        <div className="tp-noprice" role="status">
          {noPriceLine(noPrice)}
        </div>
      )}
      {coin && (
        <div className="tp-crypto">
          <label>
            $
            <input
              className="tp-usd"
              aria-label="Order size in dollars"
              inputMode="decimal"
              disabled={!(mark > 0)}
              placeholder={mark > 0 ? undefined : 'waiting for price'}
              title={
                mark > 0
                  ? undefined
                  : 'Dollar sizing needs a live price for this symbol; it enables when the first quote arrives.'
              }
              value={usdText ?? (value > 0 ? value.toFixed(2) : '')}
              onFocus={() => setUsdText(value > 0 ? value.toFixed(2) : '')}
              onBlur={() => setUsdText(null)}
              onChange={(e) => {
                setUsdText(e.target.value);
                const q = qtyForDollars(Number(e.target.value.replace(/[^\d.]/g, '')), mark, step);
                if (q !== undefined) setQty(q);
              }}
            />
          </label>
          {paper &&
            CHIPS.map((pct) => {
              const d = chipDollars(pct, equity);
              return (
                <button
                  key={pct}
                  type="button"
                  className="tp-chip"
                  disabled={!(mark > 0)}
                  title={`${pct}% of account (${whole(d)})`}
                  onClick={() => {
                    const q = qtyForDollars(d, mark, step);
                    if (q !== undefined) setQty(q);
                  }}
                >
                  {pct}%
                </button>
              );
            })}
        </div>
      )}
      {!folded && (
        <div className="tp-pos">
          {pos.qty === 0 ? (
            <span>Flat</span>
          ) : (
            <span>
              {pos.qty > 0 ? '+' : ''}
              {pos.qty.toFixed(stepDec)} @ {pos.avg.toFixed(tickDec)}
            </span>
          )}
          {pos.stale && (
            <span
              className="dom-stale"
              title="The broker's position feed is down: this is the last position it reported, not a live one"
            >
              stale
            </span>
          )}
          {pos.unconfirmed && (
            <span className="dom-stale" title={unconfirmedTitle(pos)}>
              unconfirmed
            </span>
          )}
          {open !== undefined && <span className={`dom-pnl ${open >= 0 ? 'up' : 'down'}`}>{signedWhole(open)}</span>}
          {pos.qty !== 0 && (
            // A brokerage flattens at its own market; the paper broker needs a real price.
            <button
              type="button"
              className="dom-flat"
              disabled={!priced && paper}
              title={!priced && paper ? NO_PRICE_TITLE : undefined}
              onClick={() => orderRouter.flatten(symbol, mark)}
            >
              Flatten
            </button>
          )}
        </div>
      )}
      {!folded && orders.length > 0 && (
        <div className="tp-orders">
          <div className="tp-orders-head">
            <FoldButton className="tp-orders-fold" open={showRows} what="the working orders" onToggle={setRowsOpen}>
              {orders.length} working
            </FoldButton>
            {cancelAll.length > 0 && (
              <button
                type="button"
                className="tp-cancel-all"
                title="Cancel every working entry order on this symbol"
                onClick={() => cancelAll.forEach((id) => orderRouter.cancelOrder(id))}
              >
                Cancel all
              </button>
            )}
          </div>
          {showRows &&
            orders.map((o) => {
              const leg = exits.includes(o);
              const side = o.side === 'buy' ? 'BUY' : 'SELL';
              // A market order (a flatten on its way) has no price of its own.
              const px = o.kind === 'market' ? 'MKT' : o.price.toFixed(tickDec);
              return (
                <div key={o.id} className={leg ? 'tp-order protective' : 'tp-order'}>
                  <span className={o.side === 'buy' ? 'up' : 'down'}>{side}</span>
                  <span>{o.qty}</span>
                  <span className="tp-order-px">{px}</span>
                  <span className="tp-order-tag">{leg ? (o.kind === 'stop' ? 'SL' : 'TP') : o.kind}</span>
                  <button
                    type="button"
                    className="tp-order-x"
                    title="Cancel this order"
                    aria-label={`Cancel ${side} ${o.qty} at ${px}`}
                    onClick={() => orderRouter.cancelOrder(o.id)}
                  >
                    ×
                  </button>
                </div>
              );
            })}
        </div>
      )}
    </div>
  );
}

/** A button that shows or folds away part of the panel, saying which. */
function FoldButton(p: {
  className: string;
  open: boolean;
  what: string;
  onToggle: (open: boolean) => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      className={p.className}
      aria-expanded={p.open}
      title={`${p.open ? 'Fold' : 'Show'} ${p.what}`}
      onClick={() => p.onToggle(!p.open)}
    >
      {p.children}
    </button>
  );
}

/**
 * Keeps the panel under the symbol header, within its chart's plot (never over the price
 * axis or a neighbouring chart), and tells the legend how far down to start. A plot too
 * narrow for the panel's one row gets the compact panel, moved to the plot's left edge when
 * the header's line leaves too little room. Answers whether the chart is short (or one of
 * several) and whether the panel is compact.
 */
function usePlacement(
  ref: React.RefObject<HTMLDivElement | null>,
  shown: boolean,
): { short: boolean; compact: boolean } {
  const [tries, setTries] = useState(0);
  const [short, setShort] = useState(false);
  const [compact, setCompact] = useState(false);
  // What the panel was last placed for; a render that changes none of it (a new price) writes
  // nothing, so the chart pane is not restyled and laid out again at every live frame.
  const placedFor = useRef('');
  // What the panel looked like when last placed, read without laying the page out: measuring
  // after every render forced a layout of the whole window at each live frame. Under tabular
  // figures a new price of as many digits takes the same room, so only a render that changes
  // the panel's class, its texts' shapes or the cell it hangs in is measured again;
  // resizes of the panel, its pane, the header or the plot come through the observer below.
  const drawnAs = useRef('');
  const placedPanel = useRef<HTMLElement | null>(null);
  const placeRef = useRef<() => boolean>(() => false);
  useLayoutEffect(() => {
    const panel = ref.current;
    const parent = panel?.closest('.chart-pane') as HTMLElement | null;
    if (!panel || !parent) return;
    const findHeader = () =>
      parent.querySelector<HTMLElement>('.grid-cell.focused .chart-symhdr') ??
      parent.querySelector<HTMLElement>('.chart-symhdr');
    const measure = (header: HTMLElement) => {
      const h = header.getBoundingClientRect();
      const p = parent.getBoundingClientRect();
      const stage = header.closest('.cv')?.querySelector<HTMLElement>('.cv-stage');
      const s = stage?.getBoundingClientRect();
      const axis = parseFloat(getComputedStyle(header).getPropertyValue('--chart-yaxis-w')) || 64;
      const at = [h.left, h.top, h.bottom, p.left, p.top, s?.left, s?.right, s?.height, axis];
      const key = `${at.join(' ')} ${panel.scrollWidth} ${panel.offsetHeight} ${panel.className}`;
      return { h, p, s, axis, key };
    };
    const place = () => {
      const header = findHeader();
      if (!header) return false;
      const { h, p, s, axis, key } = measure(header);
      if (key === placedFor.current) return true;
      let left = h.left;
      panel.classList.remove('tp-compact');
      panel.style.maxWidth = '';
      if (s && s.width > 0) {
        const plotRight = s.right - axis - 4;
        // Measured on the trade row alone: the fold toggle comes and goes with the compact form.
        const row = panel.querySelector<HTMLElement>('.tp-row');
        const more = row?.querySelector<HTMLElement>('.tp-more');
        const need = row ? row.scrollWidth - (more ? more.offsetWidth + 6 : 0) + 14 : panel.scrollWidth;
        const narrow = need > plotRight - left;
        if (narrow) {
          panel.classList.add('tp-compact');
          if (plotRight - left < COMPACT_MIN_PX) left = Math.min(left, s.left + 4);
        }
        setCompact(narrow);
        panel.style.maxWidth = `${Math.max(0, Math.floor(plotRight - left))}px`;
        // One chart of several: its order lines show the working orders beside their prices.
        const shared = parent.querySelectorAll('.grid-cell').length > 1;
        setShort(s.height < SHORT_CHART_PX || shared);
      }
      panel.style.top = `${h.bottom - p.top + 4}px`;
      panel.style.left = `${left - p.left}px`;
      const b = panel.getBoundingClientRect();
      parent.style.setProperty('--tp-legend-top', `${Math.round(7 + (b.bottom - h.top) + 6)}px`);
      placedFor.current = measure(header).key;
      return true;
    };
    placeRef.current = place;
    const looks = placementShape(panel, findHeader());
    if (panel === placedPanel.current && looks === drawnAs.current) return;
    placedPanel.current = null;
    if (place()) {
      placedPanel.current = panel;
      drawnAs.current = placementShape(panel, findHeader());
    } else if (tries < 60) {
      const frame = requestAnimationFrame(() => setTries((n) => n + 1));
      return () => cancelAnimationFrame(frame);
    }
  });
  // Sizes are watched while the panel shows, not set up again at every render.
  useLayoutEffect(() => {
    const panel = ref.current;
    const parent = panel?.closest('.chart-pane');
    if (!panel || !parent || typeof ResizeObserver !== 'function') return;
    const ro = new ResizeObserver(() => placeRef.current());
    ro.observe(panel);
    ro.observe(parent);
    // The header grows when a line joins it (why the history fell back): the panel moves down.
    const header =
      parent.querySelector<HTMLElement>('.grid-cell.focused .chart-symhdr') ??
      parent.querySelector<HTMLElement>('.chart-symhdr');
    if (header) {
      ro.observe(header);
      const stage = header.closest('.cv')?.querySelector<HTMLElement>('.cv-stage');
      if (stage) ro.observe(stage);
    }
    return () => ro.disconnect();
  }, [ref, shown, tries]);
  useEffect(() => {
    const parent = ref.current?.closest('.chart-pane') as HTMLElement | null;
    return () => {
      parent?.style.removeProperty('--tp-legend-top');
    };
  }, [shown, ref]);
  return { short, compact };
}

/**
 * Everything about the panel and its header that can move or size it, read from the DOM
 * without a layout: classes, the texts with every digit as 0 (figures are tabular), and the
 * header's grid cell and slot. The header's own size (its text, a line joining it) comes
 * through the resize observer.
 */
export function placementShape(panel: HTMLElement, header: HTMLElement | null): string {
  const cell = header?.closest<HTMLElement>('.grid-cell');
  return [
    panel.className,
    panel.textContent?.replace(/\d/g, '0'),
    cell?.dataset.cell,
    cell?.style.order,
    cell?.className,
  ].join('\u0001');
}
