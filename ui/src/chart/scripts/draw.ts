// Turns one script result into chart drawings on its slot: a price-pane or own-pane
// indicator for the series (rows keyed by bar time, so displayed bars without a script bar
// read missing) and five locked overlay groups for marks, levels, boxes, labels and tables.
// A shape record is one overlay with a point per mark.
import { registerIndicator, type Chart, type KLineData } from 'klinecharts';
import { SLOT_COUNT } from '../indicators/entries';
import type { ScriptBar, ScriptPlot, ScriptResult } from './types';

export const customName = (slot: number): string => `lodeCustom${slot}`;
export const oscName = (slot: number): string => `lodeOsc${slot}`;
export const oscPane = (slot: number): string => `lodeOscPane${slot}`;
export const GROUPS = ['lodeMarks', 'lodeHlines', 'lodeBox', 'lodeLabel', 'lodeTable'] as const;
const CANDLE_PANE = 'candle_pane';
const LINE_KEYS = ['l0', 'l1', 'l2', 'l3', 'l4', 'l5'];
const HLINE_KEYS = ['h0', 'h1', 'h2'];

export type Row = Partial<Record<string, number>>;
interface Extra {
  /**
   * The row of a bar time (Unix seconds). A function: the library deep-copies extra data on
   * every create and override, and a copy of thousands of rows held the interface thread.
   */
  rowAt: (time: number) => Row | undefined;
  barColor: string;
}

let registered = false;
/** The 60 script indicator templates, registered once per page. */
export function registerScriptIndicators(): void {
  if (registered) return;
  registered = true;
  for (let n = 0; n < SLOT_COUNT; n++) {
    for (const own of [false, true]) {
      const keys = own ? [...LINE_KEYS, ...HLINE_KEYS] : LINE_KEYS;
      registerIndicator<Row, unknown, Extra>({
        name: own ? oscName(n) : customName(n),
        shortName: '',
        figures: [
          {
            key: 'b0',
            type: 'bar',
            styles: ({ indicator }) => ({ color: (indicator.extendData as Extra | undefined)?.barColor ?? '#42a5f5' }),
          },
          ...keys.map((key) => ({ key, type: 'line' })),
        ],
        calc: (data: KLineData[], indicator) => {
          const rowAt = indicator.extendData?.rowAt;
          return data.map((b) => rowAt?.(Math.floor(b.timestamp / 1000)) ?? {});
        },
      });
    }
  }
}

