// Bounds on what one run may hand to the chart. A result past them is refused whole, so a
// hostile or runaway script cannot flood the interface thread with drawing work.
import type { ScriptResult } from './types';

export const OUTPUT_TOO_LARGE = 'Script output too large';
export const MAX_RECORDS = 64;
export const MAX_INPUTS = 200;
export const MAX_TABLE_ROWS = 50;
export const MAX_TEXT = 200;

const long = (t: string): boolean => t.length > MAX_TEXT;

/** Series cut to `nbars`; the error result when any other bound is passed. */
export function capResult(r: ScriptResult, nbars: number): ScriptResult {
  const refused = (): ScriptResult => ({ plots: [], error: OUTPUT_TOO_LARGE, separate: false, inputs: [] });
  if (r.plots.length > MAX_RECORDS || r.inputs.length > MAX_INPUTS) return refused();
  if ((r.name?.length ?? 0) > MAX_TEXT) return refused();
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
