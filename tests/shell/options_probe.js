// Run by the test build in the main window (tests/shell/options_xvfb.sh). First run: marks
// the tips and the tour as seen and asks for a restart. Second run: opens the options page
// without a tastytrade sign-in, then the broker picker's tastytrade card, announcing a
// screenshot of each with a log line "options-shot NAME".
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
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent === text);
const out = {};

document.querySelector('.rail-btn[aria-label="Options"]')?.click();
const gate = await waitFor(() => document.querySelector('.opt-gate h2'), 20000);
out.gate = gate?.textContent ?? null;
out.gateButton = !!button('Log in with tastytrade');
await shot('options-gate');

document.querySelector('.broker-btn')?.click();
const tile = await waitFor(() => document.querySelector('.bp-tile[data-broker="tastytrade"]'), 10000);
tile?.click();
const card = await waitFor(() => (button('Log in with tastytrade') && document.querySelector('.bp-card')) || null, 10000);
out.cardTitle = card?.querySelector('.bp-card-title')?.textContent ?? null;
out.cardBlurb = card?.querySelector('.bp-card-sub')?.textContent ?? null;
await shot('signin-card');
out.cardStillShown = !!document.querySelector('.bp-card');
return { phase: 2, ...out };
