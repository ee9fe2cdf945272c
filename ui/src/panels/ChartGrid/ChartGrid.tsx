// The chart workspace: one to eight chart views in a grid of cells, with link groups, swap
// drags on each cell's grip, and dividers that resize the column and row tracks. The shell
// holds the grid's state; this draws it and reports every operation as a new state.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import ChartView, { type ChartEvent } from '../../chart/ChartView';
import { readTimeframe } from '../../chart/timeframes';
import { startDrag, type DragHandle } from '../../kit/drag';
import type { BookSnapshot, Instrument } from '../../market/instruments';
import { chartData } from '../../market/marketData';
import {
  GROUP_COLORS,
  arrangement,
  boundaries,
  commitSlots,
  cycleGroup,
  focusCell,
  previewSlots,
  resizeTracks,
  setCellSymbol,
  setCellTimeframe,
  setSymbol,
  targetSlot,
  template,
  trackSizes,
  type GridState,
  type Group,
  type Rect,
} from './grid';
import './grid.css';

export interface ChartGridProps {
  grid: GridState;
  /** Applies an operation to the shell's grid state. */
  update: (op: (s: GridState) => GridState) => void;
  events: readonly ChartEvent[];
  qty: number;
  forecastOn: boolean;
  setForecastOn: (on: boolean) => void;
  dataEpoch: number;
  /** Symbols in the watch list (the cells' stars). */
  watched: ReadonlySet<string>;
  toggleWatch: (instrument: Instrument) => void;
  /** The focused chart's order book, fetched whenever it reports a price. */
  onBook: (book: BookSnapshot) => void;
}

const SLIDE = 'transform 220ms cubic-bezier(0.2, 0.7, 0.3, 1)';

// Track sizes live in memory only: a reload or a layout load starts from equal tracks.
const remembered: { cols?: number[]; rows?: number[] } = {};

