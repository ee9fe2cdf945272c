// The order lines over a chart's price pane: one line per working order of the charted
// symbol, one for the open position, and ghost lines for the exits attached to resting paper
// entries. While paper is the router's destination the lines are handles (drag to reprice,
// grips to set exits, a right-click editor, size and kind pop-ups); with a brokerage they
// show the broker's orders and offer cancel and close only. This overlay holds the state,
// the drags and where each row goes; the rows' markup is in OrderLineRows.tsx and the
// pop-ups in OrderLinePopups.tsx.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import type { Chart } from 'klinecharts';
import type { Instrument } from '../market/instruments';
import { pricedOrders, type PricedOrder } from '../trading/orders';
import { ActivePaper, entryKind, type OrderKind } from '../trading/paper';
import { orderRouter } from '../trading/router';
import type { ChartRefs } from './chartRefs';
import { EXIT_NOTE, ExitGhost, FILL_NOTE, OrderLine, PositionLine, type Which } from './OrderLineRows';
import {
  KindPopup,
  OrderEditor,
  QtyPopup,
  type EditorState,
  type KindPopState,
  type QtyPopState,
} from './OrderLinePopups';
import {
  editorAt,
  exitProjection,
  fmtInc,
  popupAt,
  projection,
  renderGate,
  snap,
  LAST_TAG_PX,
  tagOffsets,
  visibleY,
  placeWidgets,
  type Keepout,
  type WidgetPlace,
  type WidgetRow,
} from './orderLines';
import { candlePlot, priceAt, yOf } from './panePrice';
import { readoutKeepouts } from './readout';
import { keepoutsOn } from './drawing/covered';
import './orderLines.css';

/** The note of a far widget's line price (orderLines.css .oline-at): its padding and a character's width. */
const MARK_PAD_PX = 10;
const MARK_CHAR_PX = 7;

/** A widget's width before it was first drawn: about a paper entry's with its grips. */
const WIDGET_GUESS_PX = 200;

/** A widget's whole width and the widths of the parts it folds away when short of room. */
interface Measured {
  whole: number;
  grips: number;
  result: number;
}

/** Measures a drawn widget: its folded parts are laid aside unseen, still with their widths. */
function measureWidget(w: HTMLElement): Measured {
  const fold = Number(w.dataset.fold) || 0;
  let grips = 0;
  w.querySelectorAll<HTMLElement>(':scope > .bkt-grip').forEach((g) => (grips += g.offsetWidth));
  const result = w.querySelector<HTMLElement>(':scope > .oline-proj, :scope > .posline-pnl')?.offsetWidth ?? 0;
  const whole = w.offsetWidth + (fold >= 1 ? grips : 0) + (fold >= 2 ? result : 0);
  return { whole, grips, result };
}

/** The widths a row's widget can take: whole, without its grips, without its result too. */
function forms(m: Measured | undefined): { width: number; folded: number[] } {
  if (!m) return { width: WIDGET_GUESS_PX, folded: [] };
  return { width: m.whole, folded: [m.whole - m.grips, m.whole - m.grips - m.result] };
}

/** The price axis width the chart republished (--chart-yaxis-w), as the widgets' style reads it. */
function axisWidth(el: HTMLElement | null): number {
  return (el && parseFloat(getComputedStyle(el).getPropertyValue('--chart-yaxis-w'))) || 64;
}

/** What the widgets keep clear of (elements marked data-keepout) where it lies over this overlay, in its pixels. */
const keepoutsOver = (el: HTMLElement | null): Keepout[] => (el ? keepoutsOn(el, { left: 0, top: 0 }) : []);
/** The price readout's rows over the plot, in the overlay's pixels. */
const readoutOver = (chart: Chart): Keepout[] => {
  const plot = candlePlot(chart);
  return plot ? readoutKeepouts(chart, plot) : [];
};
const readoutKey = (chart: Chart) =>
  readoutOver(chart)
    .map((k) => `${k.left},${k.top},${k.right},${k.bottom}`)
    .join(';');
const keepoutKey = (el: HTMLElement | null) =>
  keepoutsOver(el)
    .map((k) => `${k.left},${k.top},${k.right},${k.bottom}`)
    .join(';');

