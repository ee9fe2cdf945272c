// Live CPU benchmark (live_cpu.sh): run in the main window after the Xvfb tests' prelude.
// The script that started the program measures; this side only moves through the phases,
// marking each in the log ("livecpu-mark NAME"), and leaves the program alone between.
// PHASE_SECS is put in front by the script: how long one of its phases takes at most.
const mark = (m) => L.invoke('log_event', { level: 'info', message: `livecpu-mark ${m}` });
await reachShell();
const drawn = await waitFor(() => document.querySelector('.wl-row') && document.querySelector('canvas'), 120_000);
await sleep(2000);
await mark('ready'); // fresh profile, the feed paused: the idle phase
await sleep((PHASE_SECS + 5) * 1000);
await mark('play'); // the feed plays: the live phase
await sleep((PHASE_SECS + 5) * 1000);
await mark('pause'); // the feed stops; a tour of the panels follows
await sleep(2000);
const visited = [];
const press = async (id) => {
  const b = document.querySelector(`[data-rail="${id}"]`);
  if (!b) return;
  b.click();
  visited.push(id);
  await sleep(2500);
};
for (const id of ['news', 'warroom', 'desk', 'positions', 'options', 'alerts', 'calendar', 'notes', 'learn']) await press(id);
await press('settings');
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
document.querySelector('.modal [aria-label="Close"], .modal-close')?.click();
await sleep(1000);
await press('watchlist');
await mark('toured'); // back on the charts and the watchlist: idle after the tour
return { drawn: !!drawn, visited, settingsClosed: !document.querySelector('.modal') };