export default function ChartGrid(p: ChartGridProps) {
  const { grid, update } = p;
  const arr = arrangement(grid.layout);
  const n = grid.cells.length;
  const shared = n > 1;
  const [toolbarHost, setToolbarHost] = useState<HTMLDivElement | null>(null);
  const [drawHost, setDrawHost] = useState<HTMLDivElement | null>(null);
  const gridRef = useRef<HTMLDivElement>(null);
  const drag = useRef<DragHandle | null>(null);
  useEffect(() => () => drag.current?.abandon(), []);

  // ---- swap drag ----
  const [dragIndex, setDragIndex] = useState<number | null>(null);
  const [preview, setPreview] = useState<number[] | null>(null);
  const before = useRef<Map<number, DOMRect> | null>(null);
  const slots = preview ?? grid.slots;
  const cellEls = () => Array.from(gridRef.current?.querySelectorAll<HTMLElement>(':scope > .grid-cell') ?? []);

  const slotKey = slots.join(',');
  useLayoutEffect(() => {
    const old = before.current;
    before.current = null;
    if (!old) return;
    cellEls().forEach((el, i) => {
      const was = old.get(i);
      if (!was) return;
      const now = el.getBoundingClientRect();
      const dx = was.left - now.left;
      const dy = was.top - now.top;
      if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5) return;
      el.style.transition = 'none';
      el.style.transform = `translate(${dx}px, ${dy}px)`;
      void el.getBoundingClientRect();
      el.style.transition = SLIDE;
      el.style.transform = '';
      const done = () => {
        el.style.transition = '';
        el.style.transform = '';
        el.removeEventListener('transitionend', done);
      };
      el.addEventListener('transitionend', done);
    });
  }, [slotKey]);

  const stateRef = useRef(grid);
  stateRef.current = grid;

  const onGripDown = useCallback(
    (index: number, e: ReactPointerEvent<HTMLElement>) => {
      if (e.button !== 0) return;
      const start = stateRef.current.slots;
      const els = cellEls();
      if (els.length !== start.length) return;
      const rects: Rect[] = [];
      els.forEach((el, i) => {
        const r = el.getBoundingClientRect();
        rects[start[i]] = { left: r.left, top: r.top, width: r.width, height: r.height };
      });
      let current = start;
      drag.current?.abandon();
      drag.current = startDrag(e.currentTarget, e.pointerId, {
        threshold: { x: e.clientX, y: e.clientY },
        cursor: 'grabbing',
        onActivate: () => setDragIndex(index),
        onMove: (ev) => {
          const next = previewSlots(start, index, targetSlot(rects, ev.clientX, ev.clientY));
          if (next.join() === current.join()) return;
          const rec = new Map<number, DOMRect>();
          cellEls().forEach((el, i) => rec.set(i, el.getBoundingClientRect()));
          before.current = rec;
          current = next;
          setPreview(next);
        },
        onEnd: (activated) => {
          drag.current = null;
          if (!activated) return;
          setDragIndex(null);
          setPreview(null);
          if (current.join() !== stateRef.current.slots.join()) update((s) => commitSlots(s, current));
        },
      });
    },
    [update],
  );

  // ---- track resize ----
  const [cols, setCols] = useState(() => trackSizes(remembered.cols, arr.cols));
  const [rows, setRows] = useState(() => trackSizes(remembered.rows, arr.rows));
  const colSizes = trackSizes(cols, arr.cols);
  const rowSizes = trackSizes(rows, arr.rows);

  const onDividerDown = (axis: 'col' | 'row', t: number) => (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const el = gridRef.current;
    if (!el) return;
    const sizes = axis === 'col' ? colSizes : rowSizes;
    const box = el.getBoundingClientRect();
    const extent = axis === 'col' ? box.width : box.height;
    const from = axis === 'col' ? e.clientX : e.clientY;
    let next = sizes;
    drag.current?.abandon();
    drag.current = startDrag(e.currentTarget, e.pointerId, {
      cursor: axis === 'col' ? 'col-resize' : 'row-resize',
      onMove: (ev) => {
        next = resizeTracks(sizes, t, (axis === 'col' ? ev.clientX : ev.clientY) - from, extent);
        // Straight to the element on every move; the state follows once, at release.
        if (axis === 'col') el.style.gridTemplateColumns = template(next);
        else el.style.gridTemplateRows = template(next);
      },
      onEnd: () => {
        drag.current = null;
        if (axis === 'col') {
          remembered.cols = next;
          setCols(next);
        } else {
          remembered.rows = next;
          setRows(next);
        }
      },
    });
  };

  // ---- cell operations, stable for the memoised cells ----
  const onFocus = useCallback((i: number) => update((s) => focusCell(s, i)), [update]);
  const onCycle = useCallback((i: number) => update((s) => cycleGroup(s, i)), [update]);
  const onSetCell = useCallback((i: number, inst: Instrument) => update((s) => setCellSymbol(s, i, inst)), [update]);
  const onSetFocused = useCallback((inst: Instrument) => update((s) => setSymbol(s, inst)), [update]);
  const onCellTf = useCallback(
    (i: number, m: number) => update((s) => setCellTimeframe(s, i, m, readTimeframe())),
    [update],
  );
  const live = useRef(p);
  live.current = p;
  const toggleWatch = useCallback((inst: Instrument) => live.current.toggleWatch(inst), []);
  const onBook = useCallback((b: BookSnapshot) => live.current.onBook(b), []);

  const showGroups = shared;
  return (
    <div className="chart-grid-wrap" data-workspace="chart">
      {shared && <div className="chart-toolbar-shared" ref={setToolbarHost} />}
      <div className="chart-grid-row">
        {shared && <div className="chart-draw-shared" ref={setDrawHost} />}
        <div
          ref={gridRef}
          className={dragIndex !== null ? 'chart-grid cell-dragging' : 'chart-grid'}
          data-layout={arr.id}
          style={{ gridTemplateColumns: template(colSizes), gridTemplateRows: template(rowSizes) }}
        >
          {grid.cells.map((inst, i) => (
            <GridCell
              key={i}
              index={i}
              instrument={inst}
              focused={i === grid.focused}
              shared={shared}
              group={grid.groups[i] ?? null}
              showGroups={showGroups}
              slot={slots[i] ?? i}
              dragging={dragIndex === i}
              hasGrip={shared}
              events={p.events}
              qty={p.qty}
              forecastOn={p.forecastOn}
              setForecastOn={p.setForecastOn}
              watched={p.watched.has(inst.symbol)}
              dataEpoch={p.dataEpoch}
              tf={grid.tfs?.[i]}
              toolbarHost={i === grid.focused ? toolbarHost : null}
              drawHost={i === grid.focused ? drawHost : null}
              onFocus={onFocus}
              onCycle={onCycle}
              onSetCell={onSetCell}
              onSetFocused={onSetFocused}
              onCellTf={onCellTf}
              onGripDown={onGripDown}
              toggleWatch={toggleWatch}
              onBook={onBook}
            />
          ))}
          {shared &&
            boundaries(colSizes).map((pct, t) => (
              <div
                key={`c${t}`}
                className="grid-divider grid-divider-col"
                style={{ left: `calc(${pct}% - 4px)` }}
                onPointerDown={onDividerDown('col', t)}
              />
            ))}
          {shared &&
            boundaries(rowSizes).map((pct, t) => (
              <div
                key={`r${t}`}
                className="grid-divider grid-divider-row"
                style={{ top: `calc(${pct}% - 4px)` }}
                onPointerDown={onDividerDown('row', t)}
              />
            ))}
        </div>
      </div>
    </div>
  );
}

