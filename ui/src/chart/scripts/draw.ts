// Turns one script result into chart drawings on its slot: a price-pane or own-pane
// indicator for the series (rows keyed by bar time, so displayed bars without a script bar
// read missing) and five locked overlay groups for marks, levels, boxes, labels and tables.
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
  /** By bar time (Unix seconds); a plain object, since the library copies extra data. */
  rows: Record<number, Row>;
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
          const rows = indicator.extendData?.rows;
          return data.map((b) => rows?.[Math.floor(b.timestamp / 1000)] ?? {});
        },
      });
    }
  }
}

const finite = (v: number | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

/** One row per script bar, keyed by its time; non-finite values are left out. */
export function buildRows(
  bars: readonly ScriptBar[],
  lines: ReadonlyArray<{ data: number[] }>,
  column: { data: number[] } | undefined,
  levels: readonly number[],
): Record<number, Row> {
  const rows: Record<number, Row> = {};
  bars.forEach((b, i) => {
    const row: Row = {};
    lines.forEach((l, k) => {
      const v = l.data[i];
      if (finite(v)) row[LINE_KEYS[k]] = v;
    });
    const c = column?.data[i];
    if (finite(c)) row.b0 = c;
    levels.forEach((v, k) => {
      if (finite(v)) row[HLINE_KEYS[k]] = v;
    });
    rows[b.time] = row;
  });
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
}

/**
 * Draws `result` on `slot`. `reuse` (no structural change since the last batch) updates an
 * indicator in place. Answers the colour of the first line, for the legend.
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
): string | undefined {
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
      extendData: { rows, barColor: column?.color ?? '#42a5f5' } satisfies Extra,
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

  drawOverlays(chart, slot, result, bars, own);
  return lines[0]?.color;
}

function drawOverlays(chart: Chart, slot: number, result: ScriptResult, bars: readonly ScriptBar[], own: boolean) {
  for (const g of GROUPS) attempt(() => chart.removeOverlay({ groupId: `${g}${slot}` }));
  const n = bars.length;
  const point = (index: number, value: number) => {
    const i = Math.max(0, Math.trunc(index));
    return i < n ? { timestamp: bars[i].time * 1000, value } : { dataIndex: i, value };
  };
  const make = (group: string, name: string, points: unknown[], extendData: unknown) =>
    attempt(() => chart.createOverlay({ name, groupId: `${group}${slot}`, lock: true, points, extendData } as never));
  let beyond = 0;
  for (const p of result.plots) {
    switch (p.kind) {
      case 'shape':
        for (const m of p.marks) {
          const b = bars[m.index];
          if (!b) continue;
          make(
            'lodeMarks',
            'lodeMark',
            [{ timestamp: b.time * 1000, value: p.position === 'above' ? b.high : b.low }],
            {
              color: p.color,
              position: p.position,
              text: m.text || '•',
            },
          );
        }
        break;
      case 'hline':
        if (!own && Number.isFinite(p.value)) {
          attempt(() =>
            chart.createOverlay({
              name: 'priceLine',
              groupId: `lodeHlines${slot}`,
              lock: true,
              points: [{ timestamp: bars[n - 1].time * 1000, value: p.value }],
              styles: {
                line: { color: p.color },
                point: { radius: 0, color: 'transparent', borderColor: 'transparent' },
              },
            } as never),
          );
        }
        break;
      case 'box':
        if (Number.isFinite(p.top) && Number.isFinite(p.bottom) && Number.isFinite(p.from) && Number.isFinite(p.to)) {
          make('lodeBox', 'lodeBox', [point(p.from, p.top), point(p.to, p.bottom)], {
            color: p.color,
            opacity: p.opacity,
          });
          beyond = Math.max(beyond, Math.trunc(p.from) - (n - 1), Math.trunc(p.to) - (n - 1));
        }
        break;
      case 'label':
        if (Number.isFinite(p.y) && Number.isFinite(p.index)) {
          make('lodeLabel', 'lodeLabel', [point(p.index, p.y)], { text: p.text, color: p.color, position: p.position });
          beyond = Math.max(beyond, Math.trunc(p.index) - (n - 1));
        }
        break;
      case 'table':
        if (p.rows.length > 0) {
          make('lodeTable', 'lodeTable', [{ timestamp: bars[n - 1].time * 1000, value: bars[n - 1].close }], {
            rows: p.rows,
            corner: p.corner,
            color: p.color,
          });
        }
        break;
      default:
        break;
    }
  }
  if (beyond > 0 && n >= 2) widenRightMargin(chart, beyond);
}

/** Room right of the newest bar for drawings that reach past it. */
export function rightMarginFor(beyond: number, spacing: number): number {
  return beyond * spacing + 150;
}

function widenRightMargin(chart: Chart, beyond: number): void {
  attempt(() => {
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
    const want = rightMarginFor(beyond, spacing);
    if (chart.getOffsetRightDistance() < want) chart.setOffsetRightDistance(want);
  });
}
