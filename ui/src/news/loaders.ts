// The backend loaders of the world monitor and the demo content that stands in for them
// outside the desktop shell or when a live call fails or comes back empty.
import { invoke } from '../bridge/bridge';
import { liveOrDemo, nonEmpty } from './liveOrDemo';
import { dropUnusableTags } from './relevance';
import type { CalendarEvent, Flight, MarketEvent } from './types';

// ---- headlines ------------------------------------------------------------------------

const DEMO_EVENT_ROWS: ReadonlyArray<[number, string, string, string, string]> = [
  [360, 'EIA reports surprise crude draw', 'energy', 'exact', 'EIA Weekly Petroleum Status'],
  [240, 'Tanker seized near Strait of Hormuz', 'geopolitics', 'minute', 'wire report'],
  [120, 'Fed signals higher-for-longer', 'monetary', 'exact', 'FOMC statement'],
  [50, 'OPEC+ delegate hints at output hike', 'supply', 'hour', 'agency report'],
  [12, 'Gulf Coast pipeline outage reported', 'energy', 'minute', 'operator notice'],
];

// Every demo event ever built, so a consumer can tell made-up headlines from live ones.
const demoEvents = new WeakSet<object>();

/** The five demo events, on minute bars counted back from the given load minute. */
export function buildDemoEvents(loadSec: number): MarketEvent[] {
  const minute = Math.floor(loadSec / 60) * 60;
  return DEMO_EVENT_ROWS.map(([back, title, category, quality, source]) => {
    const e: MarketEvent = { id: `evt-${5759 - back}`, time: minute - back * 60, quality, title, category, source };
    demoEvents.add(e);
    return e;
  });
}

/** Whether the event is one of the demo events that stand in when the feeds are down. */
export function isDemoEvent(e: unknown): boolean {
  return typeof e === 'object' && e !== null && demoEvents.has(e);
}

/** Fixed when the interface loads. */
export const DEMO_EVENTS: readonly MarketEvent[] = Object.freeze(buildDemoEvents(Date.now() / 1000));

export interface UniverseEntry {
  symbol: string;
  name: string;
}

export function loadEvents(universe: UniverseEntry[] = []): Promise<MarketEvent[]> {
  return liveOrDemo(
    'load_events',
    async () => {
      const raw = await invoke<MarketEvent[]>('load_events', { universe });
      const { events, dropped } = dropUnusableTags(Array.isArray(raw) ? raw : []);
      if (dropped.length > 0)
        console.warn('news: dropped', dropped.length, 'unusable tag(s):', dropped.slice(0, 10).join(', '));
      return events;
    },
    () => [...DEMO_EVENTS],
    nonEmpty,
  );
}

/** The charted stock's headlines; a failed call is an empty list, with no demo. */
export async function fetchCompanyNews(query: string, tag: string): Promise<MarketEvent[]> {
  try {
    const raw = await invoke<MarketEvent[]>('company_news', { query, tag });
    return dropUnusableTags(Array.isArray(raw) ? raw : []).events;
  } catch {
    return [];
  }
}

// ---- calendar -------------------------------------------------------------------------

const DEMO_CALENDAR_ROWS: ReadonlyArray<[number, string, string, string, string, string]> = [
  [-10800, 'USD', 'FOMC Member Speaks', 'Low', '', ''],
  [7200, 'USD', 'Crude Oil Inventories', 'Medium', '-1.2M', '0.6M'],
  [100800, 'USD', 'Core CPI m/m', 'High', '0.3%', '0.4%'],
  [100800, 'USD', 'CPI y/y', 'High', '3.1%', '3.4%'],
  [190800, 'EUR', 'ECB Main Refinancing Rate', 'High', '4.25%', '4.25%'],
  [194400, 'USD', 'Unemployment Claims', 'Medium', '215K', '212K'],
  [277200, 'USD', 'Non-Farm Payrolls', 'High', '180K', '175K'],
];

export function demoCalendar(nowSec = Math.floor(Date.now() / 1000)): CalendarEvent[] {
  return DEMO_CALENDAR_ROWS.map(([offset, currency, title, impact, forecast, previous]) => ({
    time: nowSec + offset,
    currency,
    title,
    impact,
    forecast,
    previous,
  }));
}

export function loadCalendar(): Promise<CalendarEvent[]> {
  return liveOrDemo(
    'load_calendar',
    () => invoke<CalendarEvent[]>('load_calendar'),
    () => demoCalendar(),
    nonEmpty,
  );
}

// ---- aircraft -------------------------------------------------------------------------

const DEMO_FLIGHT_ROWS: ReadonlyArray<[string, string, number, number, number, number, number, string]> = [
  ['a12bc3', 'UAL245', 40.6, -73.8, 65, 10600, 242, 'airline'],
  ['b21fd9', 'BAW117', 51.4, -2.1, 95, 11200, 250, 'airline'],
  ['c98aa1', 'UAE201', 25.2, 55.3, 300, 9800, 235, 'airline'],
  ['d33b18', 'SIA322', 1.36, 103.9, 20, 11000, 248, 'airline'],
  ['e44c27', 'QFA12', -33.9, 151.2, 80, 10400, 240, 'airline'],
  ['f55d36', 'AAL88', 32.8, -96.8, 250, 10900, 246, 'airline'],
  ['0a7b21', 'N512SR', 34.1, -118.3, 200, 2400, 75, 'other'],
  ['3c1d44', 'N90AF', 41.2, -73.5, 30, 3100, 110, 'bizjet'],
];

export function demoFlights(): Flight[] {
  return DEMO_FLIGHT_ROWS.map(([icao24, callsign, lat, lon, heading, altitude, velocity, category]) => ({
    icao24,
    callsign,
    lat,
    lon,
    heading,
    altitude,
    velocity,
    on_ground: false,
    category,
  }));
}

export function loadFlights(): Promise<Flight[]> {
  return liveOrDemo('load_flights', () => invoke<Flight[]>('load_flights'), demoFlights, nonEmpty);
}
