// Run by the test build in the main window (tests/shell/trading_xvfb.sh). First run: a
// paper sell limit from the depth ladder and a quick-trade buy, then a restart. Second run:
// checks that the order and the position survived, announces "trading-shot desk" for the
// screenshot, then exports the paper accounts from the account manager.
await reachShell();

if (!localStorage.getItem('lodestone.probe.trading')) {
  localStorage.setItem('lodestone.tour.seen.v1', '1');
  for (const tip of ['dom', 'news', 'alerts', 'calendar', 'notes', 'warroom', 'desk', 'options', 'positions'])
    localStorage.setItem(`lodestone.tip.${tip}.v1`, '1');
  const mark = await waitFor(() => document.querySelector('.dom-row.mark'), 30000);
  if (!mark) return { phase: 1, error: 'no ladder rows', restart: false };
  await sleep(1500);
  // The ask cell four rows above the mark: a sell limit there.
  const rows = [...document.querySelectorAll('.dom-row')];
  const i = rows.indexOf(document.querySelector('.dom-row.mark'));
  const target = rows[i - 4];
  const price = target.querySelector('.dom-price').textContent;
  target.querySelector('.dom-askcell').click();
  await sleep(300);
  document.querySelector('.tp-side.buy')?.click();
  await sleep(1500);
  localStorage.setItem('lodestone.probe.trading', price);
  return { phase: 1, price, restart: true };
}

await waitFor(() => document.querySelector('.dom-ord'), 30000);
await waitFor(() => document.querySelector('.tp-pos .dom-flat'), 10000);
await sleep(2500);
const vals = {};
for (const c of document.querySelectorAll('.acct-cell')) vals[c.querySelector('.acct-label')?.textContent] = c.querySelector('.acct-val')?.textContent;
const out = {
  phase: 2,
  price: localStorage.getItem('lodestone.probe.trading'),
  marker: document.querySelector('.dom-ord')?.textContent ?? null,
  markerTitle: document.querySelector('.dom-ord')?.title ?? null,
  position: document.querySelector('.tp-pos')?.textContent ?? null,
  account: vals,
};
await L.invoke('log_event', { level: 'info', message: 'trading-shot desk' });
await sleep(3000);
// The account manager's export.
document.querySelector('.acct-tag')?.click();
await sleep(200);
[...document.querySelectorAll('.acct-menu-act')].find((b) => b.textContent === 'Manage accounts…')?.click();
const exp = await waitFor(() => document.querySelector('.am-io-btn'), 30000);
await sleep(500);
const box = document.querySelector('.am-modal')?.getBoundingClientRect();
out.manager = box ? [Math.round(box.width), Math.round(box.height)] : null;
out.managerTitle = document.querySelector('.am-head h2')?.textContent ?? null;
await L.invoke('log_event', { level: 'info', message: 'trading-shot manager' });
await sleep(2500);
exp?.click();
await sleep(2000);
// The broker picker, then Alpaca's key-pair card.
document.querySelector('.am-close')?.click();
await sleep(300);
document.querySelector('.broker-btn')?.click();
await waitFor(() => document.querySelector('.bp-tile'), 30000);
out.tiles = document.querySelectorAll('.bp-tile').length;
await sleep(1500);
await L.invoke('log_event', { level: 'info', message: 'trading-shot picker' });
await sleep(2500);
document.querySelector('.bp-tile[data-broker="alpaca"]')?.click();
await waitFor(() => document.querySelector('.bp-field'), 30000);
out.cardTitle = document.querySelector('.bp-card-title')?.textContent ?? null;
await L.invoke('log_event', { level: 'info', message: 'trading-shot alpaca' });
await sleep(2500);
out.done = true;
return out;