export interface OrderLinesProps {
  refs: ChartRefs;
  instrument: Instrument;
  show: boolean;
  hasBars: boolean;
  /** Republishes the price axis width as --chart-yaxis-w. */
  measureAxis: () => void;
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

export default function OrderLines({ refs, instrument, show, hasBars, measureAxis }: OrderLinesProps) {
  const [, setTick] = useState(0);
  const rerender = useCallback(() => setTick((n) => (n + 1) % 1_000_000), []);
  const box = useRef<HTMLDivElement | null>(null);
  const [editor, setEditor] = useState<EditorState | null>(null);
  const [qtyPop, setQtyPop] = useState<QtyPopState | null>(null);
  const [kindPop, setKindPop] = useState<KindPopState | null>(null);
  const [orderDrag, setOrderDrag] = useState<OrderDrag | null>(null);
  const [exitDrag, setExitDrag] = useState<ExitDrag | null>(null);
  const shown = useRef(false);
  // Each widget's whole width by row and what folding its grips and its result saves, measured
  // after a render, so the next places it whole (or folded where it must).
  const widths = useRef(new Map<string, Measured>());
  const rowKeys = useRef<string[]>([]);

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

  const orders = active ? pricedOrders(orderRouter.pendingFor(symbol)) : [];
  const pos = active ? orderRouter.position(symbol) : { qty: 0, avg: 0 };
  const something = orders.length > 0 || pos.qty !== 0;
  useLayoutEffect(() => {
    shown.current = active && something;
    const el = box.current;
    if (!el) return;
    let changed = false;
    el.querySelectorAll<HTMLElement>(':scope > .oline > .oline-widget, :scope > .posline > .posline-widget').forEach(
      (w, i) => {
        const key = rowKeys.current[i];
        if (key === undefined) return;
        const now = measureWidget(w);
        const was = widths.current.get(key);
        if (was && Math.abs(was.whole - now.whole) < 1 && was.grips === now.grips && was.result === now.result) return;
        widths.current.set(key, now);
        changed = true;
      },
    );
    if (changed) rerender();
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
        // A keep-out that moves or grows (the quick-trade box's rows unfolding, the readout
        // going under it) moves the widgets too.
        const key = `${yOf(c, a.time * 1000, p)}|${yOf(c, a.time * 1000, p * 1.01)}|${keepoutKey(box.current)}|${readoutKey(c)}`;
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

  const startOrderDrag = (o: PricedOrder) => (e: ReactPointerEvent) => {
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

  const openEditor = (o: PricedOrder) => (e: ReactMouseEvent) => {
    if (!handles) return;
    e.preventDefault();
    const at = editorAt(e.clientX, e.clientY, containerBox());
    setQtyPop(null);
    setKindPop(null);
    setEditor({ ...at, id: o.id, price: fmtInc(o.price, tick), size: fmtInc(o.qty, step) });
  };

  const openPopup = (o: PricedOrder, which: 'qty' | 'kind') => (e: ReactMouseEvent<HTMLButtonElement>) => {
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

  // Each row with its line's y; its widget is placed once all rows are known.
  const rows: {
    key: string;
    y: number;
    side: WidgetRow['side'];
    tag: boolean;
    draw: (w: WidgetPlace, tagDy: number) => React.ReactNode;
  }[] = [];

  for (const o of orders) {
    const dragging = orderDrag?.id === o.id ? orderDrag : null;
    const price = dragging ? dragging.price : o.price;
    const kind = dragging ? dragging.kind : o.kind;
    const y = at(price);
    if (y === null) continue;
    const leg = o.oco !== undefined;
    rows.push({
      key: o.id,
      y,
      side: 'right',
      tag: true,
      draw: (w, tagDy) => (
        <OrderLine
          key={o.id}
          order={o}
          price={price}
          kind={kind}
          y={y}
          dragging={dragging !== null}
          paperEntry={handles && !leg}
          attached={o.bracketTp !== undefined || o.bracketSl !== undefined}
          step={step}
          tick={tick}
          projection={projection(pos, o.side, o.qty, price, pv)}
          onDrag={startOrderDrag(o)}
          onEdit={openEditor(o)}
          onPopup={(which) => openPopup(o, which)}
          onGrip={(which) => startExitDrag(o.id, which, o.price)}
          onCancel={() => orderRouter.cancelOrder(o.id)}
          dy={w.dy}
          left={w.left}
          fold={w.fold}
          far={w.far}
          tagDy={tagDy}
        />
      ),
    });

    // Ghost lines for the exits attached to a resting paper entry.
    if (handles && !leg) {
      for (const which of ['tp', 'sl'] as const) {
        const set = which === 'tp' ? o.bracketTp : o.bracketSl;
        if (set === undefined) continue;
        const gp = exitDrag && exitDrag.target === o.id && exitDrag.which === which ? exitDrag.price : set;
        const gy = at(gp);
        if (gy === null) continue;
        rows.push({
          key: `${o.id}-${which}`,
          y: gy,
          side: 'right',
          tag: true,
          draw: (w, tagDy) => (
            <ExitGhost
              key={`${o.id}-${which}`}
              which={which}
              y={gy}
              price={gp}
              tick={tick}
              projection={exitProjection(o, gp, pv)}
              note={EXIT_NOTE}
              onDrag={startExitDrag(o.id, which, set)}
              onClear={() => ActivePaper.setOrderBracket(o.id, which, null)}
              dy={w.dy}
              left={w.left}
              fold={w.fold}
              far={w.far}
              tagDy={tagDy}
            />
          ),
        });
      }
    }
  }

  // The ghost of a grip dragged off a resting entry that had no exit yet.
  if (exitDrag && exitDrag.target !== 'pos' && byId.has(exitDrag.target)) {
    const o = byId.get(exitDrag.target) as PricedOrder;
    const already = exitDrag.which === 'tp' ? o.bracketTp : o.bracketSl;
    const gy = already === undefined ? at(exitDrag.price) : null;
    if (gy !== null) {
      rows.push({
        key: 'grip-ghost',
        y: gy,
        side: 'right',
        tag: true,
        draw: (w, tagDy) => (
          <ExitGhost
            key="grip-ghost"
            which={exitDrag.which}
            y={gy}
            price={exitDrag.price}
            tick={tick}
            projection={exitProjection(o, exitDrag.price, pv)}
            note={EXIT_NOTE}
            dy={w.dy}
            left={w.left}
            fold={w.fold}
            far={w.far}
            tagDy={tagDy}
          />
        ),
      });
    }
  }

  if (pos.qty !== 0) {
    const y = at(pos.avg);
    const long = pos.qty > 0;
    const open = (mark - pos.avg) * pos.qty * pv;
    if (y !== null) {
      rows.push({
        key: 'pos',
        y,
        side: 'left',
        tag: false,
        draw: (w) => (
          <PositionLine
            key="pos"
            pos={pos}
            y={y}
            open={open}
            step={step}
            tick={tick}
            grips={{ tp: handles && !hasTp, sl: handles && !hasSl }}
            onGrip={(which) => startExitDrag('pos', which, pos.avg)}
            onClose={() => orderRouter.flatten(symbol, mark)}
            dy={w.dy}
            left={w.left}
            fold={w.fold}
            far={w.far}
          />
        ),
      });
    }
    // The preview of a position grip: closing the whole position there.
    if (exitDrag && exitDrag.target === 'pos') {
      const gy = at(exitDrag.price);
      if (gy !== null) {
        rows.push({
          key: 'pos-ghost',
          y: gy,
          side: 'right',
          tag: true,
          draw: (w, tagDy) => (
            <ExitGhost
              key="pos-ghost"
              which={exitDrag.which}
              y={gy}
              price={exitDrag.price}
              tick={tick}
              projection={projection(pos, long ? 'sell' : 'buy', Math.abs(pos.qty), exitDrag.price, pv)}
              note={FILL_NOTE}
              dy={w.dy}
              left={w.left}
              fold={w.fold}
              far={w.far}
              tagDy={tagDy}
            />
          ),
        });
      }
    }
  }

  // Each widget clear of its neighbours and of what lies over the chart (the quick-trade box).
  rowKeys.current = rows.map((r) => r.key);
  // The room a far widget's note of its line's price takes: the prices here are about as long as the last.
  const markPx = MARK_PAD_PX + MARK_CHAR_PX * (fmtInc(anchor.close, tick).length + 2);
  // Inside the price pane: never over the time axis below it.
  const pane = candlePlot(chart);
  const places = placeWidgets(
    rows.map((r) => ({ y: r.y, side: r.side, mark: markPx, ...forms(widths.current.get(r.key)) })),
    { width: box.current?.clientWidth ?? 0, axis: axisWidth(box.current), top: pane?.top, bottom: pane?.bottom },
    keepoutsOver(box.current),
    undefined,
    readoutOver(chart),
    yOf(chart, ts, anchor.close) ?? undefined,
  );
  // The price tags stack clear of each other and of the last-price tag on the axis.
  const lastTag = refs.dom.tag.current;
  const lastY = lastTag && lastTag.style.display !== 'none' ? at(anchor.close) : null;
  const tagged = rows.flatMap((r, i) => (r.tag ? [i] : []));
  const tagDys = rows.map(() => 0);
  tagOffsets(
    tagged.map((i) => rows[i].y),
    lastY === null ? null : { y: lastY, half: (lastTag?.offsetHeight || LAST_TAG_PX) / 2 },
  ).forEach((d, k) => (tagDys[tagged[k]] = d));
  const edited = editor ? byId.get(editor.id) : undefined;
  const sized = qtyPop ? byId.get(qtyPop.id) : undefined;
  const kinded = kindPop ? byId.get(kindPop.id) : undefined;

  return (
    <div ref={box} className="olines" data-holds-menu={popOpen ? '' : undefined}>
      {rows.map((r, i) => r.draw(places[i], tagDys[i]))}
      {handles && edited && editor && (
        <OrderEditor order={edited} editor={editor} setEditor={setEditor} target={target} />
      )}
      {handles && sized && qtyPop && <QtyPopup order={sized} pop={qtyPop} setPop={setQtyPop} target={target} />}
      {handles && kinded && kindPop && <KindPopup order={kinded} pop={kindPop} close={() => setKindPop(null)} />}
    </div>
  );
}
