// Registers the program's overlay types with the chart library, once per page: each type's
// number of points and its figure rule (toolFigures.ts, markFigures.ts). None shows the
// library's axis marks; only the position and price-range tools show point handles.
import { coveredAreas } from './covered';
import { getSupportedOverlays, registerOverlay, type OverlayFigure, type OverlayTemplate } from 'klinecharts';
import type { FigureRule } from './figures';
import * as M from './markFigures';
import * as T from './toolFigures';
import { withTextWidths } from './textWidth';
import { registerAxisTags } from './axisTags';

interface TypeDef {
  name: string;
  /** Points placed by clicks or given by the program. */
  points: number;
  rule: FigureRule<never>;
  handles?: boolean;
}

const TYPES: readonly TypeDef[] = [
  { name: 'measureTool', points: 2, rule: T.measureTool },
  { name: 'positionBox', points: 2, rule: T.positionBox, handles: true },
  { name: 'priceRange', points: 2, rule: T.priceRange, handles: true },
  { name: 'arrowLine', points: 2, rule: T.arrowLine },
  { name: 'fibRetracement', points: 2, rule: T.fibRetracement },
  { name: 'fibExtension', points: 3, rule: T.fibExtension },
  { name: 'pitchfork', points: 3, rule: T.pitchfork },
  { name: 'lodeMark', points: 1, rule: M.lodeMark },
  { name: 'lodeBox', points: 2, rule: M.lodeBox },
  { name: 'lodeLabel', points: 1, rule: M.lodeLabel },
  { name: 'lodeTable', points: 1, rule: M.lodeTable },
  { name: 'volumeProfile', points: 2, rule: M.volumeProfile },
  { name: 'flowMark', points: 1, rule: M.flowMark },
  { name: 'lodeEvent', points: 1, rule: M.lodeEvent },
  { name: 'lodeForecast', points: 2, rule: M.lodeForecast },
  { name: 'alertLine', points: 1, rule: M.alertLine },
  { name: 'rect', points: 2, rule: T.rect },
  { name: 'circle', points: 2, rule: T.circle },
];

export const PROGRAM_OVERLAYS: readonly string[] = TYPES.map((t) => t.name);

function template(def: TypeDef): OverlayTemplate {
  return {
    name: def.name,
    // The library counts one step past the last point.
    totalStep: def.points + 1,
    needDefaultPointFigure: def.handles === true,
    needDefaultXAxisFigure: false,
    needDefaultYAxisFigure: false,
    createPointFigures: ({ chart, overlay, coordinates, bounding, yAxis }): OverlayFigure[] => {
      try {
        const rule = def.rule as FigureRule<unknown>;
        return withTextWidths(
          rule({
            coords: coordinates,
            points: overlay.points,
            width: bounding.width,
            height: bounding.height,
            extend: (overlay.extendData ?? {}) as unknown,
            yOf: yAxis ? (v: number) => yAxis.convertToPixel(v) : undefined,
            covered: () => coveredAreas(chart),
          }),
        );
      } catch {
        return [];
      }
    },
  };
}

let registered = false;

/** Registers every type once; later calls do nothing. */
export function registerProgramOverlays(): void {
  if (registered) return;
  try {
    for (const def of TYPES) registerOverlay(template(def));
    registerAxisTags(PROGRAM_OVERLAYS);
    registered = true;
  } catch {
    // Without the library's registry (a stand-in chart) the types stay unknown and the
    // tools that need them do nothing.
  }
}

export const isOverlayType = (name: string): boolean => getSupportedOverlays().includes(name);
