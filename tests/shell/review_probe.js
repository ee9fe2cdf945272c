// Run by the test build in the main window (tests/shell/review_xvfb.sh). First run: the
// tour and tips are marked seen, then a restart. Second run: a scripted paper day of
// quick-trade round trips, two of them tagged in the journal from the PERFORMANCE tab
// ("review-shot performance"), then an account held elsewhere with typed-in holdings on
// ALL ACCOUNTS ("review-shot tracker"), the paper ledger and the Notes panel.
await reachShell();
const shot = async (name) => {
  await sleep(1200);
  await L.invoke('log_event', { level: 'info', message: `review-shot ${name}` });
  await sleep(2500);
};
const button = (text, scope = document) => [...scope.querySelectorAll('button')].find((b) => b.textContent === text);
// React reads typed values through the element's own setter and the input event.
const typeInto = (el, value) => {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);

if (!localStorage.getItem('lodestone.probe.review')) {
  localStorage.setItem('lodestone.tour.seen.v1', '1');
  for (const tip of ['dom', 'news', 'alerts', 'calendar', 'notes', 'warroom', 'desk', 'options', 'positions'])
    localStorage.setItem(`lodestone.tip.${tip}.v1`, '1');
  localStorage.setItem('lodestone.notes', 'CL: 71.80 held twice this week; watch the inventory print.');
  localStorage.setItem('lodestone.probe.review', '1');
  return { phase: 1, restart: true };
}

const out = { phase: 2 };
// The box trades once the chart's served bars give it a price (a busy machine may take a while).
const buy = await waitFor(() => {
  const b = document.querySelector('.tp-side.buy');
  return b && !b.disabled && document.querySelector('.dom-row.mark .dom-price') ? b : null;
}, 120000);
if (!buy) return { ...out, error: 'no price to trade at in the quick-trade box' };
// Round trips a few seconds apart, long and short. Between entry and exit the price moves
// by a trade print on the live feed, so the day books wins and losses.
const base = Number(document.querySelector('.dom-row.mark .dom-price')?.textContent) || 0;
const print = (price) =>
  L.emit('databento-trade', { symbol: 'CL.v.0', price, size: 1, time: Math.floor(Date.now() / 1000) });
const moves = [0.42, -0.18, 0.25, 0.31, -0.12, 0.2];
for (let i = 0; i < moves.length; i++) {
  const long = i % 2 === 0;
  if (base > 0) await print(base);
  await sleep(800);
  document.querySelector(long ? '.tp-side.buy' : '.tp-side.sell')?.click();
  await sleep(2000 + 700 * i);
  if (base > 0) await print(+(base + (long ? moves[i] : -moves[i])).toFixed(2));
  await sleep(800);
  document.querySelector(long ? '.tp-side.sell' : '.tp-side.buy')?.click();
  await sleep(600);
}
out.base = base;

document.querySelector('.rail-btn[aria-label="Positions"]')?.click();
await sleep(500);
out.ledgerRows = document.querySelectorAll('.pledger-row:not(.pledger-head-row)').length;
out.realized = document.querySelector('.pledger-realized')?.textContent ?? null;
await shot('ledger');

button('PERFORMANCE')?.click();
await waitFor(() => document.querySelector('.perf-tile'), 10000);
const journal = async (i, note, tags) => {
  document.querySelectorAll('.perf-journal-btn')[i]?.click();
  const area = await waitFor(() => document.querySelector('.perf-journal-note'), 30000);
  if (!area) return;
  typeInto(area, note);
  typeInto(document.querySelector('.perf-journal-tags'), tags);
  await sleep(100);
  button('Save', document.querySelector('.perf-journal'))?.click();
  await sleep(300);
};
await journal(0, 'Faded the pop into resistance; out on the first pullback.', 'fade, level');
await journal(2, 'Breakout through the morning high, took it on the retest.', 'breakout, level');
await journal(4, 'Chased the move after the headline.', 'news, revenge trade');
out.tiles = texts('.perf-tile-v');
out.curve = document.querySelectorAll('.perf-line').length;
out.bars = document.querySelectorAll('.perf-bar').length;
out.calendar = document.querySelectorAll('.perf-cal-cell').length;
out.setups = texts('.perf-setup .perf-tag');
out.peeks = document.querySelectorAll('.perf-journal-peek').length;
// The page's own scroll back to the top so the tiles, charts and calendar are in view.
document.querySelector('.perf')?.scrollTo(0, 0);
await shot('performance');
document.querySelector('.perf')?.scrollTo(0, 10000);
await shot('performance-trades');

button('ALL ACCOUNTS')?.click();
const addAcct = await waitFor(() => document.querySelector('.trk-addacct'), 10000);
addAcct?.click();
const name = await waitFor(() => document.querySelector('input[aria-label="Account name"]'), 30000);
if (name) {
  typeInto(name, 'Webull IRA');
  await sleep(100);
  button('Create')?.click();
  await sleep(300);
  for (const [sym, qty, avg] of [
    ['CL', '2', '70.10'],
    ['ES', '10', '5000'],
    ['ES', '-10', '5010'],
    ['AAPL', '-5', '250'],
    ['NVDA', '12', '95.50'],
  ]) {
    const sec = document.querySelector('.trk-tracked');
    typeInto(sec.querySelector('input[aria-label="Symbol"]'), sym);
    typeInto(sec.querySelector('input[aria-label="Quantity"]'), qty);
    typeInto(sec.querySelector('input[aria-label="Average cost"]'), avg);
    await sleep(100);
    sec.querySelector('.trk-add button')?.click();
    await sleep(200);
  }
}
// Stock prints for two of the typed-in holdings; CL, typed in, is priced as a stock and stays unpriced.
for (const [symbol, price] of [
  ['AAPL', 238.4],
  ['NVDA', 131.25],
])
  await L.emit('alpaca-trade', { symbol, price, size: 1, time: Math.floor(Date.now() / 1000) });
await sleep(1500);
out.unpriced = document.querySelectorAll('.pos-acct-cell')[2]?.textContent ?? null;
out.trackedRows = texts('.trk-tracked .trk-sym');
out.totals = texts('.pos-acct-l');
document.querySelector('.trk-tracked .trk-row')?.click();
await shot('tracker');

document.querySelector('.rail-btn[aria-label="Notes"]')?.click();
await waitFor(() => document.querySelector('.note-card'), 30000);
const input = document.querySelector('textarea[aria-label="New note"]');
if (input) {
  typeInto(input, 'Review: two fades worked, the headline chase did not.');
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
}
await sleep(300);
out.notes = texts('.note-text');
await shot('notes');
out.done = true;
return out;
