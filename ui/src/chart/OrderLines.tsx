// The order lines over a chart's price pane: one line per working order of the charted
// symbol, one for the open position, and ghost lines for the exits attached to resting paper
// entries. While paper is the router's destination the lines are handles (drag to reprice,
// grips to set exits, a right-click editor, size and kind pop-ups); with a brokerage they
// show the broker's orders and offer cancel and close only.
import type { Chart } from 'klinecharts';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import type { Instrument } from '../market/instruments';
import type { WorkingOrder } from '../trading/orders';
import { ActivePaper, entryKind, type OrderKind } from '../trading/paper';
import { orderRouter } from '../trading/router';
import type { ChartRefs } from './chartRefs';
import {
  applyEditor,
  applyQty,
  editorAt,
  exitProjection,
  fmtInc,
  fmtResult,
  popupAt,
  projection,
  qtyGrid,
  renderGate,
  snap,
  visibleY,
  type EditDeps,
} from './orderLines';
import { CANDLE_PANE } from './useHandOver';
import './orderLines.css';

export interface OrderLinesProps {
  refs: ChartRefs;
  instrument: Instrument;
  show: boolean;
  hasBars: boolean;
  /** Republishes the price axis width as --chart-yaxis-w. */
  measureAxis: () => void;
}

type Which = 'tp' | 'sl';

interface Editor {
  x: number;
  y: number;
  id: string;
  price: string;
  size: string;
}
interface QtyPop {
  x: number;
  y: number;
  id: string;
  text: string;
}
interface KindPop {
  x: number;
  y: number;
  id: string;
}
interface OrderDrag {
  id: string;
  price: number;
  kind: OrderKind;
}
interface ExitDrag {
  target: string;
  which: Which;
  price: number;
}

const paperEdits: EditDeps = {
  riskCheck: (s, o, ctx) => orderRouter.riskCheck(s, o, ctx),
  repriceCheck: (s, id, p) => orderRouter.repriceCheck(s, id, p),
  updateOrder: (id, p, k) => ActivePaper.updateOrder(id, p, k),
  updateOrderQty: (id, q) => ActivePaper.updateOrderQty(id, q),
  setTarget: (s, p) => ActivePaper.setTarget(s, p),
  setStop: (s, p) => ActivePaper.setStop(s, p),
  paperContext: (s) => ({ positionQty: ActivePaper.position(s).qty, mark: ActivePaper.markOf(s) }),
};

function yOf(chart: Chart, ts: number, value: number): number | null {
  try {
    const p = chart.convertToPixel({ timestamp: ts, value }, { paneId: CANDLE_PANE });
    const y = Array.isArray(p) ? p[0]?.y : p.y;
    return typeof y === 'number' && Number.isFinite(y) ? y : null;
  } catch {
    return null;
  }
}

function priceAt(chart: Chart, y: number): number | null {
  try {
    const p = chart.convertFromPixel([{ y }], { paneId: CANDLE_PANE });
    const v = Array.isArray(p) ? p[0]?.value : p.value;
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  } catch {
    return null;
  }
}

const sideWord = (s: string) => (s === 'sell' ? 'SELL' : 'BUY');
const kindWord = (k: string) => (k === 'stop' ? 'Stop' : 'Limit');

