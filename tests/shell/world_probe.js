// Run by the test build in the main window (tests/shell/world_xvfb.sh). First run: marks
// the tips and the tour as seen and asks for a restart. Second run: opens the War Room with
// the page's outside fetches answered by local fixtures (anything else is refused), then
// the news panel and the calendar's Lite week, announcing a screenshot of each.
await reachShell();

if (!localStorage.getItem('lodestone.probe.world')) {
  localStorage.setItem('lodestone.tour.seen.v1', '1');
  for (const tip of ['dom', 'news', 'alerts', 'calendar', 'notes', 'warroom', 'desk', 'options', 'positions'])
    localStorage.setItem(`lodestone.tip.${tip}.v1`, '1');
  localStorage.setItem('lodestone.cal.mode', 'lite');
  localStorage.setItem('lodestone.probe.world', '1');
  return { phase: 1, restart: true };
}

// The map's own fetches: a local style and fixture alerts, events and an empty radar index.
const STYLE = {
  version: 8,
  sources: {},
  layers: [{ id: 'bg', type: 'background', paint: { 'background-color': '#0d1017' } }],
  glyphs: 'https://basemaps.cartocdn.com/fonts/{fontstack}/{range}.pbf',
};
const ALERTS = {
  type: 'FeatureCollection',
  features: [
    {
      type: 'Feature',
      geometry: { type: 'Polygon', coordinates: [[[-100, 35], [-96, 35], [-96, 38], [-100, 38], [-100, 35]]] },
      properties: { event: 'Tornado Warning', severity: 'Extreme', urgency: 'Immediate', headline: 'Tornado', areaDesc: 'Somewhere' },
    },
  ],
};
const EVENTS = {
  events: [
    { title: 'Fire', categories: [{ id: 'wildfires', title: 'Wildfires' }], geometry: [{ type: 'Point', coordinates: [-120, 38], date: '2026-12-13' }] },
    { title: 'Volcano', categories: [{ id: 'volcanoes', title: 'Volcanoes' }], geometry: [{ type: 'Point', coordinates: [140, 35], date: '2026-12-12' }] },
  ],
};
const RADAR = { host: 'https://tilecache.rainviewer.com', radar: { past: [], nowcast: [] } };
const pageFetch = window.fetch.bind(window);
const outside = [];
window.fetch = async (input, init) => {
  const url = typeof input === 'string' ? input : input.url;
  const reply = (v) => new Response(JSON.stringify(v), { status: 200, headers: { 'content-type': 'application/json' } });
  if (url.startsWith('lode://')) return pageFetch(input, init);
  outside.push(url.split('?')[0]);
  if (url.includes('/dark-matter-gl-style/style.json')) return reply(STYLE);
  if (url.includes('/alerts/active')) return reply(ALERTS);
  if (url.includes('/api/v3/events')) return reply(EVENTS);
  if (url.includes('/public/weather-maps.json')) return reply(RADAR);
  return new Response('', { status: 404 });
};

const rail = (label) => document.querySelector(`.rail-btn[aria-label="${label}"]`)?.click();
const shot = async (name) => {
  await L.invoke('log_event', { level: 'info', message: `world-shot ${name}` });
  await sleep(2500);
};

const out = { phase: 2 };
rail('War Room');
await waitFor(() => document.querySelector('.warroom'), 15000);
await waitFor(() => document.querySelector('.wr-error') || document.querySelector('.warroom canvas'), 15000);
// The aircraft answer: the feeds are a closed local port, so the demo aircraft.
await waitFor(() => (document.querySelector('[data-source]')?.textContent ?? '').includes('synthetic') || document.querySelector('.wr-error'), 20000);
await sleep(1500);
out.warroom = {
  canvas: !!document.querySelector('.warroom canvas'),
  error: document.querySelector('.wr-error')?.textContent ?? null,
  source: document.querySelector('[data-source]')?.textContent ?? null,
  total: document.querySelector('.wr-total')?.textContent ?? null,
  size: (() => {
    const r = document.querySelector('.wr-map')?.getBoundingClientRect();
    return r ? [Math.round(r.width), Math.round(r.height)] : null;
  })(),
};
await shot('warroom');

rail('News');
await waitFor(() => document.querySelector('.news-panel .news-row, .news-panel .news-empty'), 15000);
await waitFor(() => document.querySelector('.news-panel [data-demo-reason]'), 20000);
// The workspace comes back after the page: let it paint before the picture.
await sleep(3000);
out.news = {
  rows: document.querySelectorAll('.news-panel .news-row').length,
  marker: document.querySelector('.news-panel [data-demo-reason]')?.textContent ?? null,
};
await shot('news');

rail('Calendar');
await waitFor(() => document.querySelector('.calendar-panel .cal-row'), 20000);
await sleep(1500);
out.calendar = {
  rows: document.querySelectorAll('.calendar-panel .cal-row').length,
  marker: document.querySelector('.calendar-panel [data-demo-reason]')?.textContent ?? null,
};
await shot('calendar');
// The top bar's search box with its list open.
const field = document.querySelector('.topbar .symsearch-input');
if (field) {
  field.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'gold');
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await waitFor(() => document.querySelector('.topbar .symsearch-results .symsearch-row'), 30000);
  field.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
  await sleep(600);
}
out.search = [...document.querySelectorAll('.topbar .symsearch-row .symsearch-sym')].map((e) => e.textContent);
await shot('search');
out.outside = [...new Set(outside)];
out.done = true;
return out;
