// The War Room map's model: stored layer toggles, aircraft features moved on by dead
// reckoning, weather alerts and natural events as map features, radar frames, the map
// layers with their paint, and popups built as DOM nodes whose outside texts are text
// content only (never markup).
import type { Flight } from './types';

export const LAYERS_KEY = 'lodestone.warroom.layers';

export interface Layers {
  airline: boolean;
  bizjet: boolean;
  other: boolean;
  weather: boolean;
  radar: boolean;
  events: boolean;
}
export type LayerName = keyof Layers;

export const DEFAULT_LAYERS: Readonly<Layers> = Object.freeze({
  airline: true,
  bizjet: true,
  other: false,
  weather: true,
  radar: false,
  events: true,
});

/** Stored toggles laid over the defaults; an unreadable value gives the defaults. */
export function readLayers(text: string | null): Layers {
  const out: Layers = { ...DEFAULT_LAYERS };
  if (!text) return out;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return out;
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
  for (const k of Object.keys(DEFAULT_LAYERS) as LayerName[]) {
    const v = (stored as Record<string, unknown>)[k];
    if (typeof v === 'boolean') out[k] = v;
  }
  return out;
}

export const TOGGLES: ReadonlyArray<[LayerName, string]> = [
  ['airline', 'Airlines'],
  ['bizjet', 'Private jets'],
  ['other', 'Other'],
  ['weather', 'Weather'],
  ['radar', 'Radar'],
  ['events', 'Events'],
];

// ---- aircraft ---------------------------------------------------------------------------

const PLANE_CLASSES = ['other', 'airline', 'bizjet'] as const;
type PlaneClass = (typeof PLANE_CLASSES)[number];

/** Position t seconds after the data was taken: [longitude, latitude]. */
export function reckon(f: Flight, t: number): [number, number] {
  const v = f.velocity;
  if (f.on_ground || !v || !(t > 0)) return [f.lon, f.lat];
  const d = v * t;
  const h = (f.heading * Math.PI) / 180;
  const lat = f.lat + (d * Math.cos(h)) / 111320;
  const lon = f.lon + (d * Math.sin(h)) / (111320 * Math.cos((f.lat * Math.PI) / 180));
  return [lon, lat];
}

export interface PointFeature {
  type: 'Feature';
  geometry: { type: 'Point'; coordinates: [number, number] };
  properties: Record<string, unknown>;
}
export interface Collection {
  type: 'FeatureCollection';
  features: Array<PointFeature | Record<string, unknown>>;
}

export const EMPTY_COLLECTION: Collection = Object.freeze({ type: 'FeatureCollection', features: [] }) as Collection;

export function planesCollection(flights: readonly Flight[], layers: Layers, t: number): Collection {
  const features: PointFeature[] = [];
  for (const f of flights) {
    const cat = f.category || 'airline';
    if (!(PLANE_CLASSES as readonly string[]).includes(cat) || !layers[cat as PlaneClass]) continue;
    features.push({
      type: 'Feature',
      geometry: { type: 'Point', coordinates: reckon(f, t) },
      properties: {
        callsign: f.callsign || f.icao24,
        cat,
        alt: Math.round(f.altitude),
        spd: Math.round(f.velocity),
        hdg: Math.round(f.heading),
      },
    });
  }
  return { type: 'FeatureCollection', features };
}

/** The cheap test: same length, same first aircraft and same last aircraft. */
export function sameAnswer(current: readonly Flight[], next: readonly Flight[]): boolean {
  if (current.length === 0 || current.length !== next.length) return false;
  const [a, b] = [current[0], next[0]];
  const [y, z] = [current[current.length - 1], next[next.length - 1]];
  return a.icao24 === b.icao24 && a.lat === b.lat && a.lon === b.lon && y.icao24 === z.icao24 && y.lat === z.lat;
}

// ---- weather alerts and natural events ----------------------------------------------------

/** The weather category of an alert's event name. */
export function wxcat(event: unknown): string {
  const e = typeof event === 'string' ? event.toLowerCase() : '';
  const has = (...words: string[]) => words.some((w) => e.includes(w));
  if (has('flood')) return 'flood';
  if (has('fire', 'red flag')) return 'fire';
  if (has('tornado', 'thunderstorm', 'hurricane', 'tropical')) return 'storm';
  if (has('winter', 'snow', 'ice', 'blizzard', 'freeze')) return 'winter';
  if (has('wind', 'gale', 'marine', 'rip current', 'beach', 'surf', 'heat')) return 'wind';
  return 'other';
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);

