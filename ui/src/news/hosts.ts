// The outside services the world monitor fetches from the page itself. The shell's
// content-security policy (src/desktop/config.hpp) admits exactly these hosts: change both
// together (hosts.test.ts holds them to each other).
export interface WorldHost {
  base: string;
  /** The policy directive that must admit it. */
  directive: 'connect-src' | 'frame-src';
}

export const WORLD_HOSTS = {
  /** The dark basemap's style, sprites, glyphs and vector tiles. */
  basemap: { base: 'https://basemaps.cartocdn.com', directive: 'connect-src' },
  /** Active severe-weather alerts. */
  weather: { base: 'https://api.weather.gov', directive: 'connect-src' },
  /** Open natural events. */
  naturalEvents: { base: 'https://eonet.gsfc.nasa.gov', directive: 'connect-src' },
  /** The radar frame index; its tiles come from the host the index names. */
  radar: { base: 'https://api.rainviewer.com', directive: 'connect-src' },
  /** The embeddable economic calendar. */
  calendarWidget: { base: 'https://widgets.tradingeconomics.com', directive: 'frame-src' },
} as const satisfies Record<string, WorldHost>;

/** The name of the first community ADS-B feed, for the map's credit line. */
export const ADSB_FEED_NAME = 'adsb.lol';

export const BASEMAP_STYLE_URL = `${WORLD_HOSTS.basemap.base}/gl/dark-matter-gl-style/style.json`;
export const WEATHER_ALERTS_URL = `${WORLD_HOSTS.weather.base}/alerts/active?severity=Extreme,Severe,Moderate`;
export const NATURAL_EVENTS_URL = `${WORLD_HOSTS.naturalEvents.base}/api/v3/events?status=open&days=14`;
export const RADAR_INDEX_URL = `${WORLD_HOSTS.radar.base}/public/weather-maps.json`;
