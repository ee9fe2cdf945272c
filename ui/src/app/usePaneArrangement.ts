// The arrangement of the workspace panes: a pane dragged by its grip takes its new place in
// the order (the others slide there), and the side panel is resized by its edge. The order
// is saved to the settings when a drag ends; the side panel's width is remembered here.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { startDrag, type DragHandle } from '../kit/drag';
import { readText, useBindText } from '../kit/persist';
import { currentSettings, type PaneId } from '../settings/store';
import { clampSide, reorderPanes, storedSideWidth } from './rail';

const SIDE_WIDTH_KEY = 'lodestone.side.width';
const SLIDE = 'transform 220ms cubic-bezier(0.2, 0.7, 0.3, 1)';

export interface PaneArrangement {
  /** The panes in their order, the one being dragged already at its new place. */
  order: PaneId[];
  dragging: PaneId | null;
  /** The side panel sits left of the chart. */
  sideFirst: boolean;
  /** The side panel's width, live while it is resized. */
  sideWidth: number;
  onGripDown: (id: PaneId) => (e: ReactPointerEvent<HTMLElement>) => void;
  onResizeDown: (e: ReactPointerEvent<HTMLElement>) => void;
  paneRef: (id: PaneId) => (el: HTMLElement | null) => void;
}

export function usePaneArrangement(
  paneOrder: PaneId[],
  visible: (id: PaneId) => boolean,
  savePaneOrder: (order: PaneId[]) => void,
): PaneArrangement {
  const [sideWidth, setSideWidth] = useState(() => storedSideWidth(readText(SIDE_WIDTH_KEY)));
  const [liveWidth, setLiveWidth] = useState<number | null>(null);
  useBindText(SIDE_WIDTH_KEY, String(sideWidth));
  const [dragging, setDragging] = useState<PaneId | null>(null);
  const [liveOrder, setLiveOrder] = useState<PaneId[] | null>(null);
  const liveRef = useRef<PaneId[] | null>(null);
  const order = liveOrder ?? paneOrder;
  const paneEls = useRef<Partial<Record<PaneId, HTMLElement | null>>>({});
  const before = useRef<Partial<Record<PaneId, number>> | null>(null);
  const drag = useRef<DragHandle | null>(null);
  const liveWidthRef = useRef<number | null>(null);
  useEffect(() => () => drag.current?.abandon(), []);

  // Panes that moved are drawn at their old place and slide to the new one.
  const orderKey = order.join(',');
  useLayoutEffect(() => {
    const old = before.current;
    before.current = null;
    if (!old) return;
    for (const [id, left] of Object.entries(old) as Array<[PaneId, number]>) {
      const el = paneEls.current[id];
      if (!el) continue;
      const dx = left - el.getBoundingClientRect().left;
      if (Math.abs(dx) < 0.5) continue;
      el.style.transition = 'none';
      el.style.transform = `translateX(${dx}px)`;
      void el.getBoundingClientRect();
      el.style.transition = SLIDE;
      el.style.transform = '';
    }
  }, [orderKey]);

  const onGripDown = (id: PaneId) => (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const extents = order
      .filter(visible)
      .map((p) => {
        const r = paneEls.current[p]?.getBoundingClientRect();
        return r ? { id: p, left: r.left, right: r.right } : null;
      })
      .filter((x): x is { id: PaneId; left: number; right: number } => x !== null);
    const base = currentSettings().paneOrder;
    drag.current?.abandon();
    drag.current = startDrag(e.currentTarget, e.pointerId, {
      threshold: { x: e.clientX, y: e.clientY },
      cursor: 'grabbing',
      onActivate: () => setDragging(id),
      onMove: (ev) => {
        // Always from the saved order, so the result depends on the pointer alone.
        const next = reorderPanes(base, id, ev.clientX, extents);
        const cur = liveRef.current ?? base;
        if (next.join() === cur.join()) return;
        const rec: Partial<Record<PaneId, number>> = {};
        for (const p of cur) {
          const el = paneEls.current[p];
          if (el) rec[p] = el.getBoundingClientRect().left;
        }
        before.current = rec;
        liveRef.current = next;
        setLiveOrder(next);
      },
      onEnd: (activated) => {
        drag.current = null;
        if (!activated) return;
        setDragging(null);
        const fin = liveRef.current;
        liveRef.current = null;
        setLiveOrder(null);
        if (fin && fin.join() !== currentSettings().paneOrder.join()) savePaneOrder(fin);
      },
    });
  };

  const sideFirst = order.indexOf('side') < order.indexOf('chart');
  const onResizeDown = (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const startW = sideWidth;
    drag.current?.abandon();
    drag.current = startDrag(e.currentTarget, e.pointerId, {
      cursor: 'col-resize',
      onMove: (ev) => {
        const dx = ev.clientX - startX;
        const w = clampSide(sideFirst ? startW + dx : startW - dx);
        liveWidthRef.current = w;
        setLiveWidth(w);
      },
      onEnd: () => {
        drag.current = null;
        const w = liveWidthRef.current;
        liveWidthRef.current = null;
        setLiveWidth(null);
        if (w !== null) setSideWidth(w);
      },
    });
  };

  const paneRef = (id: PaneId) => (el: HTMLElement | null) => {
    paneEls.current[id] = el;
  };

  return { order, dragging, sideFirst, sideWidth: liveWidth ?? sideWidth, onGripDown, onResizeDown, paneRef };
}
