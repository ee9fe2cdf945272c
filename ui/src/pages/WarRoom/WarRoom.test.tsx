import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installTestShim, removeTestShim } from '../../bridge/testShim';
import { resetFallbacks } from '../../news/liveOrDemo';
import { LAYERS_KEY } from '../../news/warroom';
import type { Flight } from '../../news/types';

// A stand-in for MapLibre that records what the view asks of the map.
const maps: FakeMap[] = [];
const popups: Array<{ node: HTMLElement | null; closeButton: boolean }> = [];
let failConstruct = false;
type Handler = (e?: unknown) => void;
class FakeMap {
  sources = new Map<string, { spec: Record<string, unknown>; data: unknown; sets: number }>();
  layers: Array<{ id: string; before?: string; layout: Record<string, unknown>; paint: Record<string, unknown> }> = [];
  handlers: Array<{ type: string; layer?: string; fn: Handler }> = [];
  zoom = 1.4;
  loadedSources = new Set<string>();
  styles: unknown[] = [];
  removed = false;
  canvas = { style: { cursor: '' } };
  constructor(public opts: Record<string, unknown>) {
    if (failConstruct) throw new Error('no WebGL');
    maps.push(this);
  }
  on(type: string, a: string | Handler, b?: Handler) {
    if (typeof a === 'string') this.handlers.push({ type, layer: a, fn: b as Handler });
    else this.handlers.push({ type, fn: a });
    return this;
  }
  fire(type: string, e?: unknown, layer?: string) {
    for (const h of this.handlers) if (h.type === type && h.layer === layer) h.fn(e);
  }
  addSource(id: string, spec: Record<string, unknown>) {
    this.sources.set(id, { spec, data: spec.data, sets: 0 });
  }
  getSource(id: string) {
    const s = this.sources.get(id);
    return s
      ? {
          setData: (d: unknown) => {
            s.data = d;
            s.sets++;
          },
        }
      : undefined;
  }
  addLayer(spec: { id: string; layout?: Record<string, unknown>; paint?: Record<string, unknown> }, before?: string) {
    const layer = { id: spec.id, before, layout: { ...(spec.layout ?? {}) }, paint: { ...(spec.paint ?? {}) } };
    const at = before ? this.layers.findIndex((l) => l.id === before) : -1;
    if (at >= 0) this.layers.splice(at, 0, layer);
    else this.layers.push(layer);
  }
  getLayer(id: string) {
    return this.layers.find((l) => l.id === id);
  }
  setLayoutProperty(id: string, k: string, v: unknown) {
    (this.getLayer(id) as { layout: Record<string, unknown> }).layout[k] = v;
  }
  setPaintProperty(id: string, k: string, v: unknown) {
    (this.getLayer(id) as { paint: Record<string, unknown> }).paint[k] = v;
  }
  getZoom() {
    return this.zoom;
  }
  isSourceLoaded(id: string) {
    return this.loadedSources.has(id);
  }
  getCanvas() {
    return this.canvas;
  }
  setStyle(s: unknown) {
    this.styles.push(s);
  }
  remove() {
    this.removed = true;
  }
  visibility(id: string) {
    return this.getLayer(id)?.layout.visibility;
  }
  planes() {
    return (
      this.sources.get('planes')?.data as {
        features: Array<{ geometry: { coordinates: number[] }; properties: Record<string, unknown> }>;
      }
    ).features;
  }
}
class FakePopup {
  entry: { node: HTMLElement | null; closeButton: boolean };
  constructor(o: { closeButton: boolean }) {
    this.entry = { node: null, closeButton: o.closeButton };
  }
  setLngLat() {
    return this;
  }
  setDOMContent(n: HTMLElement) {
    this.entry.node = n;
    return this;
  }
  addTo() {
    popups.push(this.entry);
    return this;
  }
}
vi.mock('maplibre-gl', () => ({ Map: FakeMap, Popup: FakePopup, setWorkerUrl: () => {} }));

const { default: WarRoom } = await import('./WarRoom');
const { MAP_DOWN, PLAIN_STYLE } = await import('./warRoomMap');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let frames: Array<(t: number) => void>;
let reduced = false;
let fetched: string[];
let answers: Record<string, unknown>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance', 'Date'] });
  localStorage.clear();
  maps.length = 0;
  popups.length = 0;
  failConstruct = false;
  reduced = false;
  frames = [];
  fetched = [];
  answers = {};
  vi.stubGlobal('requestAnimationFrame', (fn: (t: number) => void) => frames.push(fn));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: reduced && q.includes('reduce') }));
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(url);
    const key = Object.keys(answers).find((k) => url.includes(k));
    if (!key) return { ok: false, status: 404, json: async () => ({}) };
    return { ok: true, status: 200, json: async () => answers[key] };
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  removeTestShim();
  resetFallbacks();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const settle = () =>
  act(async () => {
    await flush(20);
  });
