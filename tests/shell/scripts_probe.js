// Run by the test build in the main window (tests/shell/scripts_xvfb.sh). First start:
// past the first-run card and the tour; second: "EMA ribbon", "MACD" and "Flood" (a mark on
// every bar, eight times: past the drawing bound) on CL; third: for ten seconds once the
// scripts' first batch is on the chart, the chart's Indicators button and the order
// ticket's quantity are clicked and timed until they answer, then the hostile table runs through WebKitGTK's worker, then the dock
// editor open for a screenshot (announced by the log line "scripts-shot chart"). The runner placeholder is filled in by
// the script from ui/tests/hostileScripts.mjs.
if (localStorage.getItem('lodestone.dataOnboarded') === null) {
  for (const k of ['lodestone.dataOnboarded', 'lodestone.tour.seen.v1', 'lodestone.tip.alerts.v1', 'lodestone.tip.dom.v1'])
    localStorage.setItem(k, '1');
  await sleep(500);
  return { stage: 'seen', restart: true };
}
const hook = await waitFor(() => window.__lodeScripts, 30000);
if (!hook) return { error: 'no script hook' };
if (localStorage.getItem('lodestone.indicators') === null || !localStorage.getItem('lodestone.indicators').includes('EMA ribbon')) {
  const entry = (i, name) => ({ id: `ind_${i + 1}`, name, kind: 'script', source: hook.samples[name], visible: true, slot: i });
  const flood = { ...entry(2, 'EMA ribbon'), name: 'Flood', source: 'for (var k = 0; k < 8; k++) plotshape(close.map(function(){ return 1 }))' };
  localStorage.setItem('lodestone.indicators', JSON.stringify([entry(0, 'EMA ribbon'), entry(1, 'MACD'), flood]));
  await sleep(500);
  return { stage: 'listed', restart: true };
}
const out = { stage: 'run' };
// How long a click takes to show its answer: resolved on the first frame that shows it.
const answer = (click, shown) =>
  new Promise((ok) => {
    const t0 = performance.now();
    click();
    const look = () => (shown() ? ok(performance.now() - t0) : requestAnimationFrame(look));
    requestAnimationFrame(look);
  });
// From the moment the first batch of scripts has been applied (the refusal shows on the
// legend): before that the window is still starting up, flooding script or not.
await waitFor(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100, 30000);
await waitFor(() => document.querySelector('.lg-row[data-entry="Flood"] .lg-bang'), 30000);
const clicks = { chart: [], ticket: [] };
const until = performance.now() + 10000;
while (performance.now() < until) {
  const button = document.querySelector('button[title="Indicators"]');
  if (button) {
    clicks.chart.push(Math.round(await answer(() => button.click(), () => document.querySelector('.ip'))));
    document.querySelector('.ip-x')?.click();
    await waitFor(() => !document.querySelector('.ip'), 30000);
  }
  const plus = document.querySelector('.trade-panel .dom-qty button:last-child');
  const qty = () => document.querySelector('.trade-panel .tp-qty')?.textContent;
  if (plus) {
    const before = qty();
    clicks.ticket.push(Math.round(await answer(() => plus.click(), () => qty() !== before)));
    document.querySelector('.trade-panel .dom-qty button:first-child')?.click();
  }
  await sleep(400);
}
out.clicks = clicks;
await waitFor(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100, 30000);
out.floodError = (await waitFor(() => document.querySelector('.lg-row[data-entry="Flood"] .lg-bang')?.title, 20000)) ?? null;
out.floodMarks = (window.__lodeCharts?.[0]?.overlays() ?? []).filter((o) => o.groupId === 'lodeMarks2').length;
out.report = await __HOSTILE_RUNNER__;
const inds = () => window.__lodeCharts?.[0]?.indicators() ?? [];
// The ribbon's lines are there once the worker's values have reached the chart, which on a
// busy machine can be long after the indicator itself.
const ribbon = () => inds().find((i) => i.name === 'lodeCustom0')?.last ?? {};
const ribbonLines = () => ['l0', 'l1', 'l2'].filter((k) => typeof ribbon()[k] === 'number').length;
await waitFor(() => inds().some((i) => i.name === 'lodeOsc1') && ribbonLines() === 3, 60000);
out.ribbonLines = ribbonLines();
out.macdPane = inds().find((i) => i.name === 'lodeOsc1')?.paneId ?? null;
document.querySelector('[data-code-button]')?.click();
out.dock = !!(await waitFor(() => document.querySelector('[data-editor-dock]'), 30000));
await sleep(1500);
await L.invoke('log_event', { level: 'info', message: 'scripts-shot chart' });
await sleep(3000);
// Popped out: the editor window (created by the shell) over the chart's detached bar.
document.querySelector('button[title="Pop out to a separate window"]')?.click();
out.detached = !!(await waitFor(() => document.querySelector('[data-editor-detached]'), 30000));
await sleep(2500);
await L.invoke('log_event', { level: 'info', message: 'scripts-shot detached' });
await sleep(3000);
out.done = true;
return out;
