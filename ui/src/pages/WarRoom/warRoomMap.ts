// The War Room's map and everything that feeds it: the basemap, aircraft every 4 minutes
// moved on by dead reckoning between answers, weather alerts every 5 minutes, natural
// events every 15, the radar loop, popups and a plain background when the basemap fails.
// Answers that arrive after the view closed are dropped.
import * as maplibregl from 'maplibre-gl';
import type { ErrorEvent as MapErrorEvent, GeoJSONSource, MapLayerMouseEvent } from 'maplibre-gl';
import workerUrl from 'maplibre-gl/dist/maplibre-gl-worker.mjs?url';
import { insideShell } from '../../bridge/bridge';
import {
  BASEMAP_STYLE_URL,
  NATURAL_EVENTS_URL,
  RADAR_INDEX_URL,
  WEATHER_ALERTS_URL,
  WORLD_HOSTS,
} from '../../news/hosts';
import { fallbackReason } from '../../news/liveOrDemo';
import { loadFlights } from '../../news/loaders';
import type { Flight } from '../../news/types';
import {
  aircraftPopup,
  EMPTY_COLLECTION,
  EVENT_LAYERS,
  layerSpecs,
  naturalEventCollection,
  naturalEventPopup,
  planesCollection,
  radarPlan,
  sameAnswer,
  WEATHER_LAYERS,
  weatherCollection,
  weatherPopup,
  type Collection,
  type Layers,
} from '../../news/warroom';

export const AIRCRAFT_MS = 240_000;
export const WEATHER_MS = 300_000;
export const NATURAL_MS = 900_000;
export const RADAR_STEP_MS = 650;
const STEP_MS = 100;
const MOVING_ZOOM = 5;

export const NO_WEBGL = 'Map unavailable: WebGL could not start on this system.';
export const MAP_DOWN =
  'The map could not load (its service did not answer), so the aircraft are drawn on a plain background.';

/**
 * The stand-in style when the basemap cannot load: a plain dark background, so the aircraft,
 * weather and events still draw. Labels ask the basemap's glyph host and simply stay blank offline.
 */
export const PLAIN_STYLE = {
  version: 8 as const,
  glyphs: `${WORLD_HOSTS.basemap.base}/fonts/{fontstack}/{range}.pbf`,
  sources: {},
  layers: [{ id: 'plain', type: 'background' as const, paint: { 'background-color': '#0b0f17' } }],
};

export interface Hud {
  total: number;
  live: boolean;
  answered: boolean;
  error: string | null;
  weather: number | null;
  events: number | null;
}
export const INITIAL_HUD: Hud = { total: 0, live: false, answered: false, error: null, weather: null, events: null };

export interface WarRoomMap {
  /** The toggles changed: rebuild the aircraft and show or hide layers. */
  toggled(): void;
  stop(): void;
}

let workerSet = false;

type GeoData = Parameters<GeoJSONSource['setData']>[0];
const geo = (c: Collection) => c as unknown as GeoData;

async function fetchJson(url: string): Promise<unknown> {
  const r = await fetch(url, { referrerPolicy: 'no-referrer' });
  if (!r.ok) throw new Error(`${url} returned ${r.status}`);
  return r.json();
}

function errorMessage(e: unknown): string {
  const err = (e as { error?: unknown } | undefined)?.error ?? e;
  if (err instanceof Error && err.message) return err.message;
  if (err && typeof err === 'object' && 'message' in err && typeof err.message === 'string' && err.message)
    return err.message;
  const s = err === undefined || err === null ? '' : String(err);
  return s || 'unknown error';
}

/** Map failures already in the log, for the life of the window: each kind is written once. */
const loggedFailures = new Set<string>();
const LOGGED_FAILURES_CAP = 100;

/**
 * Writes a map failure to the log in one line, once: a failed tile or style names its address,
 * kept to the host, so a hundred tiles from an unreachable service, on every visit, are one line.
 */