interface CellProps {
  index: number;
  instrument: Instrument;
  focused: boolean;
  shared: boolean;
  group: Group;
  showGroups: boolean;
  slot: number;
  dragging: boolean;
  hasGrip: boolean;
  events: readonly ChartEvent[];
  qty: number;
  forecastOn: boolean;
  setForecastOn: (on: boolean) => void;
  watched: boolean;
  dataEpoch: number;
  /** The cell's own timeframe (minutes). */
  tf: number | undefined;
  toolbarHost: HTMLElement | null;
  drawHost: HTMLElement | null;
  onFocus: (i: number) => void;
  onCellTf: (i: number, m: number) => void;
  onCycle: (i: number) => void;
  onSetCell: (i: number, inst: Instrument) => void;
  onSetFocused: (inst: Instrument) => void;
  onGripDown: (i: number, e: ReactPointerEvent<HTMLElement>) => void;
  toggleWatch: (inst: Instrument) => void;
  onBook: (b: BookSnapshot) => void;
}

/** The inputs a cell redraws for; callbacks are stable and hosts only matter to the focused cell. */
const CELL_INPUTS: ReadonlyArray<keyof CellProps> = [
  'instrument',
  'focused',
  'events',
  'qty',
  'forecastOn',
  'group',
  'showGroups',
  'shared',
  'watched',
  'dataEpoch',
  'tf',
  'slot',
  'dragging',
  'hasGrip',
  'toolbarHost',
  'drawHost',
];

export function sameCellInputs(a: CellProps, b: CellProps): boolean {
  return CELL_INPUTS.every((k) => Object.is(a[k], b[k]));
}

const GridCell = memo(function GridCell(c: CellProps) {
  // One loader per cell, made anew when its instrument or the data epoch changes; the view
  // disposes the one it replaces.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const data = useMemo(() => chartData(c.instrument), [c.instrument.dbSymbol, c.dataEpoch]);
  const dataRef = useRef(data);
  dataRef.current = data;
  const { focused, onBook } = c;
  const onPrice = useCallback(() => {
    dataRef.current
      .loadBook()
      .then(onBook)
      .catch(() => {});
  }, [onBook]);
  // A cell that takes the focus hands over its book at once when its chart has a price: the
  // ladder and the box would otherwise wait for its next trade, for good in a quiet market.
  useEffect(() => {
    if (focused && dataRef.current.lastPrice() !== undefined) onPrice();
  }, [focused, onPrice]);
  const { index, onCellTf } = c;
  const cellTimeframe = useMemo(
    () => ({ tf: c.tf, onTimeframe: (m: number) => onCellTf(index, m) }),
    [c.tf, index, onCellTf],
  );
  const color = c.group !== null ? GROUP_COLORS[c.group] : undefined;
  const cls = `grid-cell${focused ? ' focused' : ''}${c.dragging ? ' dragging' : ''}`;
  return (
    <div className={cls} style={{ order: c.slot }} data-cell={c.index} onPointerDownCapture={() => c.onFocus(c.index)}>
      {c.hasGrip && (
        <div className="cell-tools">
          <button
            type="button"
            className="pane-grip cell-grip"
            title="Drag to swap this chart with another"
            aria-label="Drag to swap this chart with another"
            onPointerDown={(e) => c.onGripDown(c.index, e)}
          >
            ⋮⋮
          </button>
          {c.showGroups && (
            <button
              type="button"
              className={c.group !== null ? 'cell-group on' : 'cell-group'}
              title="Link group: linked charts share their symbol"
              aria-label={c.group !== null ? `Link group ${c.group + 1}` : 'Assign link group'}
              style={color ? { background: color, borderColor: color } : undefined}
              onClick={() => c.onCycle(c.index)}
            >
              {c.group !== null ? c.group + 1 : ''}
            </button>
          )}
        </div>
      )}
      <ChartView
        marketData={data}
        events={c.events}
        instrument={c.instrument}
        qty={c.qty}
        forecastOn={c.forecastOn}
        onForecastToggle={c.setForecastOn}
        onPrice={focused ? onPrice : undefined}
        onSetSymbol={c.shared ? (i) => c.onSetCell(c.index, i) : c.onSetFocused}
        watched={c.watched}
        onToggleWatch={() => c.toggleWatch(c.instrument)}
        shared={c.shared}
        focused={focused}
        dataEpoch={c.dataEpoch}
        toolbarHost={c.toolbarHost}
        drawHost={c.drawHost}
        cellTimeframe={cellTimeframe}
      />
    </div>
  );
}, sameCellInputs);
