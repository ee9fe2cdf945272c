// The rows drawn over the price pane: a working order's line and its widget, the ghost of an
// exit (one attached to a resting entry, or the preview of a dragged grip) and the open
// position's line. Markup only: the overlay gives each its height, figures and handlers.
import type { MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from 'react';
import type { NetPosition, PricedOrder } from '../trading/orders';
import type { OrderKind } from '../trading/paper';
import { fmtInc, fmtResult, HALF_WIDGET_PX, kindWord, sideWord } from './orderLines';

export type Which = 'tp' | 'sl';
type Press = (e: ReactPointerEvent) => void;

/** What a fill would realize, green or red; nothing when there is no figure. */
function Projection({ value, title }: { value: number | undefined; title: string }) {
  return value === undefined ? null : (
    <span className={`oline-proj ${value >= 0 ? 'up' : 'down'}`} title={title}>
      {fmtResult(value)}
    </span>
  );
}

/**
 * A widget moved down (or up) from its line, or along it to `left` (px in the overlay), clear
 * of its neighbours, of what lies over the chart and of the time axis; none when it stays in
 * its place.
 */
function shift(dy: number, left: number | null | undefined) {
  if (!dy && left == null) return undefined;
  return { ...(dy !== 0 && { top: dy }), ...(left != null && { left, right: 'auto' }) };
}
/**
 * A widget that had to leave its line is tied to it, so its price is never read off its new
 * height: from its top up to the line, or from its bottom down to it.
 */
const Tie = ({ dy, far, at }: { dy: number; far?: boolean; at: string }) =>
  Math.abs(dy) > HALF_WIDGET_PX ? (
    <>
      <span
        className={dy > 0 ? 'oline-tie' : 'oline-tie up'}
        style={{ height: Math.abs(dy) - HALF_WIDGET_PX }}
        aria-hidden="true"
      />
      {/* Out of reach of its line, or its tie hidden: it says which way its line is, at what price. */}
      {far && <span className="oline-at">{`${dy > 0 ? '▲' : '▼'} ${at}`}</span>}
    </>
  ) : null;
/**
 * A widget short of room folds: first its exit grips, then its projected result too. Folded
 * parts are laid aside unseen, still measured, so the overlay knows the whole widget's width.
 */
const folded = (fold: number) => (fold > 0 ? ` fold${Math.min(fold, 2)}` : '');
/** A price tag moved up or down from its line, clear of the last-price tag and its neighbours. */
const tagShift = (dy: number) => (dy !== 0 ? { top: dy } : undefined);

export const FILL_NOTE = "What this fill would realize against the open position's entry";
export const EXIT_NOTE = 'What this exit would realize if it fills';

export function OrderLine({
  order: o,
  price,
  kind,
  y,
  dy = 0,
  left,
  fold = 0,
  far,
  tagDy = 0,
  dragging,
  paperEntry,
  attached,
  step,
  tick,
  projection,
  onDrag,
  onEdit,
  onPopup,
  onGrip,
  onCancel,
}: {
  order: PricedOrder;
  /** Where the line stands and what it is: the dragged values while it moves. */
  price: number;
  kind: OrderKind;
  y: number;
  /** How far its widget sits below the line, clear of a neighbour's. */
  dy?: number;
  /** Where its widget starts when moved along its line (px), else its own place. */
  left?: number | null;
  /** How many of its parts it folds away for want of room (0: none). */
  fold?: number;
  /** Out of reach of its line: it writes its line's price. */
  far?: boolean;
  /** How far its price tag sits from the line, clear of the other tags. */
  tagDy?: number;
  dragging: boolean;
  /** A paper entry: its size and kind are buttons, and it offers exit grips. */
  paperEntry: boolean;
  /** The entry already has an exit attached (no grips then). */
  attached: boolean;
  step: number;
  tick: number;
  projection: number | undefined;
  onDrag: Press;
  onEdit: (e: ReactMouseEvent) => void;
  onPopup: (which: 'qty' | 'kind') => (e: ReactMouseEvent<HTMLButtonElement>) => void;
  onGrip: (which: Which) => Press;
  onCancel: () => void;
}) {
  const leg = o.oco !== undefined;
  const cls = leg ? (o.kind === 'limit' ? 'tp' : 'sl') : o.side;
  return (
    <div className={`oline ${cls}${dragging ? ' dragging' : ''}`} style={{ top: y }} data-order={o.id}>
      <div className="oline-rule" onPointerDown={onDrag} onContextMenu={onEdit} />
      <div
        className={`oline-widget${folded(fold)}`}
        data-fold={fold}
        style={shift(dy, left)}
        onPointerDown={onDrag}
        onContextMenu={onEdit}
      >
        <Tie dy={dy} far={far} at={fmtInc(price, tick)} />
        {paperEntry ? (
          <>
            <span className="oline-label">{sideWord(o.side)}</span>
            <button type="button" className="oline-seg" title="Change size" onClick={onPopup('qty')}>
              {fmtInc(o.qty, step)}
            </button>
            <button type="button" className="oline-seg" title="Switch between limit and stop" onClick={onPopup('kind')}>
              {kindWord(kind)}
            </button>
          </>
        ) : (
          <span className="oline-label">
            {leg ? (o.kind === 'limit' ? 'TP' : 'SL') : `${sideWord(o.side)} ${kind.toUpperCase()}`}{' '}
            {fmtInc(o.qty, step)}
          </span>
        )}
        <Projection value={projection} title={FILL_NOTE} />
        {paperEntry && !attached && (
          <>
            <button
              type="button"
              className="bkt-grip tp"
              title="Drag onto the chart to set this order's take-profit"
              onPointerDown={onGrip('tp')}
            >
              TP
            </button>
            <button
              type="button"
              className="bkt-grip sl"
              title="Drag onto the chart to set this order's stop-loss"
              onPointerDown={onGrip('sl')}
            >
              SL
            </button>
          </>
        )}
        <button type="button" className="oline-x" title="Cancel order" onClick={onCancel}>
          ✕
        </button>
      </div>
      <div className="oline-tag" style={tagShift(tagDy)}>
        {fmtInc(price, tick)}
      </div>
    </div>
  );
}

/** An exit's dashed line: draggable and clearable when it is attached, a bare preview otherwise. */
export function ExitGhost({
  which,
  y,
  dy = 0,
  left,
  fold = 0,
  far,
  tagDy = 0,
  price,
  tick,
  projection,
  note,
  onDrag,
  onClear,
}: {
  which: Which;
  y: number;
  dy?: number;
  /** Where its widget starts when moved along its line (px), else its own place. */
  left?: number | null;
  fold?: number;
  far?: boolean;
  tagDy?: number;
  price: number;
  tick: number;
  projection: number | undefined;
  note: string;
  onDrag?: Press;
  onClear?: () => void;
}) {
  return (
    <div className={`oline ${which} ghost`} style={{ top: y }}>
      <div className="oline-rule" onPointerDown={onDrag} />
      <div className={`oline-widget${folded(fold)}`} data-fold={fold} style={shift(dy, left)} onPointerDown={onDrag}>
        <Tie dy={dy} far={far} at={fmtInc(price, tick)} />
        <span className="oline-label">{which === 'tp' ? 'TP' : 'SL'}</span>
        <Projection value={projection} title={note} />
        {onClear && (
          <button
            type="button"
            className="oline-x"
            title="Clear"
            onPointerDown={(e) => e.stopPropagation()}
            onClick={onClear}
          >
            ✕
          </button>
        )}
      </div>
      <div className="oline-tag" style={tagShift(tagDy)}>
        {fmtInc(price, tick)}
      </div>
    </div>
  );
}

export function PositionLine({
  pos,
  y,
  dy = 0,
  left,
  fold = 0,
  far,
  open,
  step,
  tick,
  grips,
  onGrip,
  onClose,
}: {
  pos: NetPosition;
  y: number;
  dy?: number;
  /** Where its widget starts when moved along its line (px), else its own place. */
  left?: number | null;
  fold?: number;
  far?: boolean;
  /** The open result at the mark. */
  open: number;
  step: number;
  tick: number;
  /** Which exit grips it offers. */
  grips: { tp: boolean; sl: boolean };
  onGrip: (which: Which) => Press;
  onClose: () => void;
}) {
  const long = pos.qty > 0;
  return (
    <div className={`posline ${long ? 'long' : 'short'}`} style={{ top: y }}>
      <div className="posline-rule" />
      <div className={`posline-widget${folded(fold)}`} data-fold={fold} style={shift(dy, left)}>
        <Tie dy={dy} far={far} at={fmtInc(pos.avg, tick)} />
        <span className="posline-label">
          {long ? 'LONG' : 'SHORT'} {fmtInc(Math.abs(pos.qty), step)} @ {fmtInc(pos.avg, tick)}
        </span>
        <span className={`posline-pnl ${open >= 0 ? 'up' : 'down'}`}>{fmtResult(open)}</span>
        {grips.tp && (
          <button
            type="button"
            className="bkt-grip tp"
            title="Drag onto the chart to set a take-profit"
            onPointerDown={onGrip('tp')}
          >
            TP
          </button>
        )}
        {grips.sl && (
          <button
            type="button"
            className="bkt-grip sl"
            title="Drag onto the chart to set a stop-loss"
            onPointerDown={onGrip('sl')}
          >
            SL
          </button>
        )}
        <button type="button" className="posline-x" title="Close position (flatten at market)" onClick={onClose}>
          ✕
        </button>
      </div>
    </div>
  );
}