/** The alerts that have a geometry, each with its `wxcat`; null for a reply that is no collection. */
export function weatherCollection(reply: unknown): Collection | null {
  if (!isObj(reply) || !Array.isArray(reply.features)) return null;
  const features: Obj[] = [];
  for (const f of reply.features) {
    if (!isObj(f) || !f.geometry) continue;
    const props = isObj(f.properties) ? f.properties : {};
    features.push({ ...f, properties: { ...props, wxcat: wxcat(props.event) } });
  }
  return { type: 'FeatureCollection', features };
}

function position(geometry: Obj): [number, number] | null {
  let c: unknown = geometry.coordinates;
  if (geometry.type !== 'Point') {
    // The first point of the first ring.
    c = Array.isArray(c) && Array.isArray(c[0]) ? c[0][0] : undefined;
  }
  if (!Array.isArray(c) || c.length < 2 || typeof c[0] !== 'number' || typeof c[1] !== 'number') return null;
  return [c[0], c[1]];
}

export function naturalEventCollection(reply: unknown): Collection | null {
  if (!isObj(reply) || !Array.isArray(reply.events)) return null;
  const features: PointFeature[] = [];
  for (const ev of reply.events) {
    if (!isObj(ev) || !Array.isArray(ev.geometry) || ev.geometry.length === 0) continue;
    const last = ev.geometry[ev.geometry.length - 1];
    if (!isObj(last)) continue;
    const at = position(last);
    if (!at) continue;
    const cat = Array.isArray(ev.categories) && isObj(ev.categories[0]) ? ev.categories[0] : {};
    features.push({
      type: 'Feature',
      geometry: { type: 'Point', coordinates: at },
      properties: {
        title: typeof ev.title === 'string' ? ev.title : '',
        evcat: typeof cat.id === 'string' ? cat.id : 'other',
        catName: typeof cat.title === 'string' ? cat.title : 'Event',
        date: typeof last.date === 'string' ? last.date : '',
      },
    });
  }
  return { type: 'FeatureCollection', features };
}

// ---- radar ------------------------------------------------------------------------------

export const RADAR_FRAMES = 6;

export interface RadarPlan {
  /** Tile URL templates of the kept frames, oldest first. */
  tiles: string[];
  /** The frame shown when the user prefers reduced motion: the last past frame. */
  still: number;
}

export function radarPlan(index: unknown): RadarPlan | null {
  if (!isObj(index) || typeof index.host !== 'string' || !isObj(index.radar)) return null;
  const list = (v: unknown) =>
    Array.isArray(v) ? v.filter((f): f is Obj => isObj(f) && typeof f.path === 'string') : [];
  const past = list(index.radar.past);
  const all = [...past, ...list(index.radar.nowcast)];
  const start = Math.max(0, all.length - RADAR_FRAMES);
  const kept = all.slice(start);
  if (kept.length === 0) return null;
  const lastPast = past.length ? past.length - 1 - start : -1;
  return {
    tiles: kept.map((f) => `${index.host}${f.path}/512/{z}/{x}/{y}/4/1_1.png`),
    still: lastPast >= 0 ? lastPast : kept.length - 1,
  };
}

// ---- layers -------------------------------------------------------------------------------

const TEXT_PAINT = { 'text-color': '#e6edf6', 'text-halo-color': '#0b0d12', 'text-halo-width': 1.4 };
const byZoom = (a: number, b: number, c: number, stops = [1, 4, 8]) => [
  'interpolate',
  ['linear'],
  ['zoom'],
  stops[0],
  a,
  stops[1],
  b,
  stops[2],
  c,
];

const WX_COLORS = [
  'match',
  ['get', 'wxcat'],
  'flood',
  '#29b6f6',
  'fire',
  '#ff7043',
  'storm',
  '#ef5350',
  'winter',
  '#4dd0e1',
  'wind',
  '#ffd54f',
  '#90a4ae',
];

const PLANE_STYLE: Record<
  PlaneClass,
  { radius: [number, number, number]; color: string; opacity: number; stroke: number }
> = {
  other: { radius: [1.6, 2.6, 4], color: '#6b8aa5', opacity: 0.75, stroke: 0.3 },
  airline: { radius: [2.2, 3.4, 5], color: '#f0b429', opacity: 0.85, stroke: 0.4 },
  bizjet: { radius: [2.4, 3.6, 5.5], color: '#22d3ee', opacity: 0.9, stroke: 0.4 },
};

export interface LayerSpec {
  id: string;
  type: string;
  source: string;
  minzoom?: number;
  filter?: unknown[];
  layout?: Record<string, unknown>;
  paint?: Record<string, unknown>;
}

