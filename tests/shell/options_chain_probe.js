// Run by the test build in the main window (tests/shell/options_chain_xvfb.sh). First run:
// marks the tips and the tour as seen and asks for a restart. Second run, signed in to the
// fake tastytrade: opens the options page, waits for the SPY chain and for the exposure
// tiles once stream frames arrive, and announces a screenshot of each ("options-shot NAME").
await reachShell();

if (!localStorage.getItem('lodestone.probe.options')) {
  localStorage.setItem('lodestone.tour.seen.v1', '1');
  for (const tip of ['dom', 'news', 'alerts', 'calendar', 'notes', 'warroom', 'desk', 'options', 'positions'])
    localStorage.setItem(`lodestone.tip.${tip}.v1`, '1');
  localStorage.setItem('lodestone.probe.options', '1');
  return { phase: 1, restart: true };
}

const shot = async (name) => {
  await sleep(700);
  await L.invoke('log_event', { level: 'info', message: `options-shot ${name}` });
  await sleep(2500);
};
const out = {};

document.querySelector('.rail-btn[aria-label="Options"]')?.click();
const table = await waitFor(() => document.querySelector('.opt-chain tbody tr') && document.querySelector('.opt-chain'), 30000);
out.strikes = table ? [...table.querySelectorAll('tbody .opt-strike')].map((c) => c.textContent) : [];
out.expirations = [...document.querySelectorAll('.opt-exp')].map((b) => b.textContent);
out.positions = [...document.querySelectorAll('.opt-pos')].map((p) => p.textContent);
await shot('options-chain');
const tile = await waitFor(
  () => [...document.querySelectorAll('.opt-tile-label')].find((t) => t.textContent === 'Net GEX'),
  30000,
);
out.netGex = tile ? tile.parentElement.querySelector('.opt-tile-value')?.textContent ?? null : null;
out.spot = document.querySelector('.opt-spot')?.textContent ?? null;
await shot('options-gex');
[...document.querySelectorAll('.opt-tabs button')].find((b) => b.textContent === 'Interval map')?.click();
const map = await waitFor(() => document.querySelector('canvas.opt-map'), 30000);
out.map = map?.getAttribute('aria-label') ?? null;
await shot('options-map');
return { phase: 2, ...out };
