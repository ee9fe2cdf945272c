// Registers the program's overlay types with the chart library, once per page: each type's
// number of points and its figure rule (figures.ts). None shows the library's axis marks;
// only the position and price-range tools show point handles.
import { getSupportedOverlays, registerOverlay, type OverlayFigure, type OverlayTemplate } from 'klinecharts';
import * as F from './figures';

interface TypeDef {
  name: string;
  /** Points placed by clicks or given by the program. */
  points: number;
  rule: F.FigureRule<never>;
  handles?: boolean;
}

const TYPES: readonly TypeDef[] = [
  { name: 'measureTool', points: 2, rule: F.measureTool },
  { name: 'positionBox', points: 2, rule: F.positionBox, handles: true },
  { name: 'priceRange', points: 2, rule: F.priceRange, handles: true },
  { name: 'arrowLine', points: 2, rule: F.arrowLine },
  { name: 'fibRetracement', points: 2, rule: F.fibRetracement },
  { name: 'fibExtension', points: 3, rule: F.fibExtension },
  { name: 'pitchfork', points: 3, rule: F.pitchfork },
  { name: 'lodeMark', points: 1, rule: F.lodeMark },
  { name: 'lodeBox', points: 2, rule: F.lodeBox },
  { name: 'lodeLabel', points: 1, rule: F.lodeLabel },
  { name: 'lodeTable', points: 1, rule: F.lodeTable },
  { name: 'volumeProfile', points: 2, rule: F.volumeProfile },
  { name: 'flowMark', points: 1, rule: F.flowMark },
  { name: 'lodeEvent', points: 1, rule: F.lodeEvent },
  { name: 'lodeForecast', points: 2, rule: F.lodeForecast },
  { name: 'alertLine', points: 1, rule: F.alertLine },
  { name: 'rect', points: 2, rule: F.rect },
  { name: 'circle', points: 2, rule: F.circle },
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
    createPointFigures: ({ overlay, coordinates, bounding, yAxis }): OverlayFigure[] => {
      try {
        const rule = def.rule as F.FigureRule<unknown>;
        return rule({
          coords: coordinates,
          points: overlay.points,
          width: bounding.width,
          height: bounding.height,
          extend: (overlay.extendData ?? {}) as unknown,
          yOf: yAxis ? (v: number) => yAxis.convertToPixel(v) : undefined,
        });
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
    registered = true;
  } catch {
    // Without the library's registry (a stand-in chart) the types stay unknown and the
    // tools that need them do nothing.
  }
}

export const isOverlayType = (name: string): boolean => getSupportedOverlays().includes(name);