/** The map's own layers, bottom to top (radar layers go below weather-fill). */
export function layerSpecs(): LayerSpec[] {
  return [
    { id: 'weather-fill', type: 'fill', source: 'weather', paint: { 'fill-color': WX_COLORS, 'fill-opacity': 0.18 } },
    {
      id: 'weather-line',
      type: 'line',
      source: 'weather',
      paint: { 'line-color': WX_COLORS, 'line-width': 1.1, 'line-opacity': 0.9 },
    },
    {
      id: 'weather-label',
      type: 'symbol',
      source: 'weather',
      minzoom: 4,
      layout: {
        'text-field': ['get', 'event'],
        'text-size': 11,
        'text-anchor': 'center',
        'text-allow-overlap': false,
        'text-padding': 6,
      },
      paint: { ...TEXT_PAINT },
    },
    {
      id: 'events-dot',
      type: 'circle',
      source: 'events',
      paint: {
        'circle-color': [
          'match',
          ['get', 'evcat'],
          'wildfires',
          '#ff7043',
          'volcanoes',
          '#ef5350',
          'severeStorms',
          '#ab47bc',
          'floods',
          '#29b6f6',
          'seaLakeIce',
          '#4dd0e1',
          'drought',
          '#ffb300',
          'dustHaze',
          '#bcaaa4',
          'earthquakes',
          '#8d6e63',
          '#90a4ae',
        ],
        'circle-radius': byZoom(3, 5, 8),
        'circle-opacity': 0.85,
        'circle-stroke-color': '#0c0e13',
        'circle-stroke-width': 0.8,
      },
    },
    {
      id: 'events-label',
      type: 'symbol',
      source: 'events',
      minzoom: 3,
      layout: {
        'text-field': ['get', 'catName'],
        'text-size': 10,
        'text-offset': [0, 1.1],
        'text-anchor': 'top',
        'text-allow-overlap': false,
        'text-padding': 6,
      },
      paint: { ...TEXT_PAINT },
    },
    ...PLANE_CLASSES.map((cls) => {
      const s = PLANE_STYLE[cls];
      return {
        id: `planes-${cls}`,
        type: 'circle',
        source: 'planes',
        filter: ['==', ['get', 'cat'], cls],
        paint: {
          'circle-radius': byZoom(...s.radius),
          'circle-color': s.color,
          'circle-opacity': s.opacity,
          'circle-stroke-color': '#0c0e13',
          'circle-stroke-width': s.stroke,
        },
      };
    }),
  ];
}

export const WEATHER_LAYERS = ['weather-fill', 'weather-line', 'weather-label'];
export const EVENT_LAYERS = ['events-dot', 'events-label'];

// ---- popups -------------------------------------------------------------------------------

const CLASS_LABELS: Record<string, string> = { airline: 'Airline', bizjet: 'Private jet', other: 'Aircraft' };

function el(tag: string, text?: string, style?: Partial<CSSStyleDeclaration>): HTMLElement {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (style) Object.assign(e.style, style);
  return e;
}

const str = (v: unknown) => (v === undefined || v === null ? '' : String(v));
const squash = (v: unknown) => str(v).replace(/\s+/g, ' ').trim();

export function aircraftPopup(p: Obj): HTMLElement {
  const root = el('div');
  root.append(
    el('b', str(p.callsign)),
    el('br'),
    document.createTextNode(
      `${CLASS_LABELS[str(p.cat)] ?? 'Aircraft'} · alt ${str(p.alt)} m · ${str(p.spd)} m/s · hdg ${str(p.hdg)}°`,
    ),
  );
  return root;
}

export function weatherPopup(p: Obj): HTMLElement {
  const root = el('div');
  root.append(el('b', str(p.event) || 'Weather alert'), el('br'));
  root.append(el('span', str(p.severity).toUpperCase(), { color: '#ffb74d' }));
  if (p.urgency) root.append(document.createTextNode(` · ${str(p.urgency)}`));
  if (p.headline) root.append(el('div', squash(p.headline)));
  if (p.areaDesc) root.append(el('div', Array.from(squash(p.areaDesc)).slice(0, 140).join(''), { color: '#9aa3af' }));
  return root;
}

export function naturalEventPopup(p: Obj): HTMLElement {
  const root = el('div');
  root.append(el('b', str(p.title) || 'Event'), el('br'));
  root.append(el('span', str(p.catName).toUpperCase(), { color: '#ffb74d' }));
  if (p.date) root.append(el('div', str(p.date).slice(0, 10), { color: '#9aa3af' }));
  return root;
}