export function logMapFailure(message: string): void {
  const line = message
    .replace(/(https?:\/\/[^/\s]+)\S*/g, '$1')
    .replace(/\s+/g, ' ')
    .trim();
  if (loggedFailures.has(line) || loggedFailures.size >= LOGGED_FAILURES_CAP) return;
  loggedFailures.add(line);
  // A warning, not an error: the page says it in plain words, and a stack says nothing here.
  console.warn(`warroom map error: ${line}`);
}

export function startWarRoomMap(
  container: HTMLElement,
  layers: () => Layers,
  hud: (patch: Partial<Hud>) => void,
): WarRoomMap {
  if (!workerSet) {
    maplibregl.setWorkerUrl(workerUrl);
    workerSet = true;
  }
  let map: maplibregl.Map;
  try {
    map = new maplibregl.Map({
      container,
      style: BASEMAP_STYLE_URL,
      center: [25, 25],
      zoom: 1.4,
      attributionControl: false,
    });
  } catch (e) {
    console.error('warroom: map init failed (WebGL unavailable?)', e);
    hud({ error: NO_WEBGL });
    return { toggled() {}, stop() {} };
  }
  if (!container.clientWidth || !container.clientHeight)
    console.error('warroom: map container is 0-sized at init — CSS regression (see the .warroom .wr-map rule)');

  let closed = false;
  let loaded = false;
  let firstError = true;
  let radarCycle: ReturnType<typeof setInterval> | undefined;
  let frame = 0;
  let lastStep = 0;
  let flights: Flight[] = [];
  let moment = performance.now();
  const radarIds: string[] = [];

  const source = (id: string) => (loaded ? (map.getSource(id) as GeoJSONSource | undefined) : undefined);
  const setData = (id: string, data: Collection) => source(id)?.setData(geo(data));
  const sinceMoment = () => (performance.now() - moment) / 1000;
  const drawPlanes = (t: number) => setData('planes', planesCollection(flights, layers(), t));

  const visible = (ids: readonly string[], on: boolean) => {
    for (const id of ids) if (map.getLayer(id)) map.setLayoutProperty(id, 'visibility', on ? 'visible' : 'none');
  };
  const applyToggles = () => {
    if (!loaded) return;
    const l = layers();
    visible(WEATHER_LAYERS, l.weather);
    visible(EVENT_LAYERS, l.events);
    visible(radarIds, l.radar);
  };

  const loadAircraft = async () => {
    const next = await loadFlights();
    if (closed) return;
    if (!sameAnswer(flights, next)) {
      flights = next;
      moment = performance.now();
      drawPlanes(0);
    }
    const live = insideShell() ? fallbackReason('load_flights') === undefined : next.length > 50;
    hud({ total: next.length, live, answered: true });
  };
  const loadWeather = async () => {
    try {
      const c = weatherCollection(await fetchJson(WEATHER_ALERTS_URL));
      if (closed || !c) return;
      setData('weather', c);
      hud({ weather: c.features.length });
    } catch {
      // Silent: the layer keeps what it had.
    }
  };
  const loadNatural = async () => {
    try {
      const c = naturalEventCollection(await fetchJson(NATURAL_EVENTS_URL));
      if (closed || !c) return;
      setData('events', c);
      hud({ events: c.features.length });
    } catch {
      // Silent: the layer keeps what it had.
    }
  };

  const showFrame = (i: number) => {
    radarIds.forEach((id, j) => {
      if (map.getLayer(id)) map.setPaintProperty(id, 'raster-opacity', j === i ? 0.55 : 0);
    });
  };
  const startRadar = async () => {
    let index: unknown;
    try {
      index = await fetchJson(RADAR_INDEX_URL);
    } catch {
      return;
    }
    if (closed || !map.getLayer('weather-fill')) return;
    const plan = radarPlan(index);
    if (!plan) return;
    plan.tiles.forEach((url, i) => {
      const id = `radar-${i}`;
      map.addSource(id, { type: 'raster', tiles: [url], tileSize: 512, maxzoom: 6 });
      map.addLayer(
        { id, type: 'raster', source: id, paint: { 'raster-opacity': 0, 'raster-fade-duration': 200 } },
        'weather-fill',
      );
      radarIds.push(id);
    });
    applyToggles();
    const still = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (still) {
      showFrame(plan.still);
      return;
    }
    let current = 0;
    showFrame(0);
    radarCycle = setInterval(() => {
      if (!layers().radar || document.hidden) return;
      const next = (current + 1) % radarIds.length;
      if (!map.isSourceLoaded(radarIds[next])) return;
      current = next;
      showFrame(current);
    }, RADAR_STEP_MS);
  };

  const animate = (now: number) => {
    if (closed) return;
    frame = requestAnimationFrame(animate);
    if (document.hidden || now - lastStep < STEP_MS || map.getZoom() < MOVING_ZOOM) return;
    lastStep = now;
    drawPlanes(sinceMoment());
  };

  const popupOn = (layer: string, build: (p: Record<string, unknown>) => HTMLElement, closeButton: boolean) => {
    map.on('click', layer, (e: MapLayerMouseEvent) => {
      const f = e.features?.[0];
      if (!f) return;
      new maplibregl.Popup({ closeButton })
        .setLngLat(e.lngLat)
        .setDOMContent(build(f.properties ?? {}))
        .addTo(map);
    });
  };
  const handOver = (layer: string) => {
    map.on('mouseenter', layer, () => (map.getCanvas().style.cursor = 'pointer'));
    map.on('mouseleave', layer, () => (map.getCanvas().style.cursor = ''));
  };

  map.on('load', () => {
    if (closed) return;
    loaded = true;
    if (firstError) hud({ error: null });
    // The planes start from whatever list a timer may already have brought.
    map.addSource('planes', {
      type: 'geojson',
      data: geo(planesCollection(flights, layers(), 0)),
    });
    map.addSource('weather', { type: 'geojson', data: geo(EMPTY_COLLECTION) });
    map.addSource('events', { type: 'geojson', data: geo(EMPTY_COLLECTION) });
    for (const spec of layerSpecs()) map.addLayer(spec as maplibregl.AddLayerObject);
    applyToggles();
    for (const cls of ['other', 'airline', 'bizjet']) {
      popupOn(`planes-${cls}`, aircraftPopup, false);
      handOver(`planes-${cls}`);
    }
    popupOn('weather-fill', weatherPopup, true);
    popupOn('events-dot', naturalEventPopup, true);
    handOver('events-dot');
    void startRadar();
    void loadWeather();
    void loadNatural();
    frame = requestAnimationFrame(animate);
  });
  map.on('error', (e: MapErrorEvent) => {
    // The service's own words are for the log; the page says it in plain words.
    logMapFailure(errorMessage(e));
    if (loaded || closed || !firstError) return;
    firstError = false;
    hud({ error: MAP_DOWN });
    // The aircraft do not wait for the basemap: they draw on a plain background.
    // Built afresh: the plain style shares nothing with the one that failed to load.
    map.setStyle(PLAIN_STYLE, { diff: false });
  });
  map.on('webglcontextlost', () => console.error('warroom: WebGL context lost'));

  // The heads-up box gives the feed's state at once, whether or not the map has loaded.
  void loadAircraft();
  const timers = [
    setInterval(() => void loadAircraft(), AIRCRAFT_MS),
    setInterval(() => void loadWeather(), WEATHER_MS),
    setInterval(() => void loadNatural(), NATURAL_MS),
  ];

  return {
    toggled() {
      if (!loaded) return;
      drawPlanes(map.getZoom() < MOVING_ZOOM ? 0 : sinceMoment());
      applyToggles();
    },
    stop() {
      closed = true;
      timers.forEach(clearInterval);
      clearInterval(radarCycle);
      cancelAnimationFrame(frame);
      map.remove();
    },
  };
}
