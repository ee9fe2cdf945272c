// The view's drawing tools: starting a tool (with the right-click handler that opens the
// drawing menu), the position tools' completion, the drawing menu's Lock/Unlock and Remove,
// "Clear all drawings", and the Alt shortcuts while this chart is the one being used.
import type { Chart, Overlay, OverlayCreate, OverlayEvent } from 'klinecharts';
import { useCallback, useEffect, useRef, useState } from 'react';
import { viewShown, type ChartRefs } from '../chartRefs';
import { clearAllDrawings } from './cleared';
import { completePosition, type PositionExtend } from './toolFigures';
import { isOverlayType } from './overlays';
import { isTyping, shortcutTool, type ToolEntry } from './tools';

export interface DrawingMenu {
  x: number;
  y: number;
  id: string;
  locked: boolean;
}

export interface Drawing {
  /** The open group of the tool column, or null. */
  openGroup: string | null;
  setOpenGroup(id: string | null): void;
  /** The tool being placed (its overlay id), or null. */
  active: string | null;
  start(entry: ToolEntry): void;
  cursor(): void;
  clearAll(): void;
  menu: DrawingMenu | null;
  toggleLock(): void;
  remove(): void;
  /** True when a drawing's menu took the last right click (the chart's own menu then stays shut). */
  tookRightClick(): boolean;
  /** A drawing tool was started in this view: the view tells, once, that drawings are not kept. */
  drew: boolean;
}

const MENU_W = 140;
const MENU_H = 80;
const SPARE = 6;

/** The overlay of a tool, with the right-click handler and, for positions, their completion. */
export function toolOverlay(
  entry: ToolEntry,
  onRightClick: (e: OverlayEvent<unknown>) => void,
  onDone: () => void,
): OverlayCreate {
  const create: OverlayCreate = {
    name: entry.type,
    onRightClick,
    onDrawEnd: onDone,
  };
  if (entry.type === 'positionBox') {
    const dir = entry.dir === -1 ? -1 : 1;
    create.extendData = { dir } satisfies PositionExtend;
    create.onDrawEnd = (ev) => {
      onDone();
      const o = ev.overlay as Overlay<PositionExtend>;
      if (o.points.length < 2) return;
      const points = completePosition(o.points, dir);
      // Applied right after the library's own drawing event.
      setTimeout(() => {
        try {
          ev.chart.overrideOverlay({ id: o.id, points });
        } catch {
          // the drawing was removed meanwhile
        }
      }, 0);
    };
    const hover = (on: boolean) => (ev: OverlayEvent<unknown>) => {
      try {
        ev.chart.overrideOverlay({
          id: ev.overlay.id,
          extendData: { ...(ev.overlay.extendData as PositionExtend), hover: on },
        });
      } catch {
        // gone
      }
    };
    create.onMouseEnter = hover(true);
    create.onMouseLeave = hover(false);
  }
  return create;
}

export interface DrawingOptions {
  /** Alt shortcuts work (a single chart, or the focused cell of a grid). */
  shortcuts: boolean;
  /** Closes the view's other menus when a tool starts. */
  onToolStart?: () => void;
}

