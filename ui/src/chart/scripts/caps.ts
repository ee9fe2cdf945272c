// Bounds on what one run may hand to the chart. A result past them is refused whole, so a
// hostile or runaway script cannot flood the interface thread with drawing work.
import type { ScriptResult } from './types';

export const OUTPUT_TOO_LARGE = 'Script output too large';
export const MAX_RECORDS = 64;
export const MAX_INPUTS = 200;
export const MAX_TABLE_ROWS = 50;
export const MAX_TEXT = 200;
/**
 * What one run may draw in total, in chart objects: a shape mark, level, box or label is
 * one, a table one plus ten per row (its texts are measured and drawn on every frame, where
 * a mark off screen costs next to nothing). The bound keeps every frame of the chart, and
 * the drawing of a result, to a few milliseconds of interface-thread work.
 */
export const MAX_DRAWN = 2000;
export const TABLE_ROW_WEIGHT = 10;

/** Chart objects a result asks for, counted as MAX_DRAWN counts them. */
export function drawnCount(plots: ScriptResult['plots']): number {
  let n = 0;
  for (const p of plots) {
    if (p.kind === 'shape') n += p.marks.length;
    else if (p.kind === 'table') n += 1 + TABLE_ROW_WEIGHT * p.rows.length;
    else if (p.kind === 'label' || p.kind === 'box' || p.kind === 'hline') n += 1;
  }
  return n;
}

const long = (t: string): boolean => t.length > MAX_TEXT;

/** Series cut to `nbars`; the error result when any other bound is passed. */
export function capResult(r: ScriptResult, nbars: number): ScriptResult {
  const refused = (): ScriptResult => ({ plots: [], error: OUTPUT_TOO_LARGE, separate: false, inputs: [] });
  if (r.plots.length > MAX_RECORDS || r.inputs.length > MAX_INPUTS) return refused();
  if ((r.name?.length ?? 0) > MAX_TEXT) return refused();
  if (drawnCount(r.plots) > MAX_DRAWN) return refused();
  for (const i of r.inputs) {
    if (long(i.name) || (typeof i.value === 'string' && long(i.value))) return refused();
    if (typeof i.default === 'string' && long(i.default)) return refused();
    if ((i.options?.length ?? 0) > MAX_INPUTS || i.options?.some(long) || (i.group && long(i.group))) return refused();
  }
  const plots = [];
  for (const p of r.plots) {
    if (long(p.color)) return refused();
    switch (p.kind) {
      case 'line':
      case 'hist':
        plots.push(p.data.length > nbars ? { ...p, data: p.data.slice(0, nbars) } : p);
        break;
      case 'shape':
        if (p.marks.length > nbars || p.marks.some((m) => long(m.text))) return refused();
        plots.push(p);
        break;
      case 'label':
        if (long(p.text)) return refused();
        plots.push(p);
        break;
      case 'table':
        if (p.rows.length > MAX_TABLE_ROWS || p.rows.some((row) => row.some(long))) return refused();
        plots.push(p);
        break;
      default:
        plots.push(p);
    }
  }
  return { ...r, plots };
}

/** What a chart draws of all its scripts together, in the same count: MAX_DRAWN keeps one chart's frames quick. */
export const MAX_CHART_DRAWN = MAX_DRAWN;
export const LEFT_OUT = `Left out: this chart's scripts draw more than ${MAX_CHART_DRAWN} marks together`;

/**
 * Which scripts of a chart draw, in list order: each while the marks of those before it
 * that draw, with its own, stay within the chart's bound. A count not known yet (the run
 * has not answered) counts nothing for now, so a result can be drawn as it arrives; when
 * the last is known the answer is that of the list order.
 */
export function allotMarks(counts: ReadonlyArray<number | undefined>, cap = MAX_CHART_DRAWN): boolean[] {
  let used = 0;
  return counts.map((n) => {
    const c = n ?? 0;
    if (used + c > cap) return false;
    used += c;
    return true;
  });
}