const finite = (v: number | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

/** One row per script bar, keyed by its time; non-finite values are left out. */
export function buildRows(
  bars: readonly ScriptBar[],
  lines: ReadonlyArray<{ data: ArrayLike<number> }>,
  column: { data: ArrayLike<number> } | undefined,
  levels: readonly number[],
): Map<number, Row> {
  const rows = new Map<number, Row>();
  const nl = Math.min(lines.length, LINE_KEYS.length);
  const nh = Math.min(levels.length, HLINE_KEYS.length);
  for (let i = 0; i < bars.length; i++) {
    const row: Row = {};
    for (let k = 0; k < nl; k++) {
      const v = lines[k].data[i];
      if (finite(v)) row[LINE_KEYS[k]] = v;
    }
    const c = column?.data[i];
    if (finite(c)) row.b0 = c;
    for (let k = 0; k < nh; k++) {
      const v = levels[k];
      if (finite(v)) row[HLINE_KEYS[k]] = v;
    }
    rows.set(bars[i].time, row);
  }
  return rows;
}

const attempt = (f: () => unknown) => {
  try {
    f();
  } catch {
    // the library refused; nothing else depends on it
  }
};

export function clearScriptSlot(chart: Chart, slot: number): void {
  attempt(() => chart.removeIndicator({ name: customName(slot) }));
  attempt(() => chart.removeIndicator({ name: oscName(slot) }));
  for (const g of GROUPS) attempt(() => chart.removeOverlay({ groupId: `${g}${slot}` }));
}

export interface DrawState {
  /** Script indicator names currently created on this chart. */
  created: Set<string>;
  /** While scripts reach past the newest bar: the right margin before they widened it, and theirs. */
  margin?: { before: number; set: number } | null;
}

/** How far past the newest bar a drawing may reach, in bars; positions further out are drawn there. */
export const MAX_AHEAD = 250;

/** A drawing's bar index as drawn: whole, not before the first bar, at most MAX_AHEAD past the newest. */
export const clampIndex = (index: number, nbars: number): number =>
  Math.min(Math.max(0, Math.trunc(index)), Math.max(0, nbars - 1) + MAX_AHEAD);

export interface Drawn {
  /** The colour of the first line, for the legend. */
  color?: string;
  /** Bars past the newest that boxes and labels reach (0 when none). */
  ahead: number;
}

/**
 * Draws `result` on `slot`. `reuse` (no structural change since the last batch) updates an
 * indicator in place. The right margin is the caller's (fitRightMargin, once per batch).
 */
export function drawResult(
  chart: Chart,
  state: DrawState,
  slot: number,
  entryName: string,
  result: ScriptResult,
  bars: readonly ScriptBar[],
  reuse: boolean,
  precision: number,
): Drawn {
  const lines = result.plots.filter((p): p is Extract<ScriptPlot, { kind: 'line' }> => p.kind === 'line').slice(0, 6);
  const hlines = result.plots.filter((p): p is Extract<ScriptPlot, { kind: 'hline' }> => p.kind === 'hline');
  const column = result.plots.find((p): p is Extract<ScriptPlot, { kind: 'hist' }> => p.kind === 'hist');
  const own = result.separate;
  const name = own ? oscName(slot) : customName(slot);
  const other = own ? customName(slot) : oscName(slot);
  const paneLevels = own ? hlines.slice(0, 3) : [];

  if (state.created.has(other)) {
    attempt(() => chart.removeIndicator({ name: other }));
    state.created.delete(other);
  }
  if (lines.length > 0 || column || paneLevels.length > 0) {
    const rows = buildRows(
      bars,
      lines,
      column,
      paneLevels.map((h) => h.value),
    );
    const rowAt = (time: number) => rows.get(time);
    const styles = {
      lines: [
        ...LINE_KEYS.map((_, k) => {
          const l = lines[k];
          return { color: l?.color ?? 'transparent', size: l?.width ?? 1, style: 'solid', dashedValue: [4, 4] };
        }),
        ...(own
          ? HLINE_KEYS.map((_, k) => ({
              color: paneLevels[k]?.color ?? 'transparent',
              size: 1,
              style: 'dashed',
              dashedValue: [4, 4],
            }))
          : []),
      ],
    };
    const spec = {
      name,
      shortName: entryName,
      precision,
      paneId: own ? oscPane(slot) : CANDLE_PANE,
      extendData: { rowAt, barColor: column?.color ?? '#42a5f5' } satisfies Extra,
      styles,
    };
    attempt(() => {
      if (reuse && state.created.has(name)) chart.overrideIndicator(spec as never);
      else {
        chart.removeIndicator({ name });
        chart.createIndicator(spec as never, true);
      }
      state.created.add(name);
    });
  } else if (state.created.has(name) || !reuse) {
    attempt(() => chart.removeIndicator({ name }));
    state.created.delete(name);
  }

  const ahead = drawOverlays(chart, slot, result, bars, own);
  return { color: lines[0]?.color, ahead };
}

/** Recreates the slot's overlay groups, each in one call; answers how far they reach past the newest bar. */
export function drawOverlays(
  chart: Chart,
  slot: number,
  result: ScriptResult,
  bars: readonly ScriptBar[],
  own: boolean,
): number {
  for (const g of GROUPS) attempt(() => chart.removeOverlay({ groupId: `${g}${slot}` }));
  const n = bars.length;
  if (n === 0) return 0;
  const point = (index: number, value: number) => {
    const i = clampIndex(index, n);
    return i < n ? { timestamp: bars[i].time * 1000, value } : { dataIndex: i, value };
  };
  // One call per group: the library sorts its overlays and repaints once per call.
  const groups = new Map<string, unknown[]>();
  const make = (group: string, overlay: Record<string, unknown>) => {
    const list = groups.get(group) ?? [];
    list.push({ groupId: `${group}${slot}`, lock: true, ...overlay });
    groups.set(group, list);
  };
  let ahead = 0;
  for (const p of result.plots) {
    switch (p.kind) {
      case 'shape': {
        // One overlay per record, a point per mark: the library's cost is per overlay.
        const points = [];
        for (const m of p.marks) {
          const b = bars[m.index];
          if (b) points.push({ timestamp: b.time * 1000, value: p.position === 'above' ? b.high : b.low });
        }
        const text = p.marks[0]?.text || '•';
        if (points.length > 0)
          make('lodeMarks', { name: 'lodeMark', points, extendData: { color: p.color, position: p.position, text } });
        break;
      }
      case 'hline':
        if (!own && Number.isFinite(p.value)) {
          make('lodeHlines', {
            name: 'priceLine',
            points: [{ timestamp: bars[n - 1].time * 1000, value: p.value }],
            styles: {
              line: { color: p.color },
              point: { radius: 0, color: 'transparent', borderColor: 'transparent' },
            },
          });
        }
        break;
      case 'box':
        if (Number.isFinite(p.top) && Number.isFinite(p.bottom) && Number.isFinite(p.from) && Number.isFinite(p.to)) {
          make('lodeBox', {
            name: 'lodeBox',
            points: [point(p.from, p.top), point(p.to, p.bottom)],
            extendData: { color: p.color, opacity: p.opacity },
          });
          ahead = Math.max(ahead, clampIndex(p.from, n) - (n - 1), clampIndex(p.to, n) - (n - 1));
        }
        break;
      case 'label':
        if (Number.isFinite(p.y) && Number.isFinite(p.index)) {
          make('lodeLabel', {
            name: 'lodeLabel',
            points: [point(p.index, p.y)],
            extendData: { text: p.text, color: p.color, position: p.position },
          });
          ahead = Math.max(ahead, clampIndex(p.index, n) - (n - 1));
        }
        break;
      case 'table':
        if (p.rows.length > 0) {
          make('lodeTable', {
            name: 'lodeTable',
            points: [{ timestamp: bars[n - 1].time * 1000, value: bars[n - 1].close }],
            extendData: { rows: p.rows, corner: p.corner, color: p.color },
          });
        }
        break;
      default:
        break;
    }
  }
  for (const list of groups.values()) attempt(() => chart.createOverlay(list as never));
  return n >= 2 ? ahead : 0;
}

/** Room right of the newest bar for drawings that reach past it. */
export function rightMarginFor(beyond: number, spacing: number): number {
  return beyond * spacing + 150;
}

/** The widest a script may make the right margin: half the chart, so bars always stay in view. */
export const marginLimit = (width: number): number => (width > 0 ? width / 2 : Infinity);

/**
 * Once per batch: widens the right margin for drawings that reach `ahead` bars past the
 * newest (never past half the chart), and gives the margin back when none does any more,
 * unless the user has moved it since.
 */
export function fitRightMargin(chart: Chart, state: DrawState, ahead: number): void {
  attempt(() => {
    const now = chart.getOffsetRightDistance();
    if (ahead <= 0) {
      const m = state.margin;
      state.margin = null;
      if (m && now === m.set) chart.setOffsetRightDistance(m.before);
      return;
    }
    const list = chart.getDataList();
    const last = list.length - 1;
    let spacing = 8;
    const px = chart.convertToPixel(
      [
        { dataIndex: last - 1, value: 0 },
        { dataIndex: last, value: 0 },
      ],
      { paneId: CANDLE_PANE },
    ) as Array<{ x?: number }>;
    const d = (px[1]?.x ?? NaN) - (px[0]?.x ?? NaN);
    if (Number.isFinite(d) && d > 0) spacing = d;
    const width = chart.getSize(CANDLE_PANE)?.width ?? 0;
    const want = Math.min(rightMarginFor(ahead, spacing), marginLimit(width));
    // A margin the user has moved since is where they want it: start from there.
    const m = state.margin && state.margin.set === now ? state.margin : null;
    const before = m ? m.before : now;
    const target = Math.max(before, want);
    if (now !== target) chart.setOffsetRightDistance(target);
    state.margin = { before, set: chart.getOffsetRightDistance() };
  });
}