const open = async () => {
  await act(async () => root.render(<WarRoom />));
  await settle();
  return maps[0];
};
const load = async (m: FakeMap) => {
  await act(async () => m.fire('load'));
  await settle();
};
const text = (sel: string) => host.querySelector(sel)?.textContent;
const toggle = (name: string) =>
  act(async () => {
    (host.querySelector(`[data-layer="${name}"]`) as HTMLElement).click();
    await flush();
  });

const flight = (p: Partial<Flight>): Flight => ({
  icao24: 'a1',
  callsign: 'LIVE1',
  lat: 10,
  lon: 20,
  heading: 90,
  altitude: 1000,
  velocity: 250,
  on_ground: false,
  category: 'airline',
  ...p,
});

describe('War Room', () => {
  it('outside the shell shows the 8 demo aircraft as synthetic, with the default toggles', async () => {
    const m = await open();
    expect(m.opts).toMatchObject({ center: [25, 25], zoom: 1.4, attributionControl: false });
    await load(m);
    expect(text('.wr-total')).toBe('8 aircraft');
    expect(text('[data-source]')).toBe('○ synthetic (feed unreachable)');
    // "other" is off by default: the small plane is left out of the data.
    expect(m.planes()).toHaveLength(7);
    expect(m.visibility('weather-fill')).toBe('visible');
    expect(m.visibility('events-dot')).toBe('visible');
    expect(text('.wr-credit')).toBe('data: adsb.lol · NWS · RainViewer · EONET · map: CARTO');
  });

  it('stores toggles and applies them to layers and aircraft data', async () => {
    localStorage.setItem(LAYERS_KEY, '{"weather":false}');
    const m = await open();
    await load(m);
    expect(m.visibility('weather-line')).toBe('none');
    await toggle('other');
    expect(m.planes()).toHaveLength(8);
    await toggle('events');
    expect(m.visibility('events-label')).toBe('none');
    await toggle('weather');
    expect(m.visibility('weather-label')).toBe('visible');
    expect(JSON.parse(localStorage.getItem(LAYERS_KEY) as string)).toEqual({
      airline: true,
      bizjet: true,
      other: true,
      weather: true,
      radar: false,
      events: false,
    });
  });

  it('switches to live once load_flights answers, and skips an unchanged answer', async () => {
    let reply: () => Promise<unknown> = () => Promise.reject('feeds down');
    const { named } = installTestShim((name) => (name === 'load_flights' ? reply() : Promise.resolve([])));
    const m = await open();
    await load(m);
    expect(text('[data-source]')).toBe('○ synthetic (feed unreachable)');
    reply = async () => [flight({}), flight({ icao24: 'b2', callsign: '<b>x</b>' })];
    await act(async () => vi.advanceTimersByTime(240_000));
    await settle();
    expect(named('load_flights')).toHaveLength(2);
    expect(text('[data-source]')).toBe('● live · ADS-B');
    expect(text('.wr-total')).toBe('2 aircraft');
    const sets = m.sources.get('planes')?.sets;
    reply = async () => [flight({}), flight({ icao24: 'b2', lon: 99 })];
    await act(async () => vi.advanceTimersByTime(240_000));
    await settle();
    expect(m.sources.get('planes')?.sets).toBe(sets);
  });

  it('moves aircraft between answers only from zoom 5 up', async () => {
    installTestShim(async (name) =>
      name === 'load_flights' ? [flight({}), flight({ icao24: 'g', on_ground: true })] : [],
    );
    const m = await open();
    await load(m);
    const at = () => m.planes().map((f) => f.geometry.coordinates[0]);
    expect(at()).toEqual([20, 20]);
    vi.advanceTimersByTime(10_000);
    m.zoom = 4;
    frames.pop()?.(performance.now());
    expect(at()).toEqual([20, 20]);
    m.zoom = 6;
    frames.pop()?.(performance.now());
    const [moved, ground] = at();
    expect(moved).toBeGreaterThan(20);
    expect(ground).toBe(20);
  });

  it('loads weather and natural events with their counts', async () => {
    answers['alerts/active'] = {
      features: [
        { type: 'Feature', geometry: { type: 'Polygon', coordinates: [] }, properties: { event: 'Red Flag Warning' } },
        { type: 'Feature', geometry: null, properties: { event: 'Heat Advisory' } },
      ],
    };
    answers['api/v3/events'] = {
      events: [
        {
          title: 'Berg',
          categories: [{ id: 'seaLakeIce', title: 'Sea and Lake Ice' }],
          geometry: [{ type: 'Polygon', coordinates: [[[5, 6]]] }],
        },
      ],
    };
    const m = await open();
    await load(m);
    expect(fetched.some((u) => u.includes('severity=Extreme,Severe,Moderate'))).toBe(true);
    expect(fetched.some((u) => u.includes('status=open&days=14'))).toBe(true);
    expect(text('[data-layer="weather"]')).toBe('Weather · 1');
    expect(text('[data-layer="events"]')).toBe('Events · 1');
    const wx = m.sources.get('weather')?.data as { features: Array<{ properties: { wxcat: string } }> };
    expect(wx.features[0].properties.wxcat).toBe('fire');
    const ev = m.sources.get('events')?.data as { features: Array<{ geometry: { coordinates: number[] } }> };
    expect(ev.features[0].geometry.coordinates).toEqual([5, 6]);
  });

  it.each([
    [false, 'cycles through loaded frames'],
    [true, 'holds the last past frame with reduced motion'],
  ])('radar (reduced motion %s) %s', async (still) => {
    reduced = still;
    const frame = (i: number) => ({ path: `/f${i}` });
    answers['weather-maps.json'] = {
      host: 'https://tiles.test',
      radar: { past: [0, 1, 2, 3, 4, 5, 6].map(frame), nowcast: [7].map(frame) },
    };
    localStorage.setItem(LAYERS_KEY, '{"radar":true}');
    const m = await open();
    await load(m);
    const radar = m.layers.filter((l) => l.id.startsWith('radar-'));
    expect(radar.map((l) => l.id)).toEqual(['radar-0', 'radar-1', 'radar-2', 'radar-3', 'radar-4', 'radar-5']);
    expect(m.layers.indexOf(radar[5])).toBeLessThan(m.layers.findIndex((l) => l.id === 'weather-fill'));
    const shown = () => radar.filter((l) => l.paint['raster-opacity'] === 0.55).map((l) => l.id);
    expect(shown()).toEqual([still ? 'radar-4' : 'radar-0']);
    m.loadedSources.add('radar-1');
    vi.advanceTimersByTime(650);
    expect(shown()).toEqual([still ? 'radar-4' : 'radar-1']);
    vi.advanceTimersByTime(650);
    expect(shown()).toEqual([still ? 'radar-4' : 'radar-1']);
  });

  it('shows a callsign holding markup as text in its popup', async () => {
    installTestShim(async (name) =>
      name === 'load_flights' ? [flight({ callsign: '<img src=x onerror=alert(1)>' })] : [],
    );
    const m = await open();
    await load(m);
    const props = m.planes()[0].properties;
    m.fire('click', { lngLat: { lng: 0, lat: 0 }, features: [{ properties: props }] }, 'planes-airline');
    expect(popups).toHaveLength(1);
    expect(popups[0].closeButton).toBe(false);
    expect(popups[0].node?.querySelector('img')).toBeNull();
    expect(popups[0].node?.querySelector('b')?.textContent).toBe('<img src=x onerror=alert(1)>');
  });

  it('names a map that cannot start; a basemap that cannot load gives a plain background', async () => {
    failConstruct = true;
    await open();
    expect(text('.wr-error')).toBe('Map unavailable: WebGL could not start on this system.');
    act(() => root.unmount());
    root = createRoot(host);
    failConstruct = false;
    installTestShim((name) => (name === 'load_flights' ? Promise.reject('feeds down') : Promise.resolve([])));
    const m = await open();
    // The aircraft feed's state does not wait for the map.
    await settle();
    expect(text('.wr-total')).toBe('8 aircraft');
    expect(text('[data-source]')).toBe('○ synthetic (feed unreachable)');
    act(() => m.fire('error', { error: new Error('AJAXError: Load failed (0): https://x/style.json') }));
    expect(text('.wr-error')).toBe(MAP_DOWN);
    act(() => m.fire('error', { error: new Error('again') }));
    expect(m.styles).toEqual([PLAIN_STYLE]);
    await load(m);
    // On the plain background the aircraft are drawn and the notice stays.
    expect((m.sources.get('planes')?.data as { features: unknown[] }).features.length).toBeGreaterThan(0);
    expect(text('.wr-error')).toBe(MAP_DOWN);
    act(() => root.unmount());
    expect(m.removed).toBe(true);
    root = createRoot(host);
  });
});
