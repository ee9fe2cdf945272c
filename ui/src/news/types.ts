// Records the world monitor shows, as the backend sends them.

/** One headline or alert. */
export interface MarketEvent {
  id: string;
  /** Unix seconds. */
  time: number;
  quality: string;
  title: string;
  category: string;
  source: string;
  tags?: unknown[];
  instrument?: string;
  reason?: string;
  url?: string;
  summary?: string;
}

/** One row of the week's economic calendar. */
export interface CalendarEvent {
  /** Unix seconds; 0 when the service's date did not parse. */
  time: number;
  currency: string;
  title: string;
  impact: string;
  forecast: string;
  previous: string;
}

/** One aircraft. */
export interface Flight {
  icao24: string;
  callsign: string;
  lat: number;
  lon: number;
  heading: number;
  /** Metres. */
  altitude: number;
  /** Metres per second. */
  velocity: number;
  on_ground: boolean;
  category?: string;
}