export default function OrderLines({ refs, instrument, show, hasBars, measureAxis }: OrderLinesProps) {
  const [, setTick] = useState(0);
  const rerender = useCallback(() => setTick((n) => (n + 1) % 1_000_000), []);
  const box = useRef<HTMLDivElement | null>(null);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [qtyPop, setQtyPop] = useState<QtyPop | null>(null);
  const [kindPop, setKindPop] = useState<KindPop | null>(null);
  const [orderDrag, setOrderDrag] = useState<OrderDrag | null>(null);
  const [exitDrag, setExitDrag] = useState<ExitDrag | null>(null);
  const shown = useRef(false);

  const symbol = instrument.symbol;
  const tick = instrument.tick;
  const step = instrument.step && instrument.step > 0 ? instrument.step : 1;
  const pv = instrument.pv;
  const chart = refs.chart.current;
  const display = refs.display.current;
  const anchor = display.length ? display[display.length - 1] : undefined;
  const active = show && hasBars && chart !== null && anchor !== undefined;
  const handles = !orderRouter.isLive();

  // Router changes: coalesced to one render per 100 ms, and only when there is (or just
  // was) something to show; otherwise the axis width is all that may have moved.
  useEffect(() => {
    if (!show) return;
    const gate = renderGate(() => {
      const has = orderRouter.pendingFor(symbol).length > 0 || orderRouter.position(symbol).qty !== 0;
      if (has || shown.current) rerender();
      else measureAxis();
    });
    const off = orderRouter.subscribe(() => gate.poke());
    return () => {
      off();
      gate.close();
    };
  }, [show, symbol, rerender, measureAxis]);

  const orders = active ? orderRouter.pendingFor(symbol) : [];
  const pos = active ? orderRouter.position(symbol) : { qty: 0, avg: 0 };
  const something = orders.length > 0 || pos.qty !== 0;
  useLayoutEffect(() => {
    shown.current = active && something;
  });

  // Pans, zooms and price-scale changes move the lines at once: while there is something to
  // show, each frame compares the heights of two reference prices with the last frame's.
  const loop = active && something;
  useEffect(() => {
    if (!loop) return;
    let frame = 0;
    let last = '';
    const p = refs.display.current.at(-1)?.close || 1;
    const onFrame = () => {
      const c = refs.chart.current;
      const a = refs.display.current.at(-1);
      if (c && a) {
        const key = `${yOf(c, a.time * 1000, p)}|${yOf(c, a.time * 1000, p * 1.01)}`;
        if (key !== last) {
          if (last !== '') rerender();
          last = key;
        }
      }
      frame = requestAnimationFrame(onFrame);
    };
    frame = requestAnimationFrame(onFrame);
    return () => cancelAnimationFrame(frame);
  }, [loop, refs, rerender]);

  // A press outside an open editor or pop-up closes it.
  const popOpen = editor !== null || qtyPop !== null || kindPop !== null;
  useEffect(() => {
    if (!popOpen) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Element | null;
      if (t && t.closest && t.closest('.ctx-menu')) return;
      setEditor(null);
      setQtyPop(null);
      setKindPop(null);
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [popOpen]);

  const containerBox = () => {
    const r = box.current?.getBoundingClientRect();
    return r
      ? { left: r.left, top: r.top, width: r.width, height: r.height }
      : { left: 0, top: 0, width: 0, height: 0 };
  };

  const pointerPrice = (clientY: number): number | null => {
    const c = refs.chart.current;
    if (!c) return null;
    const v = priceAt(c, clientY - containerBox().top);
    return v !== null && v > 0 ? snap(v, tick) : null;
  };

  // A drag follows its own pointer on the window until release. A pointer the browser
  // cancels (a touch taken over by scrolling, its capture lost) or the window losing focus
  // ends the drag with nothing moved: only a release of that same pointer applies it.
  const follow = (start: ReactPointerEvent, move: (price: number) => void, release: () => void, cancel: () => void) => {
    const pointerId = start.pointerId;
    const mine = (e: PointerEvent) => e.pointerId === pointerId;
    const onMove = (e: PointerEvent) => {
      if (!mine(e)) return;
      const p = pointerPrice(e.clientY);
      if (p !== null) move(p);
    };
    const end = (apply: boolean) => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onCancel);
      window.removeEventListener('lostpointercapture', onCancel);
      window.removeEventListener('blur', onBlur);
      if (apply) release();
      else cancel();
    };
    const onUp = (e: PointerEvent) => {
      if (mine(e)) end(true);
    };
    const onCancel = (e: PointerEvent) => {
      if (mine(e)) end(false);
    };
    const onBlur = () => end(false);
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onCancel);
    window.addEventListener('lostpointercapture', onCancel);
    window.addEventListener('blur', onBlur);
  };

  const startOrderDrag = (o: WorkingOrder) => (e: ReactPointerEvent) => {
    if (!handles || e.button !== 0) return;
    if ((e.target as Element).closest('button')) return;
    e.preventDefault();
    let cur: OrderDrag = { id: o.id, price: o.price, kind: o.kind };
    setOrderDrag(cur);
    follow(
      e,
      (price) => {
        const kind =
          o.oco !== undefined ? o.kind : entryKind(o.side, price, refs.display.current.at(-1)?.close ?? price);
        cur = { id: o.id, price, kind };
        setOrderDrag(cur);
      },
      () => {
        setOrderDrag(null);
        if (cur.price === o.price && cur.kind === o.kind) return;
        if (o.oco !== undefined) {
          if (o.kind === 'limit') ActivePaper.setTarget(symbol, cur.price);
          else ActivePaper.setStop(symbol, cur.price);
        } else if (orderRouter.repriceCheck(symbol, o.id, cur.price)) {
          ActivePaper.updateOrder(o.id, cur.price, cur.kind);
        }
      },
      () => setOrderDrag(null),
    );
  };

  const startExitDrag = (target: string, which: Which, from: number) => (e: ReactPointerEvent) => {
    if (!handles || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    let cur: ExitDrag = { target, which, price: from };
    setExitDrag(cur);
    follow(
      e,
      (price) => {
        cur = { target, which, price };
        setExitDrag(cur);
      },
      () => {
        setExitDrag(null);
        if (!(cur.price > 0)) return;
        if (target === 'pos') {
          if (which === 'tp') ActivePaper.setTarget(symbol, cur.price);
          else ActivePaper.setStop(symbol, cur.price);
        } else {
          ActivePaper.setOrderBracket(target, which, cur.price);
        }
      },
      () => setExitDrag(null),
    );
  };

  const openEditor = (o: WorkingOrder) => (e: ReactMouseEvent) => {
    if (!handles) return;
    e.preventDefault();
    const at = editorAt(e.clientX, e.clientY, containerBox());
    setQtyPop(null);
    setKindPop(null);
    setEditor({ ...at, id: o.id, price: fmtInc(o.price, tick), size: fmtInc(o.qty, step) });
  };

  const openPopup = (o: WorkingOrder, which: 'qty' | 'kind') => (e: ReactMouseEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    const r = e.currentTarget.getBoundingClientRect();
    const at = popupAt({ left: r.left, top: r.top, bottom: r.bottom }, containerBox(), which);
    setEditor(null);
    if (which === 'qty') {
      setKindPop(null);
      setQtyPop({ ...at, id: o.id, text: fmtInc(o.qty, step) });
    } else {
      setQtyPop(null);
      setKindPop({ ...at, id: o.id });
    }
  };

  if (!active || !chart || !anchor) return null;

  const ts = anchor.time * 1000;
  const height = box.current?.clientHeight ?? 0;
  // The quick-trade panel values the position at the same price.
  const mark = orderRouter.priceOf(symbol, anchor.close) ?? anchor.close;
  const target = { symbol, tick, step, anchorClose: anchor.close };
  const byId = new Map(orders.map((o) => [o.id, o]));
  const protective = orders.filter((o) => o.oco !== undefined);
  const hasTp = protective.some((o) => o.kind === 'limit');
  const hasSl = protective.some((o) => o.kind === 'stop');

  const at = (price: number) => {
    const y = yOf(chart, ts, price);
    return visibleY(y, height) ? y : null;
  };

  const projEl = (v: number | undefined, title: string) =>
    v === undefined ? null : (
      <span className={`oline-proj ${v >= 0 ? 'up' : 'down'}`} title={title}>
        {fmtResult(v)}
      </span>
    );

  const lines: React.ReactNode[] = [];

  for (const o of orders) {
    const dragging = orderDrag?.id === o.id ? orderDrag : null;
    const price = dragging ? dragging.price : o.price;
    const kind = dragging ? dragging.kind : o.kind;
    const y = at(price);
    if (y === null) continue;
    const leg = o.oco !== undefined;
    const cls = leg ? (o.kind === 'limit' ? 'tp' : 'sl') : o.side;
    const paperEntry = handles && !leg;
    const attached = o.bracketTp !== undefined || o.bracketSl !== undefined;
    lines.push(
      <div key={o.id} className={`oline ${cls}${dragging ? ' dragging' : ''}`} style={{ top: y }} data-order={o.id}>
        <div className="oline-rule" onPointerDown={startOrderDrag(o)} onContextMenu={openEditor(o)} />
        <div className="oline-widget" onPointerDown={startOrderDrag(o)} onContextMenu={openEditor(o)}>
          {paperEntry ? (
            <>
              <span className="oline-label">{sideWord(o.side)}</span>
              <button type="button" className="oline-seg" title="Change size" onClick={openPopup(o, 'qty')}>
                {fmtInc(o.qty, step)}
              </button>
              <button
                type="button"
                className="oline-seg"
                title="Switch between limit and stop"
                onClick={openPopup(o, 'kind')}
              >
                {kindWord(kind)}
              </button>
            </>
          ) : (
            <span className="oline-label">
              {leg ? (o.kind === 'limit' ? 'TP' : 'SL') : `${sideWord(o.side)} ${kind.toUpperCase()}`}{' '}
              {fmtInc(o.qty, step)}
            </span>
          )}
          {projEl(
            projection(pos, o.side, o.qty, price, pv),
            "What this fill would realize against the open position's entry",
          )}
          {paperEntry && !attached && (
            <>
              <button
                type="button"
                className="bkt-grip tp"
                title="Drag onto the chart to set this order's take-profit"
                onPointerDown={startExitDrag(o.id, 'tp', o.price)}
              >
                TP
              </button>
              <button
                type="button"
                className="bkt-grip sl"
                title="Drag onto the chart to set this order's stop-loss"
                onPointerDown={startExitDrag(o.id, 'sl', o.price)}
              >
                SL
              </button>
            </>
          )}
          <button type="button" className="oline-x" title="Cancel order" onClick={() => orderRouter.cancelOrder(o.id)}>
            ✕
          </button>
        </div>
        <div className="oline-tag">{fmtInc(price, tick)}</div>
      </div>,
    );

    // Ghost lines for the exits attached to a resting paper entry.
    if (handles && !leg) {
      for (const which of ['tp', 'sl'] as const) {
        const set = which === 'tp' ? o.bracketTp : o.bracketSl;
        if (set === undefined) continue;
        const gp = exitDrag && exitDrag.target === o.id && exitDrag.which === which ? exitDrag.price : set;
        const gy = at(gp);
        if (gy === null) continue;
        lines.push(
          <div key={`${o.id}-${which}`} className={`oline ${which} ghost`} style={{ top: gy }}>
            <div className="oline-rule" onPointerDown={startExitDrag(o.id, which, set)} />
            <div className="oline-widget" onPointerDown={startExitDrag(o.id, which, set)}>
              <span className="oline-label">{which === 'tp' ? 'TP' : 'SL'}</span>
              {projEl(exitProjection(o, gp, pv), 'What this exit would realize if it fills')}
              <button
                type="button"
                className="oline-x"
                title="Clear"
                onPointerDown={(e) => e.stopPropagation()}
                onClick={() => ActivePaper.setOrderBracket(o.id, which, null)}
              >
                ✕
              </button>
            </div>
            <div className="oline-tag">{fmtInc(gp, tick)}</div>
          </div>,
        );
      }
    }
  }

  // The ghost of a grip dragged off a resting entry that had no exit yet.
  if (exitDrag && exitDrag.target !== 'pos' && byId.has(exitDrag.target)) {
    const o = byId.get(exitDrag.target) as WorkingOrder;
    const already = exitDrag.which === 'tp' ? o.bracketTp : o.bracketSl;
    const gy = already === undefined ? at(exitDrag.price) : null;
    if (gy !== null) {
      lines.push(
        <div key="grip-ghost" className={`oline ${exitDrag.which} ghost`} style={{ top: gy }}>
          <div className="oline-rule" />
          <div className="oline-widget">
            <span className="oline-label">{exitDrag.which === 'tp' ? 'TP' : 'SL'}</span>
            {projEl(exitProjection(o, exitDrag.price, pv), 'What this exit would realize if it fills')}
          </div>
          <div className="oline-tag">{fmtInc(exitDrag.price, tick)}</div>
        </div>,
      );
    }
  }

  if (pos.qty !== 0) {
    const y = at(pos.avg);
    const long = pos.qty > 0;
    const open = (mark - pos.avg) * pos.qty * pv;
    if (y !== null) {
      lines.push(
        <div key="pos" className={`posline ${long ? 'long' : 'short'}`} style={{ top: y }}>
          <div className="posline-rule" />
          <div className="posline-widget">
            <span className="posline-label">
              {long ? 'LONG' : 'SHORT'} {fmtInc(Math.abs(pos.qty), step)} @ {fmtInc(pos.avg, tick)}
            </span>
            <span className={`posline-pnl ${open >= 0 ? 'up' : 'down'}`}>{fmtResult(open)}</span>
            {handles && !hasTp && (
              <button
                type="button"
                className="bkt-grip tp"
                title="Drag onto the chart to set a take-profit"
                onPointerDown={startExitDrag('pos', 'tp', pos.avg)}
              >
                TP
              </button>
            )}
            {handles && !hasSl && (
              <button
                type="button"
                className="bkt-grip sl"
                title="Drag onto the chart to set a stop-loss"
                onPointerDown={startExitDrag('pos', 'sl', pos.avg)}
              >
                SL
              </button>
            )}
            <button
              type="button"
              className="posline-x"
              title="Close position (flatten at market)"
              onClick={() => orderRouter.flatten(symbol, mark)}
            >
              ✕
            </button>
          </div>
        </div>,
      );
    }
    // The preview of a position grip: closing the whole position there.
    if (exitDrag && exitDrag.target === 'pos') {
      const gy = at(exitDrag.price);
      if (gy !== null) {
        lines.push(
          <div key="pos-ghost" className={`oline ${exitDrag.which} ghost`} style={{ top: gy }}>
            <div className="oline-rule" />
            <div className="oline-widget">
              <span className="oline-label">{exitDrag.which === 'tp' ? 'TP' : 'SL'}</span>
              {projEl(
                projection(pos, long ? 'sell' : 'buy', Math.abs(pos.qty), exitDrag.price, pv),
                "What this fill would realize against the open position's entry",
              )}
            </div>
            <div className="oline-tag">{fmtInc(exitDrag.price, tick)}</div>
          </div>,
        );
      }
    }
  }

  const edited = editor ? byId.get(editor.id) : undefined;
  const sized = qtyPop ? byId.get(qtyPop.id) : undefined;
  const kinded = kindPop ? byId.get(kindPop.id) : undefined;

  const applyEdit = () => {
    if (!edited || !editor) return;
    applyEditor(edited, editor.price, editor.size, target, paperEdits);
    setEditor(null);
  };
  const setQty = (o: WorkingOrder, want: number) => {
    const now = applyQty(o, want, target, paperEdits);
    setQtyPop((p) => (p ? { ...p, text: fmtInc(now, step) } : p));
  };

  return (
    <div ref={box} className="olines">
      {lines}
      {handles && edited && editor && (
        <div className="ctx-menu" style={{ left: editor.x, top: editor.y }}>
          <div className="ctx-label">
            {edited.oco !== undefined
              ? edited.kind === 'limit'
                ? 'Take-profit'
                : 'Stop-loss'
              : `${edited.side === 'sell' ? 'Sell' : 'Buy'} ${edited.kind}`}{' '}
            · working
          </div>
          <label className="ctx-edit">
            <span>Price</span>
            <input
              aria-label="Order price"
              autoFocus
              value={editor.price}
              onChange={(e) => setEditor({ ...editor, price: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') applyEdit();
                else if (e.key === 'Escape') setEditor(null);
              }}
            />
          </label>
          {edited.oco === undefined && (
            <label className="ctx-edit">
              <span>Size</span>
              <input
                aria-label="Order size"
                value={editor.size}
                onChange={(e) => setEditor({ ...editor, size: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') applyEdit();
                  else if (e.key === 'Escape') setEditor(null);
                }}
              />
            </label>
          )}
          <button type="button" className="ctx-item" onClick={applyEdit}>
            Apply changes
          </button>
          {edited.oco === undefined && (
            <button
              type="button"
              className="ctx-item sell"
              onClick={() => {
                orderRouter.cancelOrder(edited.id);
                setEditor(null);
              }}
            >
              Cancel order
            </button>
          )}
        </div>
      )}
      {handles && sized && qtyPop && (
        <div className="ctx-menu qty-pop" style={{ left: qtyPop.x, top: qtyPop.y }}>
          <div className="ctx-label">Quantity</div>
          <input
            aria-label="Quantity"
            autoFocus
            value={qtyPop.text}
            onChange={(e) => setQtyPop({ ...qtyPop, text: e.target.value })}
            onKeyDown={(e) => {
              const typed = Number(qtyPop.text);
              const base = Number.isFinite(typed) && typed > 0 ? typed : sized.qty;
              if (e.key === 'Enter') {
                applyQty(sized, typed, target, paperEdits);
                setQtyPop(null);
              } else if (e.key === 'Escape') setQtyPop(null);
              else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
                e.preventDefault();
                setQty(sized, base + (e.key === 'ArrowUp' ? step : -step));
              }
            }}
          />
          <div className="qty-row">
            <button type="button" className="ctx-item" onClick={() => setQty(sized, sized.qty - step)}>
              −
            </button>
            <button type="button" className="ctx-item" onClick={() => setQty(sized, sized.qty + step)}>
              +
            </button>
          </div>
          <div className="qty-grid">
            {qtyGrid(step).map((q) => (
              <button type="button" key={q} className="ctx-item" onClick={() => setQty(sized, q)}>
                {fmtInc(q, step)}
              </button>
            ))}
          </div>
        </div>
      )}
      {handles && kinded && kindPop && (
        <div className="ctx-menu kind-pop" style={{ left: kindPop.x, top: kindPop.y }}>
          {(['limit', 'stop'] as const).map((k) => (
            <button
              type="button"
              key={k}
              className={`ctx-item${kinded.kind === k ? ' on' : ''}`}
              onClick={() => {
                if (k !== kinded.kind) ActivePaper.updateOrder(kinded.id, kinded.price, k);
                setKindPop(null);
              }}
            >
              {kindWord(k)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