export function useDrawing(refs: ChartRefs, options: DrawingOptions): Drawing {
  const [openGroup, setOpenGroup] = useState<string | null>(null);
  const [active, setActive] = useState<string | null>(null);
  const [menu, setMenu] = useState<DrawingMenu | null>(null);
  const [drew, setDrew] = useState(false);
  const press = useRef({ x: 0, y: 0 });
  const menuTookClick = useRef(false);
  const onToolStart = useRef(options.onToolStart);
  onToolStart.current = options.onToolStart;

  const placeMenu = useCallback(
    (id: string, locked: boolean) => {
      const stage = refs.dom.stage.current;
      const w = stage?.clientWidth ?? 0;
      const h = stage?.clientHeight ?? 0;
      const x = Math.max(SPARE, Math.min(press.current.x, w - MENU_W - SPARE));
      const y = Math.max(SPARE, Math.min(press.current.y, h - MENU_H - SPARE));
      setMenu({ x, y, id, locked });
    },
    [refs],
  );

  const start = useCallback(
    (entry: ToolEntry) => {
      setOpenGroup(null);
      onToolStart.current?.();
      const chart: Chart | null = refs.chart.current;
      if (!chart || !isOverlayType(entry.type)) return;
      const onRightClick = (ev: OverlayEvent<unknown>) => {
        const o = ev.overlay;
        if (!o?.id) return;
        // Handled here: the library would otherwise remove the drawing.
        (ev as { preventDefault?: () => void }).preventDefault?.();
        menuTookClick.current = true;
        placeMenu(o.id, o.lock);
      };
      try {
        const id = chart.createOverlay(toolOverlay(entry, onRightClick, () => setActive(null)));
        setActive(typeof id === 'string' ? id : null);
        if (typeof id === 'string') setDrew(true);
      } catch {
        setActive(null);
      }
    },
    [refs, placeMenu],
  );

  const cursor = useCallback(() => {
    setOpenGroup(null);
    const chart = refs.chart.current;
    if (active && chart) {
      try {
        const o = chart.getOverlays({ id: active })[0];
        // Only a tool still being placed is dropped; a finished drawing stays.
        if (o && o.currentStep !== -1) chart.removeOverlay({ id: active });
      } catch {
        // gone
      }
    }
    setActive(null);
  }, [refs, active]);

  const clearAll = useCallback(() => {
    setOpenGroup(null);
    setActive(null);
    const chart = refs.chart.current;
    if (chart) clearAllDrawings(chart);
  }, [refs]);

  const toggleLock = useCallback(() => {
    const chart = refs.chart.current;
    if (!chart || !menu) return;
    try {
      chart.overrideOverlay({ id: menu.id, lock: !menu.locked });
    } catch {
      // gone
    }
    setMenu(null);
  }, [refs, menu]);

  const remove = useCallback(() => {
    const chart = refs.chart.current;
    if (!chart || !menu) return;
    try {
      chart.removeOverlay({ id: menu.id });
    } catch {
      // gone
    }
    setMenu(null);
  }, [refs, menu]);

  // The right press is seen before the library sees it: where the menu opens, and a fresh flag.
  useEffect(() => {
    const stage = refs.dom.stage.current;
    if (!stage) return;
    const onDown = (e: MouseEvent) => {
      if (e.button !== 2) return;
      const r = stage.getBoundingClientRect();
      press.current = { x: e.clientX - r.left, y: e.clientY - r.top };
      menuTookClick.current = false;
    };
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
    };
    stage.addEventListener('mousedown', onDown, true);
    stage.addEventListener('contextmenu', onContext);
    return () => {
      stage.removeEventListener('mousedown', onDown, true);
      stage.removeEventListener('contextmenu', onContext);
    };
  }, [refs]);

  // The drawing menu closes on any click, its own items included, and when the window blurs.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const t = setTimeout(() => {
      document.addEventListener('click', close);
      document.addEventListener('mousedown', onOutside);
    }, 0);
    function onOutside(e: MouseEvent) {
      const el = e.target as HTMLElement | null;
      if (!el?.closest?.('.dt-menu')) setMenu(null);
    }
    window.addEventListener('blur', close);
    return () => {
      clearTimeout(t);
      document.removeEventListener('click', close);
      document.removeEventListener('mousedown', onOutside);
      window.removeEventListener('blur', close);
    };
  }, [menu]);

  // The tool column's open group closes on a press outside it.
  useEffect(() => {
    if (!openGroup) return;
    const onDown = (e: MouseEvent) => {
      const el = e.target as HTMLElement | null;
      if (!el?.closest?.('.dt-col')) setOpenGroup(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [openGroup]);

  // Alt shortcuts: only in a single chart or the focused cell, never while typing.
  useEffect(() => {
    if (!options.shortcuts) return;
    const onKey = (e: KeyboardEvent) => {
      if (isTyping(e.target) || !viewShown(refs)) return;
      const tool = shortcutTool(e);
      if (!tool) return;
      e.preventDefault();
      start(tool);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [refs, options.shortcuts, start]);

  const tookRightClick = useCallback(() => menuTookClick.current, []);
  return { openGroup, setOpenGroup, active, start, cursor, clearAll, menu, toggleLock, remove, tookRightClick, drew };
}
