// Run by the test build in the main window (tests/shell/alpaca_xvfb.sh). First start: past
// the first-run card and the tour, the paper key pair of fake_alpaca stored, Alpaca the
// active broker with the quote badge on and AAPL charted. Second start: the badge on the
// chart ("alpaca-shot badge"), the positions page ("alpaca-shot positions"), the ticket's
// review overlay ("alpaca-shot review"), then the Coinbase sign-in and Kraken key cards.
const shot = async (name) => {
  await L.invoke('log_event', { level: 'info', message: `alpaca-shot ${name}` });
  await sleep(2500);
};
if (localStorage.getItem('lodestone.probe.alpaca') === null) {
  const seen = ['dataOnboarded', 'tour.seen.v1'];
  for (const tip of ['dom', 'news', 'alerts', 'calendar', 'notes', 'warroom', 'desk', 'options', 'positions'])
    seen.push(`tip.${tip}.v1`);
  for (const k of seen) localStorage.setItem(`lodestone.${k}`, '1');
  let stored = null;
  try {
    await L.invoke('set_alpaca_creds', { key: 'PKTEST', secret: 'paper-secret', paper: true });
    stored = true;
  } catch (e) {
    stored = String(e);
  }
  const s = JSON.parse(localStorage.getItem('lodestone.settings') ?? '{}');
  localStorage.setItem('lodestone.settings', JSON.stringify({ ...s, activeBroker: 'alpaca', showQuoteBadge: true }));
  localStorage.setItem('lodestone.active', 'AAPL');
  localStorage.removeItem('lodestone.grid:v1');
  localStorage.setItem('lodestone.probe.alpaca', '1');
  await sleep(500);
  return { stage: 'setup', stored, restart: true };
}
const out = { stage: 'shots' };
await waitFor(() => document.querySelector('[data-view]') || skip(), 20000);
skip()?.click();
out.badge = (await waitFor(() => document.querySelector('.quote-badge'), 20000))?.textContent ?? null;
await sleep(1500);
await shot('badge');
document.querySelector('.rail-btn[data-rail="positions"]')?.click();
await waitFor(() => document.querySelector('.apos-table'), 20000);
await waitFor(() => document.querySelector('.apos-est span'), 30000);
await sleep(800);
out.header = document.querySelector('.apos-head')?.textContent ?? null;
out.cells = [...document.querySelectorAll('.apos-cells div')].map((d) => d.textContent);
out.rows = [...document.querySelectorAll('.apos-table tbody tr')].map((r) => r.textContent);
out.ticket = document.querySelector('.apos-review')?.textContent ?? null;
await shot('positions');
document.querySelector('.apos-review')?.click();
await waitFor(() => document.querySelector('.apos-dialog'), 30000);
out.dialog = document.querySelector('.apos-dialog h3')?.textContent ?? null;
await sleep(500);
await shot('review');
document.querySelector('.apos-cancel')?.click();
await sleep(300);
document.querySelector('.broker-btn')?.click();
await waitFor(() => document.querySelector('.bp-tile'), 30000);
document.querySelector('.bp-tile[data-broker="coinbase"]')?.click();
await waitFor(() => document.querySelector('.bp-card .bp-primary'), 30000);
out.coinbase = document.querySelector('.bp-card-title')?.textContent ?? null;
await sleep(500);
await shot('coinbase');
document.querySelector('.bp-back')?.click();
await waitFor(() => document.querySelector('.bp-tile[data-broker="kraken"]'), 30000);
document.querySelector('.bp-tile[data-broker="kraken"]')?.click();
await waitFor(() => document.querySelector('.bp-steps'), 30000);
out.kraken = document.querySelector('.bp-card-title')?.textContent ?? null;
await sleep(500);
await shot('kraken');
out.done = true;
return out;
