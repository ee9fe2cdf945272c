// Run by the test build in the main window (tests/shell/scripts_xvfb.sh). First start:
// past the first-run card and the tour; second: "EMA ribbon" and "MACD" on CL; third: the
// hostile table through WebKitGTK's worker, then the dock editor open for a screenshot
// (announced by the log line "scripts-shot chart"). The runner placeholder is filled in by
// the script from ui/tests/hostileScripts.mjs.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const L = window.__LODE__;
const waitFor = async (find, ms) => {
  for (let t = 0; t < ms; t += 100) {
    const v = find();
    if (v) return v;
    await sleep(100);
  }
  return null;
};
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
  localStorage.setItem('lodestone.indicators', JSON.stringify([entry(0, 'EMA ribbon'), entry(1, 'MACD')]));
  await sleep(500);
  return { stage: 'listed', restart: true };
}
const out = { stage: 'run' };
await waitFor(() => (window.__lodeCharts?.[0]?.dataList().length ?? 0) > 100, 30000);
out.report = await __HOSTILE_RUNNER__;
const inds = () => window.__lodeCharts?.[0]?.indicators() ?? [];
await waitFor(() => inds().some((i) => i.name === 'lodeOsc1') && inds().some((i) => i.name === 'lodeCustom0'), 20000);
const last = inds().find((i) => i.name === 'lodeCustom0')?.last ?? {};
out.ribbonLines = ['l0', 'l1', 'l2'].filter((k) => typeof last[k] === 'number').length;
out.macdPane = inds().find((i) => i.name === 'lodeOsc1')?.paneId ?? null;
document.querySelector('[data-code-button]')?.click();
out.dock = !!(await waitFor(() => document.querySelector('[data-editor-dock]'), 5000));
await sleep(1500);
await L.invoke('log_event', { level: 'info', message: 'scripts-shot chart' });
await sleep(3000);
// Popped out: the editor window (created by the shell) over the chart's detached bar.
document.querySelector('button[title="Pop out to a separate window"]')?.click();
out.detached = !!(await waitFor(() => document.querySelector('[data-editor-detached]'), 5000));
await sleep(2500);
await L.invoke('log_event', { level: 'info', message: 'scripts-shot detached' });
await sleep(3000);
out.done = true;
return out;
