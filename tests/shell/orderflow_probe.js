// Run by the test build in the main window (tests/shell/orderflow_xvfb.sh). First start:
// past the first-run card and the tour, with the Bitcoin perpetual in the chart. Second:
// the footprint on, fed Kraken trade batches through the shell's own events (as the backend
// sends them), captured as "orderflow-shot footprint"; then CL is stored for the chart.
// Third: the depth heatmap switched on through the indicator picker, captured as
// "orderflow-shot heatmap".
const phase = localStorage.getItem('lodestone.probe.orderflow');
if (phase === null) {
  const seen = ['dataOnboarded', 'tour.seen.v1', 'tip.alerts.v1', 'tip.dom.v1', 'tip.footprint.v1', 'tip.heat.v1'];
  for (const k of seen.map((s) => `lodestone.${s}`))
    localStorage.setItem(k, '1');
  localStorage.setItem('lodestone.active', 'PF_XBTUSD');
  localStorage.removeItem('lodestone.grid:v1');
  localStorage.setItem('lodestone.probe.orderflow', 'footprint');
  await sleep(500);
  return { stage: 'seen', restart: true };
}
const chart = () => window.__lodeCharts?.[0];
const out = {};
if (phase === 'footprint') {
  out.stage = 'footprint';
  await waitFor(() => chart()?.symbol() === 'PF_XBTUSD' && chart().dataList().length > 100, 30000);
  document.querySelector('button[data-tour="candles"]')?.click();
  await sleep(200);
  [...document.querySelectorAll('.ctb-menu .ctb-item')].find((b) => b.textContent === 'Footprint')?.click();
  await sleep(800);
  // Trades over the last twelve bars, inside each bar's range, more buying on up bars.
  const bars = chart().dataList().slice(-12);
  let seed = 7;
  const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  for (const b of bars) {
    const batch = [];
    for (let k = 0; k < 80; k++) {
      const price = b.low + rnd() * (b.high - b.low);
      const up = b.close >= b.open;
      batch.push({
        product: 'PF_XBTUSD',
        price,
        qty: Math.round(1 + rnd() * 9),
        side: rnd() < (up ? 0.62 : 0.38) ? 'buy' : 'sell',
        time: b.timestamp + k * 700,
      });
    }
    await L.emit('kraken-trade', batch);
  }
  await sleep(1000);
  const cells = chart().footprintCells();
  out.footprintBars = cells.length;
  out.buyCells = cells.flatMap((c) => c.levels).filter((l) => l.buy > 0).length;
  out.sellCells = cells.flatMap((c) => c.levels).filter((l) => l.sell > 0).length;
  await L.invoke('log_event', { level: 'info', message: 'orderflow-shot footprint' });
  await sleep(3000);
  localStorage.setItem('lodestone.active', 'CL');
  localStorage.setItem('lodestone.probe.orderflow', 'heatmap');
  out.restart = true;
  return out;
}
out.stage = 'heatmap';
await waitFor(() => chart()?.symbol() === 'CL' && chart().dataList().length > 100, 30000);
document.querySelector('.ctb button[title="Indicators"]')?.click();
await waitFor(() => document.querySelector('[role="dialog"][aria-label="Indicators"]'), 30000);
[...document.querySelectorAll('.ip-cat')].find((b) => b.textContent.startsWith('Depth and volume'))?.click();
await sleep(200);
document.querySelector('button[aria-label="Toggle depth heatmap"]')?.click();
await sleep(200);
document.querySelector('.ip-x')?.click();
await waitFor(() => chart().heatmap()?.mode === 'synthetic', 30000);
await sleep(2500);
out.heatmap = chart().heatmap()?.mode ?? null;
out.heatColumns = chart().heatmap()?.columns ?? 0;
out.tag = document.querySelector('[data-heat-tag]')?.textContent ?? null;
await L.invoke('log_event', { level: 'info', message: 'orderflow-shot heatmap' });
await sleep(3000);
out.done = true;
return out;
