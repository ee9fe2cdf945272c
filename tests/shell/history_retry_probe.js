// Run by the test build in the main window (tests/shell/history_retry_xvfb.sh), against
// fake_databento holding every request. First start: past the first-run card and the tour,
// CL in the chart. Second: waits for CL's history load to give up on the silent server and
// for the chart to say what comes next, announces "history-shot stalled" (the test then has
// the fake serve again), and waits, touching nothing, for the chart to load again by itself;
// announces "history-shot recovered".
const phase = localStorage.getItem('lodestone.probe.history');
if (phase === null) {
  const seen = ['dataOnboarded', 'tour.seen.v1', 'tip.alerts.v1', 'tip.dom.v1', 'tip.news.v1'];
  for (const k of seen.map((s) => `lodestone.${s}`)) localStorage.setItem(k, '1');
  localStorage.setItem('lodestone.active', 'CL');
  localStorage.removeItem('lodestone.grid:v1');
  localStorage.setItem('lodestone.probe.history', 'stall');
  await sleep(500);
  return { stage: 'seen', restart: true };
}
const chart = () => window.__lodeCharts?.[0];
const text = (sel) => document.querySelector(sel)?.textContent ?? null;
const out = { stage: 'stall' };
await waitFor(() => chart()?.symbol() === 'CL', 60000);
// The load gives up after 60 s; a ceiling well past that for a busy machine.
const when = await waitFor(() => {
  const t = text('[data-history-retry] .cv-retry-when');
  return t && /^Trying again in \d+ s$/.test(t) ? t : null;
}, 240000);
out.notice = text('[data-history-fallback]');
out.when = when;
out.button = text('[data-history-retry] button');
out.demoBefore = document.querySelector('[data-demo-marker]') !== null;
out.pillBefore = text('[data-pill="data"]');
// A moment for the window to paint what the page shows before it is captured.
await sleep(4000);
await L.invoke('log_event', { level: 'info', message: 'history-shot stalled' });
// The test serves again once it has the picture; the chart is not touched from here on.
const recovered = await waitFor(
  () =>
    document.querySelector('[data-history-fallback]') === null &&
    document.querySelector('[data-demo-marker]') === null &&
    (chart()?.dataList().length ?? 0) > 1000,
  300000,
);
out.recovered = recovered === true;
out.noticeAfter = text('[data-history-fallback]');
out.retryAfter = text('[data-history-retry]');
out.demoAfter = document.querySelector('[data-demo-marker]') !== null;
out.pillAfter = text('[data-pill="data"]');
out.bars = chart()?.dataList().length ?? 0;
out.firstClose = chart()?.dataList()[0]?.close ?? null;
await L.invoke('log_event', { level: 'info', message: 'history-shot recovered' });
await sleep(3000);
out.done = true;
return out;
